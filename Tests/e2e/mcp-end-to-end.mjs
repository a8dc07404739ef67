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

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { parseArgs } from 'node:util';

const SKIP = 77;

const SOCKET_WAIT_MS = 20_000;
const EXIT_WAIT_MS = 20_000;
const REQUEST_TIMEOUT_MS = 15_000;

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

class Failure extends Error {}

function check(condition, message) {
  if (!condition) throw new Failure(message);
}

function show(value) {
  const text = JSON.stringify(value);
  return text === undefined ? String(value) : text.length > 600 ? text.slice(0, 600) + '…' : text;
}

function log(message) {
  process.stdout.write(message + '\n');
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// True when the promise settles within ms.
async function settled(promise, ms) {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve(false), ms);
  });
  const done = await Promise.race([
    promise.then(
      () => true,
      () => true,
    ),
    timeout,
  ]);
  clearTimeout(timer);
  return done;
}

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// Keeps the last part of a child's output, for the report when a check fails.
class OutputTail {
  constructor(limit = 16_384) {
    this.limit = limit;
    this.text = '';
  }
  append(chunk) {
    this.text = (this.text + chunk.toString('utf8')).slice(-this.limit);
  }
}

// A child process with its output collected and its exit awaitable.
class Child {
  constructor(label, file, args, env) {
    this.label = label;
    this.stdout = new OutputTail();
    this.stderr = new OutputTail();
    this.status = undefined; // { code, signal } once exited
    this.process = spawn(file, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    Child.live.add(this);
    this.process.stdout.on('data', (chunk) => this.stdout.append(chunk));
    this.process.stderr.on('data', (chunk) => this.stderr.append(chunk));
    this.process.stdin.on('error', () => {});
    this.exited = new Promise((resolve) => {
      this.process.on('error', (error) => {
        this.status = { code: null, signal: null, error };
        resolve(this.status);
      });
      this.process.on('close', (code, signal) => {
        Child.live.delete(this);
        this.status ??= { code, signal };
        resolve(this.status);
      });
    });
  }

  static live = new Set();

  get running() {
    return this.status === undefined;
  }

  // Resolves with the exit status, or with undefined when it takes longer.
  async waitForExit(ms) {
    let timer;
    const timeout = new Promise((resolve) => {
      timer = setTimeout(resolve, ms);
    });
    const status = await Promise.race([this.exited, timeout]);
    clearTimeout(timer);
    return status;
  }

  async kill() {
    if (!this.running) return;
    this.process.kill('SIGKILL');
    await this.waitForExit(5_000);
  }

  describeStatus() {
    const s = this.status;
    if (s === undefined) return 'still running';
    if (s.error) return `could not be started (${s.error.message})`;
    return s.signal ? `killed by ${s.signal}` : `exit status ${s.code}`;
  }

  report() {
    const lines = [`--- ${this.label}: ${this.describeStatus()}`];
    if (this.stderr.text) lines.push(`--- ${this.label} standard error:`, this.stderr.text.trimEnd());
    if (this.stdout.text) lines.push(`--- ${this.label} standard output:`, this.stdout.text.trimEnd());
    return lines.join('\n');
  }
}

function socketIsLive(socketPath) {
  return new Promise((resolve) => {
    const connection = net.createConnection({ path: socketPath });
    connection.once('connect', () => {
      connection.destroy();
      resolve(true);
    });
    connection.once('error', () => resolve(false));
  });
}

// Waits until the application listens on its socket (the file exists, is a
// socket, and accepts a connection); gives up early when the application exits.
async function waitForSocket(app, socketPath) {
  const deadline = Date.now() + SOCKET_WAIT_MS;
  while (Date.now() < deadline) {
    check(app.running, `the application ended before its socket appeared at ${socketPath}`);
    let stat;
    try {
      stat = fs.lstatSync(socketPath);
    } catch {
      stat = undefined;
    }
    if (stat) {
      check(stat.isSocket(), `${socketPath} exists but is not a socket`);
      if (await socketIsLive(socketPath)) return;
    }
    await sleep(50);
  }
  throw new Failure(`the application's socket did not appear at ${socketPath} within ${SOCKET_WAIT_MS / 1000} s`);
}

// The environment for the application: the caller's, less anything that could
// point it at a display or at another data folder, plus the test's own home
// and the test person.
function applicationEnvironment(home) {
  const env = { ...process.env };
  for (const name of Object.keys(env)) {
    if (name.startsWith('PARLORIX_') && name !== 'PARLORIX_DEBUG') delete env[name];
  }
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  env.PARLORIX_HOME = home;
  // The interface runs offscreen, and a test person answers every approval
  // card with Allow once the card takes answers.
  env.PARLORIX_TEST_PERSON = 'allow';
  env.QT_QPA_PLATFORM = 'offscreen';
  return env;
}

// A throwaway data folder whose socket path stays short enough to live inside
// it (a Unix socket address holds at most 103 bytes).
let currentHome;
let helperPid;

function makeHome() {
  for (const base of [os.tmpdir(), '/tmp']) {
    const home = fs.mkdtempSync(path.join(base, 'parlorix-e2e-'));
    currentHome = home;
    if (Buffer.byteLength(path.join(home, 'engine.sock'), 'utf8') < 104) return home;
    fs.rmSync(home, { recursive: true, force: true });
  }
  throw new Failure('could not make a temporary data folder with a short enough path');
}

function textOf(result) {
  const block = Array.isArray(result?.content) ? result.content.find((c) => c?.type === 'text') : undefined;
  return typeof block?.text === 'string' ? block.text : undefined;
}

// Runs one request of the client; a protocol error or a time-out is reported
// with what was asked.
async function request(what, send) {
  try {
    return await send();
  } catch (error) {
    if (error instanceof Failure) throw error;
    throw new Failure(`${what}: ${error?.message ?? error}`);
  }
}

async function callTool(client, name, args) {
  const result = await request(`tools/call ${name} ${show(args)}`, () =>
    client.callTool({ name, arguments: args }, undefined, { timeout: REQUEST_TIMEOUT_MS }),
  );
  const structured = result.structuredContent;
  check(
    structured !== null && typeof structured === 'object' && !Array.isArray(structured),
    `${name}: the result has no structured content: ${show(result)}`,
  );
  check(!('text' in structured), `${name}: the structured content carries the envelope's "text": ${show(structured)}`);
  check(typeof textOf(result) === 'string', `${name}: the result has no text content: ${show(result)}`);
  return result;
}

function expectSuccess(name, result) {
  check(result.isError !== true, `${name} failed: ${show(result)}`);
  check(result.structuredContent.ok === true, `${name}: "ok" is not true: ${show(result.structuredContent)}`);
}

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

// A second copy on the same data folder must refuse to start and leave the
// running one alone.
async function secondCopy(home, socketPath) {
  const before = fs.lstatSync(socketPath);
  const second = new Child('second application', options.app, [], applicationEnvironment(home));
  second.process.stdin.end();
  try {
    const status = await second.waitForExit(EXIT_WAIT_MS);
    check(status !== undefined, `the second copy was still running after ${EXIT_WAIT_MS / 1000} s\n${second.report()}`);
    check(
      status.code === 1,
      `the second copy ended with ${second.describeStatus()}, expected exit status 1\n${second.report()}`,
    );
    const expected = `Parlorix could not start: Parlorix is already running (its socket is live at ${socketPath}).`;
    check(
      second.stderr.text.split('\n').includes(expected),
      `the second copy's standard error lacks the line ${show(expected)}\n${second.report()}`,
    );
    const after = fs.lstatSync(socketPath);
    check(after.isSocket() && after.ino === before.ino, "the second copy replaced the first one's socket");
    log('ok: a second copy on the same home refused to start with status 1');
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
  let client;
  const helper = { pid: undefined, closed: undefined };
  const helperStderr = new OutputTail();
  try {
    await waitForSocket(app, socketPath);
    log(`ok: the application listens at ${socketPath}`);

    const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
    const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
    const transport = new StdioClientTransport({
      command: options.helper,
      args: [],
      env: { PARLORIX_HOME: home },
      stderr: 'pipe',
    });
    transport.stderr.on('data', (chunk) => helperStderr.append(chunk));
    helper.closed = new Promise((resolve) => {
      transport.onclose = resolve;
    });
    client = new Client({ name: 'parlorix-e2e', version: '1.0.0' });
    // Anything on the helper's standard output that is not an MCP message (a
    // relayed handshake line, a log line) lands here rather than failing a call.
    const streamErrors = [];
    client.onerror = (error) => streamErrors.push(String(error?.message ?? error));
    const connected = client.connect(transport, { timeout: REQUEST_TIMEOUT_MS });
    // The transport has spawned the helper by now; keep its pid so that a
    // helper that hangs can be ended however the test ends.
    helper.pid = helperPid = transport.pid;
    await request('initialize', () => connected);

    const session = await agentSession(client);
    await secondCopy(home, socketPath);
    check(app.running, `the first application ended after the second copy started\n${app.report()}`);
    expectSuccess('parlorix_status after the second copy', await callTool(client, 'parlorix_status', { session }));
    log('ok: the first application still serves');
    check(
      streamErrors.length === 0,
      `the client could not read ${streamErrors.length} message(s) from the helper (not MCP, perhaps a relayed handshake or log line); first: ${streamErrors[0]?.slice(0, 400)}`,
    );

    await client.close();
    client = undefined;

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
    if (helperStderr.text) reports.push('--- helper standard error:', helperStderr.text.trimEnd());
    throw new Failure(reports.join('\n'));
  } finally {
    if (client) await client.close().catch(() => {});
    if (helper.pid && !(await settled(helper.closed, 3_000))) {
      try {
        process.kill(helper.pid, 'SIGKILL');
      } catch {}
      await settled(helper.closed, 3_000);
    }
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
for (const [what, file] of [
  ['application', options.app],
  ['bridge helper', options.helper],
]) {
  if (!file) {
    process.stderr.write(`no path of the ${what} given (--app/--helper or PARLORIX_E2E_APP/PARLORIX_E2E_HELPER)\n`);
    process.exit(1);
  }
  if (!isExecutable(file)) {
    log(`SKIP: the ${what} is not built yet (no executable at ${file})`);
    process.exit(SKIP);
  }
}

// Interrupted by hand (or by a harness): leave no application running on the
// throwaway folder.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    for (const child of Child.live) child.process.kill('SIGKILL');
    try {
      if (helperPid) process.kill(helperPid, 'SIGKILL');
    } catch {}
    if (currentHome) fs.rmSync(currentHome, { recursive: true, force: true });
    process.stderr.write(`FAIL: interrupted by ${signal}\n`);
    process.exit(1);
  });
}

try {
  await run();
  log('PASS: end to end through the bridge helper');
  process.exit(0);
} catch (error) {
  process.stderr.write(`FAIL: ${error instanceof Failure ? error.message : String(error?.stack ?? error)}\n`);
  process.exit(1);
}
