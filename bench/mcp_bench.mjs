#!/usr/bin/env node
// Tool calls through the bridge helper with the official MCP SDK client,
// against a trivial stdio MCP server in the same run as the floor. Starts the
// application offscreen on a throwaway data folder; for 1 and for 50 clients
// at once, each its own helper (or trivial server) over stdio, every client
// loops `parlorix_status` for the measured time. Prints per-call median and
// p99, calls per second in total, the ratios against the floor, the
// application's CPU time and context switches per call, and the driver's
// peak RSS. For one client it also measures an agent that closes its session
// and opens a new one every 10 calls: the median of a create and a close
// together against the trivial server's median call.
//
//   node mcp_bench.mjs --app <Parlorix> --helper <parlorix> --floor <trivial_mcp_server.py>
//                      [--seconds S] [--clients 1,50]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { parseArgs } from 'node:util';

// The end-to-end tests' harness sits beside this script in the build tree.
import { socketIsLive } from './harness.mjs';

const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');

const { values } = parseArgs({
  options: {
    app: { type: 'string' },
    helper: { type: 'string' },
    floor: { type: 'string' },
    seconds: { type: 'string', default: '3' },
    clients: { type: 'string', default: '1,50' },
  },
});
if (!values.app || !values.helper || !values.floor) {
  process.stderr.write('usage: node mcp_bench.mjs --app <Parlorix> --helper <parlorix> --floor <server.py> [--seconds S] [--clients 1,50]\n');
  process.exit(2);
}
const seconds = Number(values.seconds);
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

function cleanUp() {
  app.kill('SIGKILL');
  fs.rmSync(home, { recursive: true, force: true });
}
process.on('SIGINT', () => {
  cleanUp();
  process.exit(1);
});

async function connect(command, args, childEnv) {
  const transport = new StdioClientTransport({ command, args, env: childEnv, stderr: 'ignore' });
  const client = new Client({ name: 'parlorix-mcp-bench', version: '1.0.0' });
  await client.connect(transport, { timeout: 30_000 });
  return client;
}

// Each client loops its call for the measured time; every call's latency.
async function measure(clients, argsOf) {
  const latencies = [];
  const until = performance.now() + seconds * 1000;
  const started = performance.now();
  await Promise.all(
    clients.map(async (client, i) => {
      while (performance.now() < until) {
        const t = performance.now();
        const result = await client.callTool({ name: 'parlorix_status', arguments: argsOf(i) });
        if (result.isError) throw new Error(`parlorix_status failed: ${JSON.stringify(result)}`);
        latencies.push(performance.now() - t);
      }
    }),
  );
  const elapsed = (performance.now() - started) / 1000;
  latencies.sort((a, b) => a - b);
  return {
    median: latencies[Math.floor(latencies.length / 2)],
    p99: latencies[Math.floor(latencies.length * 0.99)],
    rate: latencies.length / elapsed,
  };
}

// The application's CPU time (ms) and context switches, all threads so far:
// per call they say what the app spends whatever else loads the machine.
function appUsage() {
  const fields = fs.readFileSync(`/proc/${app.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const cpuMs = ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
  let switches = 0;
  for (const task of fs.readdirSync(`/proc/${app.pid}/task`)) {
    try {
      const status = fs.readFileSync(`/proc/${app.pid}/task/${task}/status`, 'utf8');
      for (const match of status.matchAll(/ctxt_switches:\s+(\d+)/g)) switches += Number(match[1]);
    } catch {
      // The thread ended meanwhile.
    }
  }
  return { cpuMs, switches };
}

try {
  const deadline = Date.now() + 20_000;
  while (!(fs.existsSync(socketPath) && (await socketIsLive(socketPath)))) {
    if (Date.now() > deadline || app.exitCode !== null) throw new Error(`the application did not start\n${appError}`);
    await sleep(50);
  }
  const helperEnv = { PATH: process.env.PATH ?? '/usr/bin:/bin', PARLORIX_HOME: home };
  console.log(`${'clients'.padEnd(8)} ${'server'.padEnd(9)} ${'median ms'.padStart(10)} ${'p99 ms'.padStart(9)} ${'calls/s'.padStart(9)}   ratio of median / of rate`);
  for (const count of clientCounts) {
    const parlorix = await Promise.all(Array.from({ length: count }, () => connect(values.helper, [], helperEnv)));
    const sessions = [];
    for (const client of parlorix) {
      const created = await client.callTool({ name: 'parlorix_session_create', arguments: { purpose: 'Measure calls' } });
      sessions.push(created.structuredContent.data.session);
    }
    const floor = await Promise.all(Array.from({ length: count }, () => connect('python3', [values.floor], helperEnv)));
    await measure(floor, () => ({}));  // warm both sides
    await measure(parlorix, (i) => ({ session: sessions[i] }));
    const bare = await measure(floor, () => ({}));
    const before = appUsage();
    const tool = await measure(parlorix, (i) => ({ session: sessions[i] }));
    const after = appUsage();
    const calls = tool.rate * seconds;
    const line = (name, f) =>
      `${String(count).padEnd(8)} ${name.padEnd(9)} ${f.median.toFixed(3).padStart(10)} ${f.p99.toFixed(3).padStart(9)} ${f.rate.toFixed(0).padStart(9)}`;
    console.log(line('trivial', bare));
    console.log(`${line('parlorix', tool)}   ${(tool.median / bare.median).toFixed(2)} / ${(bare.rate / tool.rate).toFixed(2)}`);
    console.log(`${' '.repeat(8)} app per call: ${((after.cpuMs - before.cpuMs) * 1000 / calls).toFixed(0)} µs CPU, ${((after.switches - before.switches) / calls).toFixed(2)} context switches`);
    if (count === 1) {
      // Ten status calls, then the session is closed and a new one opened.
      const pairs = [];
      const mixed = [];
      let session = sessions[0];
      const until = performance.now() + seconds * 1000;
      const call = async (name, args) => {
        const result = await parlorix[0].callTool({ name, arguments: args });
        if (result.isError) throw new Error(`${name} failed: ${JSON.stringify(result)}`);
        return result;
      };
      while (performance.now() < until) {
        for (let i = 0; i < 10; i++) {
          const t = performance.now();
          await call('parlorix_status', { session });
          mixed.push(performance.now() - t);
        }
        const t = performance.now();
        await call('parlorix_session_close', { session });
        const created = await call('parlorix_session_create', { purpose: 'Measure calls' });
        const pair = performance.now() - t;
        pairs.push(pair);
        mixed.push(pair / 2, pair / 2);
        session = created.structuredContent.data.session;
      }
      const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
      const pair = median(pairs);
      const all = median(mixed);
      console.log(`${' '.repeat(8)} session every 10 calls: median call ${all.toFixed(3)} ms (${(all / bare.median).toFixed(2)}), create + close ${pair.toFixed(3)} ms (${(pair / bare.median).toFixed(2)} of a trivial call)`);
    }
    await Promise.all([...parlorix, ...floor].map((client) => client.close()));
  }
  console.log(`driver peak RSS: ${(process.resourceUsage().maxRSS / 1024).toFixed(1)} MB`);
  cleanUp();
  process.exit(0);
} catch (error) {
  process.stderr.write(`FAIL: ${error?.stack ?? error}\n`);
  cleanUp();
  process.exit(1);
}
