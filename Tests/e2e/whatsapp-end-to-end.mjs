#!/usr/bin/env node
// End-to-end test of Parlorix on WhatsApp: a real MCP client (the official
// SDK) starts the bridge helper; the application runs offscreen with a test
// person and starts the real WhatsApp service, which reaches a fake WhatsApp
// (chat server, phone, peer and media host) on this machine. Through it the
// phone is linked by QR, the peer's message is read and marked read (the
// service asks for the account's privacy settings), the agent's reply is
// decrypted by the peer, and the peer's voice note is transcribed.
//
//   node whatsapp-end-to-end.mjs --app <Parlorix> --helper <parlorix> --world <velmora_fake_world>
//
// Exit status: 0 passed, 1 failed, 77 skipped (something not built).

import process from 'node:process';

import {
  EXIT_WAIT_MS,
  Failure,
  callTool,
  check,
  cleanUpWhenInterrupted,
  commandLine,
  connectAgent,
  expectSuccess,
  finish,
  log,
  show,
  textOf,
} from './harness.mjs';
import { WorldRun, linkByQR, until } from './world.mjs';

// Generous for a sanitizer build; the happy path takes a few seconds.
const MESSAGE_WAIT_MS = 30_000;

const PEER_TEXT = 'Hello from the peer, are we still on for Friday?';
const REPLY_TEXT = 'Yes, see you on Friday at seven.';
// Words the recogniser gets from espeak-ng's voice (speech, encoding and
// recognition are all deterministic).
const SPOKEN = 'hello world';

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
  await linkByQR(world, app, qrFile);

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

    // The agent marks it read: the service asks the server for the
    // account's privacy settings (its read receipts are on) and sends a
    // read receipt, not a private one.
    const beforeRead = world.events.length;
    const marked = await callTool(client, 'parlorix_mark_read', { session, chat });
    expectSuccess('parlorix_mark_read', marked);
    const read = await world.next('read', MESSAGE_WAIT_MS, (event) => event.id === peerText.id, beforeRead);
    check(read.type === 'read', `parlorix_mark_read: the peer's message got a ${show(read.type)} receipt, expected "read"`);
    log('ok: parlorix_mark_read: the server answered the privacy settings query and the peer got a read receipt');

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
  const worldRun = new WorldRun(options.world);
  log(`data folder: ${worldRun.home}`);
  try {
    const app = await worldRun.startApplication(options.app);
    log(`ok: the application listens at ${worldRun.socketPath}`);
    await scenario(worldRun.world, app, worldRun.home, worldRun.qrFile);

    // With a linked account and its service running, the application still
    // ends in order; and the fake world ends cleanly once told (a sanitizer
    // report there fails the run too).
    app.process.kill('SIGTERM');
    const status = await app.waitForExit(EXIT_WAIT_MS);
    check(status?.code === 0, `after SIGTERM the application ended with ${app.describeStatus()}, expected exit status 0`);
    log('ok: SIGTERM ended the application with status 0');
    worldRun.worldChild.process.stdin.end();
    const ended = await worldRun.worldChild.waitForExit(EXIT_WAIT_MS);
    check(ended?.code === 0, `the fake world ended with ${worldRun.worldChild.describeStatus()}, expected exit status 0`);
  } catch (error) {
    const reports = [error instanceof Failure ? error.message : String(error?.stack ?? error)];
    reports.push(...worldRun.reports());
    throw new Failure(reports.join('\n'));
  } finally {
    await worldRun.end();
  }
}

const usage = 'usage: node whatsapp-end-to-end.mjs --app <Parlorix> --helper <parlorix> --world <velmora_fake_world>';
const options = commandLine(usage, ['app', 'helper', 'world'], [
  ['application', 'app'],
  ['bridge helper', 'helper'],
  ['fake world', 'world'],
]);
cleanUpWhenInterrupted();

await finish(run, 'WhatsApp end to end through the bridge helper, the application and the service');
