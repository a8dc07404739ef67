#!/usr/bin/env node
// Kill test of the way messages reach the application's store: the peer of
// the fake WhatsApp sends bursts of texts, and in the middle of each burst
// either the application (and with it its WhatsApp service) or the service
// alone is killed with SIGKILL, after a number of delivery receipts drawn
// from a seeded generator. Once the application is running again, every
// message whose delivery receipt the fake server received must be in the
// application's store exactly once; the world sends again what was never
// receipted, as the real server does, so in the end every message of the
// burst is there. At the end the service holds no event unconfirmed.
//
//   node whatsapp-kill.mjs --app <Parlorix> --world <velmora_fake_world>
//                          [--seed <n>] [--runs <n>] [--burst <n>]
//
// The seed is printed first; give it back with --seed to replay the same
// kill points. Exit status: 0 passed, 1 failed, 77 skipped.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';

import {
  Child,
  Failure,
  SKIP,
  applicationEnvironment,
  check,
  cleanUpWhenInterrupted,
  commandLine,
  finish,
  log,
  show,
  sleep,
  waitForSocket,
} from './harness.mjs';
import { WorldRun, endRun, linkByQR, until } from './world.mjs';

const RECEIPT_WAIT_MS = 20_000;
const STORE_WAIT_MS = 20_000;
const GONE_WAIT_MS = 10_000;
const SERVICE_NAME = 'XPCVelmoraService';

// A small seeded generator (mulberry32), so that a failing run can be
// replayed with its seed.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The WhatsApp service the application started: its child whose command
// name (15 characters at most) is the service's.
function serviceOf(appPid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const close = stat.lastIndexOf(')');
    const name = stat.slice(stat.indexOf('(') + 1, close);
    const parent = Number(stat.slice(close + 2).split(' ')[1]);
    if (parent === appPid && SERVICE_NAME.startsWith(name)) return Number(entry);
  }
  return undefined;
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

async function waitGone(pid, what) {
  const deadline = Date.now() + GONE_WAIT_MS;
  while (alive(pid)) {
    check(Date.now() < deadline, `${what} (pid ${pid}) was still running ${GONE_WAIT_MS / 1000} s after its kill`);
    await sleep(20);
  }
}

// Rows of a query through the sqlite3 shell, each a list of columns; the
// database may be written meanwhile (WAL).
function query(file, sql) {
  const out = execFileSync('sqlite3', ['-batch', '-noheader', '-separator', '\t', '-cmd', '.timeout 5000', file, sql], {
    encoding: 'utf8',
  });
  return out
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => line.split('\t'));
}

