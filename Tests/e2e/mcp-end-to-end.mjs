#!/usr/bin/env node
// End-to-end test of Parlorix as an AI app sees it: the application runs
// with its interface offscreen and a test person answering its approval
// cards, on a throwaway data folder, and a real MCP client (the official
// TypeScript SDK) starts the bridge helper over stdio and talks to the engine
// through it.
//
//   node mcp-end-to-end.mjs --app <Parlorix> --helper <parlorix> [--version <x.y.z>]
//
// The paths may also come from PARLORIX_E2E_APP and PARLORIX_E2E_HELPER.
// Exit status: 0 passed, 1 failed, 77 skipped (application or helper not built).

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { parseArgs } from 'node:util';

import {
  Child,
  EXIT_WAIT_MS,
  Failure,
  REQUEST_TIMEOUT_MS,
  applicationEnvironment,
  callTool,
  check,
  cleanUpWhenInterrupted,
  connectAgent,
  expectSuccess,
  finish,
  log,
  makeHome,
  request,
  show,
  skipUnlessBuilt,
  textOf,
  waitForSocket,
} from './harness.mjs';

// The catalogue an agent sees, in the order the engine lists it.
const TOOL_NAMES = [
  'parlorix_guide',
  'parlorix_session_create',
  'parlorix_session_close',
  'parlorix_status',
  'parlorix_chats',
  'parlorix_read',
  'parlorix_search',
  'parlorix_people',
  'parlorix_group',
  'parlorix_send',
  'parlorix_schedule',
  'parlorix_scheduled',
  'parlorix_cancel_scheduled',
  'parlorix_suggest',
  'parlorix_transcribe',
  'parlorix_react',
  'parlorix_mark_read',
  'parlorix_save_media',
  'parlorix_request_access',
  'parlorix_permission',
  'parlorix_events',
  'parlorix_wait',
];

const SESSION_HANDLE = /^w_[A-Za-z0-9]{22}$/;


