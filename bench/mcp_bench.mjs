#!/usr/bin/env node
// Tool calls through the bridge helper with the official MCP SDK client,
// against two trivial stdio MCP servers in the same run as floors: the
// Python one and the one in C. Starts the application offscreen on a
// throwaway data folder; for 1 and for 50 agents at once, each agent a
// process of its own (this script, started again as one agent) with its own
// helper (or trivial server) over stdio, as agents are on a person's
// machine: one node process for all of them caps both sides at its one
// thread. Every agent loops `parlorix_status` for the measured time and
// hands back each call's latency. Prints per-call median and p99 over all
// agents' calls, calls per second in total, the ratios against each floor,
// the application's CPU time and context switches per call, and the peak
// RSS of the driver and of its largest agent, and the agents' own CPU time
// per call beside each server (what the client side spends, which should
// be alike for all three), and the CPU time per call of the servers the
// agents started (the bridge helpers, or the trivial servers), read from
// their /proc/<pid>/stat as the application's is: a helper's cost is part
// of the call on a machine whose cores are all busy. Every agent first makes the same number of
// calls (`--warm-calls`) whatever the server: warmed for a time instead,
// an agent of a slower server made fewer calls and was still compiling its
// own code while measured (at 50 agents its CPU time per call was 2.7
// times that beside the C server, and the machine's cores went to it). For one agent it also
// measures an agent that closes its session and opens a new one every 10
// calls: the median of a create and a close together against each trivial
// server's median call.
//
//   node mcp_bench.mjs --app <Parlorix> --helper <parlorix> --floor <trivial_mcp_server.py>
//                      --floor-c <trivial_mcp_server> [--seconds S] [--clients 1,50]
//                      [--warm-calls N]
import { fork, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    app: { type: 'string' },
    helper: { type: 'string' },
    floor: { type: 'string' },
    'floor-c': { type: 'string' },
    seconds: { type: 'string', default: '3' },
    clients: { type: 'string', default: '1,50' },
    'warm-calls': { type: 'string', default: '5000' },
    agent: { type: 'boolean', default: false },
  },
});

const median = (sorted) => sorted[Math.floor(sorted.length / 2)];
const percentile99 = (sorted) => sorted[Math.floor(sorted.length * 0.99)];

if (values.agent) {
  await agent();
} else {
  await driver();
}

// ---- One agent: a process of its own, told what to do over its IPC channel ----
//
// It is sent {command, args, env, session: bool, warmCalls}, connects (and
// opens a session on the application when asked), makes warmCalls calls
// and says {ready, serverPid} (the process of the server it started); sent {go, seconds, mixed}, it loops its calls for that
// long and answers with its latencies and its own CPU time over them; sent
// {stop}, it closes and ends.
async function agent() {
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
  let client;
  let session;
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    if (result.isError) throw new Error(`${name} failed: ${JSON.stringify(result)}`);
    return result;
  };
  const status = () => call('parlorix_status', session ? { session } : {});
  const open = async () => {
    const created = await call('parlorix_session_create', { purpose: 'Measure calls' });
    session = created.structuredContent.data.session;
  };
  const loop = async (seconds) => {
    const latencies = [];
    const started = performance.now();
    const until = started + seconds * 1000;
    while (performance.now() < until) {
      const t = performance.now();
      await status();
      latencies.push(performance.now() - t);
    }
    return { latencies, elapsed: (performance.now() - started) / 1000 };
  };
  // Ten status calls, then the session is closed and a new one opened.
  const mixedLoop = async (seconds) => {
    const pairs = [];
    const mixed = [];
    const until = performance.now() + seconds * 1000;
    while (performance.now() < until) {
      for (let i = 0; i < 10; i++) {
        const t = performance.now();
        await status();
        mixed.push(performance.now() - t);
      }
      const t = performance.now();
      await call('parlorix_session_close', { session });
      await open();
      const pair = performance.now() - t;
      pairs.push(pair);
      mixed.push(pair / 2, pair / 2);
    }
    return { pairs, mixed };
  };
  const send = (message) => new Promise((resolve) => process.send(message, resolve));
  process.on('message', async (message) => {
    try {
      if (message.command) {
        const transport = new StdioClientTransport({
          command: message.command,
          args: message.args,
          env: message.env,
          stderr: 'ignore',
        });
        client = new Client({ name: 'parlorix-mcp-bench', version: '1.0.0' });
        await client.connect(transport, { timeout: 30_000 });
        if (message.session) await open();
        // Warm both sides by calls, not by time (see the top of the file).
        for (let i = 0; i < message.warmCalls; i++) await status();
        await send({ ready: true, serverPid: transport.pid });
      } else if (message.go) {
        const before = process.cpuUsage();
        const measured = message.mixed ? await mixedLoop(message.seconds) : await loop(message.seconds);
        const spent = process.cpuUsage(before);
        measured.cpuMicros = spent.user + spent.system;
        await send({ measured, maxRSS: process.resourceUsage().maxRSS });
      } else if (message.stop) {
        await client.close();
        process.disconnect();
      }
    } catch (error) {
      await send({ error: String(error?.stack ?? error) });
      process.exit(1);
    }
  });
}

