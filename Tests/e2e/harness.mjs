// What the end-to-end scenarios share: checks and reports, the children
// they start (the application, the bridge helper, the fake WhatsApp) with
// their output tails, the throwaway data folder, and the MCP client's calls.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { parseArgs } from 'node:util';

export const SKIP = 77;

export const SOCKET_WAIT_MS = 20_000;
export const EXIT_WAIT_MS = 20_000;
export const REQUEST_TIMEOUT_MS = 15_000;

// What the interrupt handler must clean up: the data folder and the helper
// the MCP transport spawned.
export const state = { home: undefined, helperPid: undefined };

export class Failure extends Error {}

export function check(condition, message) {
  if (!condition) throw new Failure(message);
}

export function show(value) {
  const text = JSON.stringify(value);
  return text === undefined ? String(value) : text.length > 600 ? text.slice(0, 600) + '…' : text;
}

export function log(message) {
  process.stdout.write(message + '\n');
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// True when the promise settles within ms.
export async function settled(promise, ms) {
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

export function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// Keeps the last part of a child's output, for the report when a check fails.
export class OutputTail {
  constructor(limit = 16_384) {
    this.limit = limit;
    this.text = '';
  }
  append(chunk) {
    this.text = (this.text + chunk.toString('utf8')).slice(-this.limit);
  }
}

// A child process with its output collected and its exit awaitable.
export class Child {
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

export function socketIsLive(socketPath) {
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
export async function waitForSocket(app, socketPath) {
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
// point it at a display or at another data folder, plus the test's own home,
// the test person and the scenario's own settings.
export function applicationEnvironment(home, extra = {}) {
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
  Object.assign(env, extra);
  return env;
}

// A throwaway data folder whose socket path stays short enough to live inside
// it (a Unix socket address holds at most 103 bytes).

export function makeHome() {
  for (const base of [os.tmpdir(), '/tmp']) {
    const home = fs.mkdtempSync(path.join(base, 'parlorix-e2e-'));
    state.home = home;
    if (Buffer.byteLength(path.join(home, 'engine.sock'), 'utf8') < 104) return home;
    fs.rmSync(home, { recursive: true, force: true });
  }
  throw new Failure('could not make a temporary data folder with a short enough path');
}

export function textOf(result) {
  const block = Array.isArray(result?.content) ? result.content.find((c) => c?.type === 'text') : undefined;
  return typeof block?.text === 'string' ? block.text : undefined;
}

// Runs one request of the client; a protocol error or a time-out is reported
// with what was asked.
export async function request(what, send) {
  try {
    return await send();
  } catch (error) {
    if (error instanceof Failure) throw error;
    throw new Failure(`${what}: ${error?.message ?? error}`);
  }
}

export async function callTool(client, name, args) {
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

export function expectSuccess(name, result) {
  check(result.isError !== true, `${name} failed: ${show(result)}`);
  check(result.structuredContent.ok === true, `${name}: "ok" is not true: ${show(result.structuredContent)}`);
}

// The MCP client (the official SDK) on a bridge helper it starts over stdio
// for the data folder. close() ends both, killing a helper that hangs.
export async function connectAgent(helperPath, home) {
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
  const agent = { client: undefined, pid: undefined, closed: undefined, stderr: new OutputTail(), streamErrors: [] };
  const transport = new StdioClientTransport({
    command: helperPath,
    args: [],
    env: { PARLORIX_HOME: home },
    stderr: 'pipe',
  });
  transport.stderr.on('data', (chunk) => agent.stderr.append(chunk));
  agent.closed = new Promise((resolve) => {
    transport.onclose = resolve;
  });
  agent.client = new Client({ name: 'parlorix-e2e', version: '1.0.0' });
  // Anything on the helper's standard output that is not an MCP message (a
  // relayed handshake line, a log line) lands here rather than failing a call.
  agent.client.onerror = (error) => agent.streamErrors.push(String(error?.message ?? error));
  const connected = agent.client.connect(transport, { timeout: REQUEST_TIMEOUT_MS });
  // The transport has spawned the helper by now; keep its pid so that a
  // helper that hangs can be ended however the test ends.
  agent.pid = state.helperPid = transport.pid;
  agent.close = async () => {
    if (agent.client) await agent.client.close().catch(() => {});
    agent.client = undefined;
    if (agent.pid && !(await settled(agent.closed, 3_000))) {
      try {
        process.kill(agent.pid, 'SIGKILL');
      } catch {}
      await settled(agent.closed, 3_000);
    }
  };
  try {
    await request('initialize', () => connected);
  } catch (error) {
    await agent.close();
    throw error;
  }
  return agent;
}

// The command line's string options `names`: a mistake prints it with the
// usage and exits 1; then every [what, option name] executable must be
// built (else SKIP). Returns the options by name.
export function commandLine(usage, names, executables) {
  let values;
  try {
    values = parseArgs({ options: Object.fromEntries(names.map((name) => [name, { type: 'string' }])) }).values;
  } catch (error) {
    process.stderr.write(`${error.message}\n${usage}\n`);
    process.exit(1);
  }
  skipUnlessBuilt(
    usage,
    executables.map(([what, name]) => [what, values[name]]),
  );
  return values;
}

// Exits with SKIP when one of the [what, file] executables is not built.
export function skipUnlessBuilt(usage, executables) {
  for (const [what, file] of executables) {
    if (!file) {
      process.stderr.write(`no path of the ${what} given\n${usage}\n`);
      process.exit(1);
    }
    if (!isExecutable(file)) {
      log(`SKIP: the ${what} is not built yet (no executable at ${file})`);
      process.exit(SKIP);
    }
  }
}

// Interrupted by hand (or by a harness): leave no child running on the
// throwaway folder.
export function cleanUpWhenInterrupted() {
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(signal, () => {
      for (const child of Child.live) child.process.kill('SIGKILL');
      try {
        if (state.helperPid) process.kill(state.helperPid, 'SIGKILL');
      } catch {}
      if (state.home) fs.rmSync(state.home, { recursive: true, force: true });
      process.stderr.write(`FAIL: interrupted by ${signal}\n`);
      process.exit(1);
    });
  }
}

// Runs the scenario and exits: 0 with the PASS line, 1 with the failure.
export async function finish(run, passed) {
  try {
    await run();
    log(`PASS: ${passed}`);
    process.exit(0);
  } catch (error) {
    process.stderr.write(`FAIL: ${error instanceof Failure ? error.message : String(error?.stack ?? error)}\n`);
    process.exit(1);
  }
}