// The scenario of an agent's first minutes: handshake, catalogue, guide,
// session, status with and without the session.
async function agentSession(client) {
  const info = client.getServerVersion();
  check(info?.name === 'parlorix', `initialize: serverInfo.name is ${show(info?.name)}, expected "parlorix"`);
  check(
    typeof info.version === 'string' && info.version.length > 0,
    `initialize: serverInfo has no version: ${show(info)}`,
  );
  if (options.version) {
    check(
      info.version === options.version,
      `initialize: serverInfo.version is ${show(info.version)}, expected ${show(options.version)}`,
    );
  }
  check(
    client.getServerCapabilities()?.tools,
    `initialize: no tools capability: ${show(client.getServerCapabilities())}`,
  );
  const instructions = client.getInstructions();
  check(
    typeof instructions === 'string' && instructions.startsWith('Parlorix '),
    `initialize: instructions are ${show(instructions)}`,
  );
  log(`ok: initialize answered by ${info.name} ${info.version}`);

  const { tools } = await request('tools/list', () => client.listTools(undefined, { timeout: REQUEST_TIMEOUT_MS }));
  const names = tools.map((tool) => tool.name);
  check(names.length === 22, `tools/list returned ${names.length} tools, expected 22: ${show(names)}`);
  check(names[0] === 'parlorix_guide', `tools/list: the first tool is ${show(names[0])}, expected "parlorix_guide"`);
  check(names[21] === 'parlorix_wait', `tools/list: the last tool is ${show(names[21])}, expected "parlorix_wait"`);
  check(show(names) === show(TOOL_NAMES), `tools/list: the tools are ${show(names)}, expected ${show(TOOL_NAMES)}`);
  log('ok: tools/list returned the 22 tools');

  const guide = await callTool(client, 'parlorix_guide', {});
  expectSuccess('parlorix_guide', guide);
  check(textOf(guide).length > 0, 'parlorix_guide: empty text');
  log('ok: parlorix_guide answered');

  const created = await callTool(client, 'parlorix_session_create', { purpose: 'End-to-end test' });
  expectSuccess('parlorix_session_create', created);
  const data = created.structuredContent.data;
  const session = data?.session;
  check(
    typeof session === 'string' && SESSION_HANDLE.test(session),
    `parlorix_session_create: data.session is ${show(session)}, expected a handle "w_" + 22 letters and digits`,
  );
  check(
    textOf(created).includes(session),
    `parlorix_session_create: the text does not show the handle: ${show(textOf(created))}`,
  );
  check(
    typeof data.id === 'string' && /^h[0-9]+$/.test(data.id),
    `parlorix_session_create: data.id is ${show(data.id)}`,
  );
  log(`ok: parlorix_session_create returned a session handle (${data.id})`);

  const status = await callTool(client, 'parlorix_status', { session });
  expectSuccess('parlorix_status', status);
  const statusData = status.structuredContent.data;
  check(
    statusData?.session === data.id,
    `parlorix_status: data.session is ${show(statusData?.session)}, expected ${show(data.id)}`,
  );
  check(Array.isArray(statusData.accounts), `parlorix_status: data.accounts is not an array: ${show(statusData)}`);
  log('ok: parlorix_status answered with the session');

  const refused = await callTool(client, 'parlorix_status', {});
  const envelope = refused.structuredContent;
  check(refused.isError === true, `parlorix_status without a session: isError is not true: ${show(refused)}`);
  check(envelope.ok === false, `parlorix_status without a session: "ok" is not false: ${show(envelope)}`);
  check(
    envelope.code === 'E_SESSION_REQUIRED',
    `parlorix_status without a session: code is ${show(envelope.code)}, expected "E_SESSION_REQUIRED"`,
  );
  check(
    typeof envelope.error === 'string' && envelope.error.length > 0,
    `parlorix_status without a session: no error message: ${show(envelope)}`,
  );
  check(
    typeof envelope.hint === 'string' && envelope.hint.length > 0,
    `parlorix_status without a session: no hint: ${show(envelope)}`,
  );
  check(
    textOf(refused).startsWith('E_SESSION_REQUIRED: '),
    `parlorix_status without a session: text is ${show(textOf(refused))}`,
  );
  log('ok: parlorix_status without a session failed with E_SESSION_REQUIRED');

  // A looser rule waits for the person: the card is shown and allowed.
  const asked = await callTool(client, 'parlorix_permission', {
    session,
    action: 'send',
    rule: 'allow',
    reason: 'The end-to-end test asks for it.',
  });
  expectSuccess('parlorix_permission', asked);
  check(
    textOf(asked).includes('The person set send to allow for this session.'),
    `parlorix_permission: the text is ${show(textOf(asked))}`,
  );
  log('ok: parlorix_permission asked the person, who allowed it on the card');

  return session;
}

// A second copy on the same data folder asks the running one to show its
// window and ends well, without a word, leaving the running one alone.
async function secondCopy(home, socketPath) {
  const before = fs.lstatSync(socketPath);
  const second = new Child('second application', options.app, [], applicationEnvironment(home));
  second.process.stdin.end();
  try {
    const status = await second.waitForExit(EXIT_WAIT_MS);
    check(status !== undefined, `the second copy was still running after ${EXIT_WAIT_MS / 1000} s\n${second.report()}`);
    check(
      status.code === 0,
      `the second copy ended with ${second.describeStatus()}, expected exit status 0\n${second.report()}`,
    );
    check(
      !second.stderr.text.includes('could not start'),
      `the second copy reported a failed start\n${second.report()}`,
    );
    const after = fs.lstatSync(socketPath);
    check(after.isSocket() && after.ino === before.ino, "the second copy replaced the first one's socket");
    log('ok: a second copy on the same home showed the running one and ended with status 0');
  } finally {
    await second.kill();
  }
}