// ---- The driver ----
async function driver() {
  if (!values.app || !values.helper || !values.floor || !values['floor-c']) {
    process.stderr.write(
      'usage: node mcp_bench.mjs --app <Parlorix> --helper <parlorix> --floor <server.py> ' +
        '--floor-c <server> [--seconds S] [--clients 1,50]\n',
    );
    process.exit(2);
  }
  // The end-to-end tests' harness sits beside this script in the build tree.
  const { socketIsLive } = await import('./harness.mjs');
  const seconds = Number(values.seconds);
  const warmCalls = Number(values['warm-calls']);
  const clientCounts = values.clients.split(',').map(Number);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const home = fs.mkdtempSync(path.join('/tmp', 'parlorix-mcp-bench-'));
  const socketPath = path.join(home, 'engine.sock');
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (name.startsWith('PARLORIX_')) delete env[name];
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, { PARLORIX_HOME: home, PARLORIX_TEST_PERSON: 'allow', QT_QPA_PLATFORM: 'offscreen' });
  const app = spawn(values.app, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let appError = '';
  app.stderr.on('data', (chunk) => (appError = (appError + chunk).slice(-4000)));

  const agents = new Set();
  function cleanUp() {
    for (const child of agents) child.kill('SIGKILL');
    app.kill('SIGKILL');
    fs.rmSync(home, { recursive: true, force: true });
  }
  process.on('SIGINT', () => {
    cleanUp();
    process.exit(1);
  });

  // The application's CPU time (ms) and context switches, all threads so
  // far, and each thread's CPU time: per call they say what the app spends
  // whatever else loads the machine, and the busiest thread's share is what
  // caps its rate however many cores it is given.
  const cpuOf = (stat) => {
    const fields = stat.split(') ')[1].split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
  };
  function appUsage() {
    const cpuMs = cpuOf(fs.readFileSync(`/proc/${app.pid}/stat`, 'utf8'));
    let switches = 0;
    const threads = new Map();
    for (const task of fs.readdirSync(`/proc/${app.pid}/task`)) {
      try {
        const status = fs.readFileSync(`/proc/${app.pid}/task/${task}/status`, 'utf8');
        for (const match of status.matchAll(/ctxt_switches:\s+(\d+)/g)) switches += Number(match[1]);
        threads.set(task, cpuOf(fs.readFileSync(`/proc/${app.pid}/task/${task}/stat`, 'utf8')));
      } catch {
        // The thread ended meanwhile.
      }
    }
    return { cpuMs, switches, threads };
  }
  // The CPU time (ms) of the servers the agents started, in all; a server
  // that has ended counts nothing.
  function serversUsage(pids) {
    let cpuMs = 0;
    for (const pid of pids) {
      try {
        cpuMs += cpuOf(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
      } catch {
        // Gone already.
      }
    }
    return cpuMs;
  }
  // The busiest thread's CPU time between two readings, and how many threads
  // ran at all.
  function busiest(before, after) {
    let most = 0;
    let running = 0;
    for (const [task, cpuMs] of after.threads) {
      const spent = cpuMs - (before.threads.get(task) ?? 0);
      if (spent > 0) running += 1;
      most = Math.max(most, spent);
    }
    return { most, running };
  }

  // An agent process's next message, or its failure.
  function next(child) {
    return new Promise((resolve, reject) => {
      const onMessage = (message) => {
        child.off('exit', onExit);
        if (message.error) reject(new Error(`an agent failed: ${message.error}`));
        else resolve(message);
      };
      const onExit = (code) => {
        child.off('message', onMessage);
        reject(new Error(`an agent ended (${code}) before answering`));
      };
      child.once('message', onMessage);
      child.once('exit', onExit);
    });
  }

  // `count` agents of one server, all connected and warm, then measured
  // together once each; `mixed` asks the one agent for the session loop.
  let peakAgentRSS = 0;
  async function run(count, server, mixed = false) {
    const script = fileURLToPath(import.meta.url);
    const children = Array.from({ length: count }, () => {
      const child = fork(script, ['--agent'], { stdio: ['ignore', 'ignore', 'inherit', 'ipc'] });
      agents.add(child);
      return child;
    });
    try {
      const pids = (
        await Promise.all(
          children.map((child) => {
            const ready = next(child);
            child.send({ ...server, seconds, warmCalls });
            return ready;
          }),
        )
      ).map((ready) => ready.serverPid);
      const before = appUsage();
      const serversBefore = serversUsage(pids);
      const results = await Promise.all(
        children.map((child) => {
          const done = next(child);
          child.send({ go: true, seconds, mixed });
          return done;
        }),
      );
      const after = appUsage();
      const serverMs = serversUsage(pids) - serversBefore;
      for (const result of results) peakAgentRSS = Math.max(peakAgentRSS, result.maxRSS);
      return { results: results.map((result) => result.measured), before, after, serverMs };
    } finally {
      await Promise.all(
        children.map(
          (child) =>
            new Promise((resolve) => {
              if (child.exitCode !== null || child.signalCode !== null) return resolve();
              child.once('exit', resolve);
              if (child.connected) child.send({ stop: true });
              else child.kill('SIGKILL');
            }),
        ),
      );
      for (const child of children) agents.delete(child);
    }
  }

  // Every call's latency of all agents; calls per second in total, each
  // agent's calls over its own window.
  function figures({ results, serverMs }) {
    const latencies = results.flatMap((result) => result.latencies).sort((a, b) => a - b);
    return {
      median: median(latencies),
      p99: percentile99(latencies),
      rate: results.reduce((sum, result) => sum + result.latencies.length / result.elapsed, 0),
      calls: latencies.length,
      agentMicros: results.reduce((sum, result) => sum + result.cpuMicros, 0) / latencies.length,
      serverMicros: (serverMs * 1000) / latencies.length,
    };
  }

  // Beside a ratio of the application's cost to a floor's: a floor is the
  // least work that gives the same answer, so beating it is the floor's
  // fault.
  const verdict = (ratio) => (ratio > 0 && ratio < 1 ? ' FLOOR TOO WEAK' : '');

  try {
    const deadline = Date.now() + 20_000;
    while (!(fs.existsSync(socketPath) && (await socketIsLive(socketPath)))) {
      if (Date.now() > deadline || app.exitCode !== null) throw new Error(`the application did not start\n${appError}`);
      await sleep(50);
    }
    const childEnv = { PATH: process.env.PATH ?? '/usr/bin:/bin', PARLORIX_HOME: home };
    const servers = {
      python: { command: 'python3', args: [values.floor], env: childEnv },
      c: { command: values['floor-c'], args: [], env: childEnv },
      parlorix: { command: values.helper, args: [], env: childEnv, session: true },
    };
    console.log(
      `${'agents'.padEnd(8)} ${'server'.padEnd(9)} ${'median ms'.padStart(10)} ${'p99 ms'.padStart(9)} ${'calls/s'.padStart(9)} ${'agent µs'.padStart(9)} ${'server µs'.padStart(10)}` +
        '   against python: median / p99 / rate, against C: median / p99 / rate',
    );
    for (const count of clientCounts) {
      const python = figures(await run(count, servers.python));
      const c = figures(await run(count, servers.c));
      const measured = await run(count, servers.parlorix);
      const tool = figures(measured);
      const line = (name, f) =>
        `${String(count).padEnd(8)} ${name.padEnd(9)} ${f.median.toFixed(3).padStart(10)} ${f.p99.toFixed(3).padStart(9)} ${f.rate.toFixed(0).padStart(9)} ${f.agentMicros.toFixed(0).padStart(9)} ${f.serverMicros.toFixed(0).padStart(10)}`;
      // Each ratio is the application's cost over the floor's: time over
      // time, the floor's rate over the application's.
      const against = (floor) => {
        const ratios = [tool.median / floor.median, tool.p99 / floor.p99, floor.rate / tool.rate];
        return ratios.map((ratio) => `${ratio.toFixed(2)}${verdict(ratio)}`).join(' / ');
      };
      console.log(line('python', python));
      console.log(line('C', c));
      console.log(`${line('parlorix', tool)}   ${against(python)}, ${against(c)}`);
      const { before, after } = measured;
      const { most, running } = busiest(before, after);
      const mostPerCall = (most * 1000) / tool.calls;
      console.log(
        `${' '.repeat(8)} app per call: ${(((after.cpuMs - before.cpuMs) * 1000) / tool.calls).toFixed(0)} µs CPU, ${((after.switches - before.switches) / tool.calls).toFixed(2)} context switches; ` +
          `its busiest thread ${mostPerCall.toFixed(0)} µs (at most ${(1e6 / mostPerCall).toFixed(0)} calls/s on it), ${running} threads ran; ` +
          `bridge helpers ${tool.serverMicros.toFixed(0)} µs CPU`,
      );
      if (count === 1) {
        const [{ pairs, mixed }] = (await run(1, servers.parlorix, true)).results;
        const pair = median(pairs.sort((a, b) => a - b));
        const all = median(mixed.sort((a, b) => a - b));
        const of = (floor) => {
          const ratio = pair / floor.median;
          return `${ratio.toFixed(2)}${verdict(ratio)}`;
        };
        console.log(
          `${' '.repeat(8)} session every 10 calls: median call ${all.toFixed(3)} ms (${(all / python.median).toFixed(2)} of python, ${(all / c.median).toFixed(2)} of C); ` +
            `create + close ${pair.toFixed(3)} ms (${of(python)} of a python call, ${of(c)} of a C call)`,
        );
      }
    }
    console.log(
      `peak RSS: driver ${(process.resourceUsage().maxRSS / 1024).toFixed(1)} MB, largest agent ${(peakAgentRSS / 1024).toFixed(1)} MB`,
    );
    cleanUp();
    process.exit(0);
  } catch (error) {
    process.stderr.write(`FAIL: ${error?.stack ?? error}\n`);
    cleanUp();
    process.exit(1);
  }
}
