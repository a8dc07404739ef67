#!/usr/bin/env node
// End-to-end test of Parlorix on WhatsApp: a real MCP client (the official
// SDK) starts the bridge helper; the application runs offscreen with a test
// person and starts the real WhatsApp service, which reaches a fake WhatsApp
// (chat server, phone, peer and media host) on this machine. Through it the
// phone is linked by QR, the peer's message is read, the agent's reply is
// decrypted by the peer, and the peer's voice note is transcribed.
//
//   node whatsapp-end-to-end.mjs --app <Parlorix> --helper <parlorix> --world <velmora_fake_world>
//
// Exit status: 0 passed, 1 failed, 77 skipped (something not built).

import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { parseArgs } from 'node:util';

import {
  Child,
  EXIT_WAIT_MS,
  Failure,
  applicationEnvironment,
  callTool,
  check,
  cleanUpWhenInterrupted,
  connectAgent,
  expectSuccess,
  finish,
  log,
  makeHome,
  show,
  skipUnlessBuilt,
  sleep,
  textOf,
  waitForSocket,
} from './harness.mjs';

// Generous for a sanitizer build; the happy path takes a few seconds.
const WORLD_WAIT_MS = 10_000;
const LINK_WAIT_MS = 30_000;
const MESSAGE_WAIT_MS = 30_000;
const POLL_MS = 100;

const PEER_TEXT = 'Hello from the peer, are we still on for Friday?';
const REPLY_TEXT = 'Yes, see you on Friday at seven.';
// Words the recogniser gets from espeak-ng's voice (speech, encoding and
// recognition are all deterministic).
const SPOKEN = 'hello world';

// The fake world's JSON lines, read as they come.
class World {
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
async function until(what, ms, probe) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last?.value !== undefined) return last.value;
    await sleep(POLL_MS);
  }
  throw new Failure(`${what} within ${ms / 1000} s; last seen: ${show(last?.seen)}`);
}

function messagesOf(result) {
  const data = result.structuredContent?.data;
  return Array.isArray(data?.messages) ? data.messages : [];
}

// The chat's messages, asking the person for access first when the chat is
// out of the session's reach.
async function readChat(client, session, chat) {
  let read = await callTool(client, 'parlorix_read', { session, chat });
  const code = read.structuredContent.code;
  if (read.isError && (code === 'E_NEEDS_APPROVAL' || code === 'E_NOT_READABLE')) {
    const asked = await callTool(client, 'parlorix_request_access', {
      session,
      chats: [chat],
      reason: 'The end-to-end test reads the peer’s messages.',
    });
    expectSuccess('parlorix_request_access', asked);
    log('ok: parlorix_request_access: the person allowed reading the chat');
    read = await callTool(client, 'parlorix_read', { session, chat });
  }
  expectSuccess('parlorix_read', read);
  return read;
}

async function scenario(world, app, home, qrFile) {
  // 1. The test person asks for a QR code; the phone scans each one shown.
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

  const agent = await connectAgent(options.helper, home);
  try {
    const { client } = agent;
    const created = await callTool(client, 'parlorix_session_create', { purpose: 'WhatsApp end-to-end test' });
    expectSuccess('parlorix_session_create', created);
    const session = created.structuredContent.data.session;

    // 2. The peer writes; the agent finds the chat and reads the message.
    const before = world.events.length;
    world.send(`peer-text ${PEER_TEXT}`);
    const peerText = await world.next('peer-sent', MESSAGE_WAIT_MS, () => true, before);
    const chat = await until('the peer’s chat was not listed', MESSAGE_WAIT_MS, async () => {
      const chats = await callTool(client, 'parlorix_chats', { session });
      expectSuccess('parlorix_chats', chats);
      const list = chats.structuredContent.data?.chats ?? [];
      // The peer's is the only chat there is.
      const found = list.length === 1 ? list[0] : undefined;
      return { value: typeof found?.ref === 'string' ? found.ref : undefined, seen: chats.structuredContent.data };
    });
    log(`ok: parlorix_chats lists the peer's chat (${chat})`);
    await until('the peer’s message was not read', MESSAGE_WAIT_MS, async () => {
      const read = await readChat(client, session, chat);
      // The messages' words reach the agent in the text, apart from their
      // details.
      const found = messagesOf(read).find((m) => m.id === peerText.id);
      return { value: found && textOf(read).includes(PEER_TEXT) ? read : undefined, seen: [read.structuredContent.data, textOf(read)] };
    });
    log(`ok: parlorix_read shows the peer's message ${peerText.id}`);

    // 3. The agent replies; the peer decrypts it with its own keys.
    const from = world.events.length;
    const sent = await callTool(client, 'parlorix_send', { session, chat, text: REPLY_TEXT });
    expectSuccess('parlorix_send', sent);
    const received = await world.next('peer-received', MESSAGE_WAIT_MS, () => true, from);
    check(received.text === REPLY_TEXT, `the peer decrypted ${show(received.text)}, expected ${show(REPLY_TEXT)}`);
    log('ok: parlorix_send: the peer decrypted the reply');

    // 4. The peer sends a voice note; the agent has it transcribed.
    const beforeVoice = world.events.length;
    world.send(`peer-voice ${SPOKEN}`);
    const voice = await world.next('peer-sent', MESSAGE_WAIT_MS, () => true, beforeVoice);
    const note = await until('the voice note was not read', MESSAGE_WAIT_MS, async () => {
      const read = await readChat(client, session, chat);
      const messages = messagesOf(read);
      const found = messages.find((m) => m.id === voice.id);
      return { value: found, seen: messages };
    });
    check(note.type === 'voice', `parlorix_read: the voice note shows as ${show(note)}`);
    const transcribed = await callTool(client, 'parlorix_transcribe', { session, chat, message: note.id });
    expectSuccess('parlorix_transcribe', transcribed);
    const transcript = transcribed.structuredContent.chat?.text;
    check(
      typeof transcript === 'string' && /\bhello\b/i.test(transcript),
      `parlorix_transcribe: no "hello" in the transcript: ${show(transcribed.structuredContent)}`,
    );
    check(
      transcribed.structuredContent.data?.id === voice.id,
      `parlorix_transcribe: transcribed ${show(transcribed.structuredContent.data?.id)}, expected ${show(voice.id)}`,
    );
    // The reading on arrival and the one asked for are one reading.
    const announced = (transcribed.structuredContent.events ?? []).filter(
      (event) => event?.kind === 'transcript' && event?.id === voice.id,
    );
    check(announced.length <= 1, `parlorix_transcribe: the transcript was announced ${announced.length} times`);
    log(`ok: parlorix_transcribe heard the voice note: ${show(transcript)}`);
  } catch (error) {
    if (agent.stderr.text) error.message += `\n--- helper standard error:\n${agent.stderr.text.trimEnd()}`;
    throw error;
  } finally {
    await agent.close();
  }
}