async function run() {
  const seed = options.seed !== undefined ? Number(options.seed) : Date.now() % 2 ** 32;
  check(Number.isInteger(seed) && seed >= 0, `--seed must be a whole number, not ${show(options.seed)}`);
  const runs = Number(options.runs ?? 10);
  const burst = Number(options.burst ?? 200);
  check(Number.isInteger(runs) && runs >= 1, `--runs must be a whole number from 1`);
  check(Number.isInteger(burst) && burst >= 3 && burst <= 10_000, `--burst must be from 3 to 10000`);
  log(`seed ${seed} (give --seed ${seed} to replay the kill points), ${runs} runs of each kind, bursts of ${burst}`);
  const random = generator(seed);

  const worldRun = new WorldRun(options.world);
  const { home, socketPath, qrFile, worldChild, world } = worldRun;
  const appStore = path.join(home, 'parlorix.db');
  const sessionStore = path.join(home, 'session', 'whatsapp.db');
  let app;
  const reports = [];
  try {
    const ready = await worldRun.ready();
    const environment = {
      PARLORIX_WHATSAPP_SERVER: ready.server,
      PARLORIX_WHATSAPP_ROOT_KEY: ready.rootKey,
      PARLORIX_WHATSAPP_MEDIA_CA: ready.mediaCA,
    };
    // Only the first launch links; a later one asking for codes would start
    // a second linking beside the linked account.
    const launch = async (extra = {}) => {
      if (app) reports.push(app.report());
      app = new Child('application', options.app, [], applicationEnvironment(home, { ...environment, ...extra }));
      app.process.stdin.end();
      await waitForSocket(app, socketPath);
    };
    await launch({ PARLORIX_TEST_PERSON_QR: qrFile });
    const account = await linkByQR(world, app, qrFile);
    log(`ok: linked +${account}`);

    const receipted = (from, ids) =>
      world.events.slice(from).filter((event) => event.event === 'receipted' && ids.has(event.id)).map((event) => event.id);

    for (const kind of ['application', 'service']) {
      for (let r = 1; r <= runs; ++r) {
        const label = `${kind}-${r}`;
        const from = world.events.length;
        const killAfter = 1 + Math.floor(random() * (burst - 2));
        world.send(`peer-burst ${burst} ${label}`);
        const ids = new Set();
        await until(`the peer did not send the burst ${label}`, RECEIPT_WAIT_MS, async () => {
          for (const event of world.events.slice(from)) if (event.event === 'peer-sent') ids.add(event.id);
          return { value: ids.size >= burst ? true : undefined, seen: ids.size };
        });
        await world.next('receipted', RECEIPT_WAIT_MS, () => receipted(from, ids).length >= killAfter, from);

        let victim;
        if (kind === 'application') {
          victim = serviceOf(app.process.pid);
          app.process.kill('SIGKILL');
          await app.waitForExit(GONE_WAIT_MS);
          // Its service ends with its connection; until then it may still
          // receipt what it keeps.
          if (victim) await waitGone(victim, 'the WhatsApp service of the killed application');
        } else {
          victim = serviceOf(app.process.pid);
          check(victim !== undefined, `run ${label}: the application has no WhatsApp service to kill`);
          process.kill(victim, 'SIGKILL');
          await waitGone(victim, 'the killed WhatsApp service');
        }
        const atKill = new Set(receipted(from, ids));
        if (kind === 'application') await launch();

        // The world sends what was not receipted again after the new login.
        await until(`run ${label}: not every message was receipted`, RECEIPT_WAIT_MS, async () => {
          const got = new Set(receipted(from, ids));
          return { value: got.size === ids.size ? true : undefined, seen: `${got.size} of ${ids.size}` };
        });
        const rows = await until(`run ${label}: the store does not hold every receipted message`, STORE_WAIT_MS, async () => {
          check(app.running, `run ${label}: the application ended`);
          const stored = query(appStore, `SELECT id, count(*) FROM wa_message WHERE text LIKE '${label} %' GROUP BY id`);
          const held = new Set(stored.map(([id]) => id));
          const missing = [...ids].filter((id) => !held.has(id));
          return { value: missing.length === 0 ? stored : undefined, seen: { missing: missing.length, receiptedAtKill: [...atKill].filter((id) => !held.has(id)) } };
        });
        const twice = rows.filter(([, count]) => count !== '1');
        check(twice.length === 0, `run ${label}: stored more than once: ${show(twice)}`);
        const texts = query(appStore, `SELECT count(*), count(DISTINCT text) FROM wa_message WHERE text LIKE '${label} %'`)[0];
        check(
          texts[0] === String(burst) && texts[1] === String(burst),
          `run ${label}: ${texts[0]} rows with ${texts[1]} texts for ${burst} messages`,
        );
        log(`ok: run ${label}: killed after ${killAfter} receipts (${atKill.size} receipted by the kill); ${burst} of ${burst} stored once`);
      }
    }

    // Every kept event was confirmed once stored.
    await until('the WhatsApp service still keeps events the application stored', STORE_WAIT_MS, async () => {
      const [[left]] = query(sessionStore, 'SELECT count(*) FROM vozudede_handoff');
      return { value: left === '0' ? true : undefined, seen: `${left} kept` };
    });
    log('ok: the WhatsApp service keeps no event the application has stored');
  } catch (error) {
    const lines = [error instanceof Failure ? error.message : String(error?.stack ?? error), `seed ${seed}`];
    if (app) lines.push(app.report());
    lines.push(...reports.slice(-2), worldChild.report());
    throw new Failure(lines.join('\n'));
  } finally {
    await endRun(app, worldChild, home);
  }
}

const usage = 'usage: node whatsapp-kill.mjs --app <Parlorix> --world <velmora_fake_world> [--seed <n>] [--runs <n>] [--burst <n>]';
const options = commandLine(usage, ['app', 'world', 'seed', 'runs', 'burst'], [
  ['application', 'app'],
  ['fake world', 'world'],
]);
try {
  execFileSync('sqlite3', ['-version'], { stdio: 'ignore' });
} catch {
  log('SKIP: the sqlite3 shell is not installed (scripts/install-deps installs it)');
  process.exit(SKIP);
}
cleanUpWhenInterrupted();

await finish(run, 'nothing receipted was lost or stored twice when the application or its WhatsApp service was killed');
