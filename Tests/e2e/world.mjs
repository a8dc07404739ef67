// The fake WhatsApp of the end-to-end tests (velmora_fake_world): its
// process, its JSON lines, and linking the application's account through it.

import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';

import { Child, Failure, applicationEnvironment, check, log, makeHome, show, sleep, waitForSocket } from './harness.mjs';

// Generous for a sanitizer build; the happy path takes a few seconds.
export const WORLD_WAIT_MS = 10_000;
export const LINK_WAIT_MS = 30_000;
export const POLL_MS = 100;

// The world in `folder`, with only the environment it needs.
export function startWorld(file, folder) {
  return new Child('fake world', file, ['--folder', folder], {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
    ...(process.env.UBSAN_OPTIONS ? { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS } : {}),
    ...(process.env.LSAN_OPTIONS ? { LSAN_OPTIONS: process.env.LSAN_OPTIONS } : {}),
  });
}

// One run: a data folder of its own with the fake world started in it (its
// folder, the application's socket and the QR file the test person writes
// inside). The application, once started, is `app`.
export class WorldRun {
  constructor(worldFile) {
    this.home = makeHome();
    this.socketPath = path.join(this.home, 'engine.sock');
    this.qrFile = path.join(this.home, 'qr.txt');
    const worldFolder = path.join(this.home, 'world');
    fs.mkdirSync(worldFolder, { mode: 0o700 });
    this.worldChild = startWorld(worldFile, worldFolder);
    this.world = new World(this.worldChild);
    this.app = undefined;
  }

  // The world's "ready": its chat server, root key and media authority.
  ready() {
    return this.world.next('ready', WORLD_WAIT_MS);
  }

  // The application beside the ready world, once it listens on its socket.
  async startApplication(file) {
    this.app = startApplication(await this.ready(), file, this.home, this.qrFile);
    await waitForSocket(this.app, this.socketPath);
    return this.app;
  }

  // What the application (when it started) and the world wrote.
  reports() {
    return [...(this.app ? [this.app.report()] : []), this.worldChild.report()];
  }

  end() {
    return endRun(this.app, this.worldChild, this.home);
  }
}

// The fake world's JSON lines, read as they come.
export class World {
  constructor(child) {
    this.child = child;
    this.events = [];
    this.waiters = new Set();
    let pending = '';
    child.process.stdout.on('data', (chunk) => {
      pending += chunk.toString('utf8');
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        let event;
        try {
          event = JSON.parse(line);
        } catch {
          continue;
        }
        this.events.push(event);
        for (const waiter of this.waiters) waiter();
      }
      // A line is a few hundred bytes; anything longer is not one of ours.
      if (pending.length > 1 << 20) pending = '';
    });
  }

  send(command) {
    this.child.process.stdin.write(command + '\n');
  }

  // The first event of that name (after `from`) that matches; fails on an
  // error event, on a timeout, or when the world ends.
  next(name, ms, matches = () => true, from = 0) {
    return new Promise((resolve, reject) => {
      const look = () => {
        for (const event of this.events.slice(from)) {
          if (event.event === 'error') return finish(new Failure(`the fake world reported: ${event.message}`));
          if (event.event === name && matches(event)) return finish(undefined, event);
        }
        if (!this.child.running) finish(new Failure(`the fake world ended before "${name}"`));
      };
      const timer = setTimeout(() => finish(new Failure(`no "${name}" from the fake world within ${ms / 1000} s`)), ms);
      const finish = (error, event) => {
        clearTimeout(timer);
        this.waiters.delete(look);
        if (error) reject(error);
        else resolve(event);
      };
      this.waiters.add(look);
      this.child.exited.then(look);
      look();
    });
  }
}

// Polls until probe() gives a value; fails with what it last saw.
export async function until(what, ms, probe) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last?.value !== undefined) return last.value;
    await sleep(POLL_MS);
  }
  throw new Failure(`${what} within ${ms / 1000} s; last seen: ${show(last?.seen)}`);
}

// The test person asks for a QR code; the phone scans each one shown until
// the account is linked. Returns the account.
// The application beside a ready fake world: it reaches the world's chat
// server under the world's root key and media authority, and its test person
// writes each QR code it is shown to `qrFile`. Its input is closed at once:
// it reads none.
export function startApplication(ready, file, home, qrFile) {
  const app = new Child(
    'application',
    file,
    [],
    applicationEnvironment(home, {
      PARLORIX_TEST_PERSON_QR: qrFile,
      PARLORIX_WHATSAPP_SERVER: ready.server,
      PARLORIX_WHATSAPP_ROOT_KEY: ready.rootKey,
      PARLORIX_WHATSAPP_MEDIA_CA: ready.mediaCA,
    }),
  );
  app.process.stdin.end();
  return app;
}

export async function linkByQR(world, app, qrFile) {
  const scanned = new Set();
  const linked = world.next('linked', LINK_WAIT_MS);
  let account;
  let failure;
  linked.then(
    (event) => (account = event.account),
    (error) => (failure = error),
  );
  const deadline = Date.now() + LINK_WAIT_MS;
  while (account === undefined) {
    if (failure) throw failure;
    check(app.running, 'the application ended while linking');
    check(Date.now() < deadline, `the phone was not linked within ${LINK_WAIT_MS / 1000} s (codes scanned: ${scanned.size})`);
    let qr;
    try {
      qr = fs.readFileSync(qrFile, 'utf8').trim();
    } catch {}
    if (qr && !scanned.has(qr)) {
      scanned.add(qr);
      world.send(`scan ${qr}`);
    }
    await Promise.race([linked.catch(() => {}), sleep(POLL_MS)]);
  }
  check(account === '15550001111', `the phone linked ${show(account)}, expected 15550001111`);
  const mode = fs.statSync(qrFile).mode & 0o777;
  check(mode === 0o600, `the QR file has mode ${mode.toString(8)}, expected 600`);
  log(`ok: the phone scanned the QR code the test person was shown and linked +${account}`);

  return account;
}

// Ends a run: the application killed, the world told to end (and killed
// when it does not), the data folder removed.
export async function endRun(app, worldChild, home) {
  if (app) await app.kill();
  worldChild.process.stdin.end();
  if (!(await worldChild.waitForExit(3_000))) await worldChild.kill();
  fs.rmSync(home, { recursive: true, force: true });
}