async function run() {
  const home = makeHome();
  const socketPath = path.join(home, 'engine.sock');
  const worldFolder = path.join(home, 'world');
  fs.mkdirSync(worldFolder, { mode: 0o700 });
  const qrFile = path.join(home, 'qr.txt');
  log(`data folder: ${home}`);
  const worldChild = new Child('fake world', options.world, ['--folder', worldFolder], {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
    ...(process.env.UBSAN_OPTIONS ? { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS } : {}),
    ...(process.env.LSAN_OPTIONS ? { LSAN_OPTIONS: process.env.LSAN_OPTIONS } : {}),
  });
  const world = new World(worldChild);
  let app;
  try {
    const ready = await world.next('ready', WORLD_WAIT_MS);
    app = new Child(
      'application',
      options.app,
      [],
      applicationEnvironment(home, {
        PARLORIX_TEST_PERSON_QR: qrFile,
        PARLORIX_WHATSAPP_SERVER: ready.server,
        PARLORIX_WHATSAPP_ROOT_KEY: ready.rootKey,
        PARLORIX_WHATSAPP_MEDIA_CA: ready.mediaCA,
      }),
    );
    app.process.stdin.end();
    await waitForSocket(app, socketPath);
    log(`ok: the application listens at ${socketPath}`);
    await scenario(world, app, home, qrFile);

    // With a linked account and its service running, the application still
    // ends in order; and the fake world ends cleanly once told (a sanitizer
    // report there fails the run too).
    app.process.kill('SIGTERM');
    const status = await app.waitForExit(EXIT_WAIT_MS);
    check(status?.code === 0, `after SIGTERM the application ended with ${app.describeStatus()}, expected exit status 0`);
    log('ok: SIGTERM ended the application with status 0');
    worldChild.process.stdin.end();
    const ended = await worldChild.waitForExit(EXIT_WAIT_MS);
    check(ended?.code === 0, `the fake world ended with ${worldChild.describeStatus()}, expected exit status 0`);
  } catch (error) {
    const reports = [error instanceof Failure ? error.message : String(error?.stack ?? error)];
    if (app) reports.push(app.report());
    reports.push(worldChild.report());
    throw new Failure(reports.join('\n'));
  } finally {
    if (app) await app.kill();
    worldChild.process.stdin.end();
    if (!(await worldChild.waitForExit(3_000))) await worldChild.kill();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

function readOptions() {
  const { values } = parseArgs({
    options: {
      app: { type: 'string' },
      helper: { type: 'string' },
      world: { type: 'string' },
    },
  });
  return values;
}

const usage = 'usage: node whatsapp-end-to-end.mjs --app <Parlorix> --helper <parlorix> --world <velmora_fake_world>';
let options;
try {
  options = readOptions();
} catch (error) {
  process.stderr.write(`${error.message}\n${usage}\n`);
  process.exit(1);
}
skipUnlessBuilt(usage, [
  ['application', options.app],
  ['bridge helper', options.helper],
  ['fake world', options.world],
]);
cleanUpWhenInterrupted();

await finish(run, 'WhatsApp end to end through the bridge helper, the application and the service');