// With no application listening, the helper answers the initialize with a
// JSON-RPC error, says the same on standard error and exits with status 1.
async function helperAlone(home) {
  const helper = new Child('helper without application', options.helper, [], {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: process.env.HOME ?? os.homedir(),
    PARLORIX_HOME: home,
  });
  try {
    const initialize = {
      jsonrpc: '2.0',
      id: 1,
      method: 'initialize',
      params: {
        protocolVersion: '2025-11-25',
        capabilities: {},
        clientInfo: { name: 'parlorix-e2e', version: '1.0.0' },
      },
    };
    helper.process.stdin.write(JSON.stringify(initialize) + '\n');
    const status = await helper.waitForExit(EXIT_WAIT_MS);
    check(
      status !== undefined,
      `the helper without an application was still running after ${EXIT_WAIT_MS / 1000} s\n${helper.report()}`,
    );
    check(
      status.code === 1,
      `the helper without an application ended with ${helper.describeStatus()}, expected exit status 1\n${helper.report()}`,
    );
    const replies = helper.stdout.text.split('\n').filter((line) => line.trim() !== '');
    check(
      replies.length === 1,
      `the helper without an application wrote ${replies.length} lines, expected one error line\n${helper.report()}`,
    );
    let reply;
    try {
      reply = JSON.parse(replies[0]);
    } catch {
      throw new Failure(`the helper without an application wrote a line that is not JSON\n${helper.report()}`);
    }
    const error = reply?.error;
    check(reply?.id === 1 && error, `the helper's reply is not a JSON-RPC error for the initialize: ${show(reply)}`);
    check(Number.isInteger(error.code), `the helper's JSON-RPC error has no integer code: ${show(reply)}`);
    check(
      typeof error.message === 'string' && error.message.trim() !== '',
      `the helper's JSON-RPC error has no message: ${show(reply)}`,
    );
    check(
      helper.stderr.text.includes(error.message),
      `the helper's standard error does not say ${show(error.message)}\n${helper.report()}`,
    );
    log(`ok: the helper without an application exits 1 with ${show(error.message)}`);
  } finally {
    await helper.kill();
  }
}

async function run() {
  const home = makeHome();
  const socketPath = path.join(home, 'engine.sock');
  log(`data folder: ${home}`);
  const app = new Child('application', options.app, [], applicationEnvironment(home));
  app.process.stdin.end();
  let agent;
  try {
    await waitForSocket(app, socketPath);
    log(`ok: the application listens at ${socketPath}`);

    agent = await connectAgent(options.helper, home);
    const { client, streamErrors } = agent;

    const session = await agentSession(client);
    await secondCopy(home, socketPath);
    check(app.running, `the first application ended after the second copy started\n${app.report()}`);
    expectSuccess('parlorix_status after the second copy', await callTool(client, 'parlorix_status', { session }));
    log('ok: the first application still serves');
    check(
      streamErrors.length === 0,
      `the client could not read ${streamErrors.length} message(s) from the helper (not MCP, perhaps a relayed handshake or log line); first: ${streamErrors[0]?.slice(0, 400)}`,
    );

    await agent.close();

    app.process.kill('SIGTERM');
    const status = await app.waitForExit(EXIT_WAIT_MS);
    check(status !== undefined, `the application was still running ${EXIT_WAIT_MS / 1000} s after SIGTERM`);
    check(
      status.code === 0,
      `after SIGTERM the application ended with ${app.describeStatus()}, expected exit status 0`,
    );
    let left = true;
    try {
      fs.lstatSync(socketPath);
    } catch {
      left = false;
    }
    check(!left, `the socket file ${socketPath} is still there after the application ended`);
    log('ok: SIGTERM ended the application with status 0 and removed its socket');

    await helperAlone(home);
  } catch (error) {
    const reports = [error instanceof Failure ? error.message : String(error?.stack ?? error), app.report()];
    if (agent?.stderr.text) reports.push('--- helper standard error:', agent.stderr.text.trimEnd());
    throw new Failure(reports.join('\n'));
  } finally {
    if (agent) await agent.close();
    await app.kill();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

function readOptions() {
  const { values } = parseArgs({
    options: {
      app: { type: 'string' },
      helper: { type: 'string' },
      version: { type: 'string' },
    },
  });
  return {
    app: values.app ?? process.env.PARLORIX_E2E_APP,
    helper: values.helper ?? process.env.PARLORIX_E2E_HELPER,
    version: values.version,
  };
}

let options;
try {
  options = readOptions();
} catch (error) {
  process.stderr.write(
    `${error.message}\nusage: node mcp-end-to-end.mjs --app <Parlorix> --helper <parlorix> [--version <x.y.z>]\n`,
  );
  process.exit(1);
}
skipUnlessBuilt('usage: node mcp-end-to-end.mjs --app <Parlorix> --helper <parlorix> [--version <x.y.z>] (or PARLORIX_E2E_APP/PARLORIX_E2E_HELPER)', [
  ['application', options.app],
  ['bridge helper', options.helper],
]);
cleanUpWhenInterrupted();

await finish(run, 'end to end through the bridge helper');
