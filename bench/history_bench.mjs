#!/usr/bin/env node
// A history sync through the WhatsApp service into the application's
// store, against its floor in the same run. The application runs offscreen
// with a test person on a throwaway data folder and starts the real
// WhatsApp service, which reaches the fake WhatsApp (velmora_fake_world);
// the phone links by QR code, then sends a history sync of N messages
// (`history-sync N C`: N messages over C chats, in chunks of 5,000). The
// time runs from the command to the moment the last of the N messages is in
// the application's store file (read on a connection of its own every
// 100 ms, so up to that much late). A small history first warms the path
// (the media connection, the sessions, the store's first writes).
//
// The floor (history_floor) stores the same rows in the lean table in the
// batches the service hands the application: the least work that leaves
// the same rows found by the same lookups. It runs right before and right
// after the path, which is set against the mean of the two. Prints both,
// the ratio of the times, and the service's and the application's CPU time
// per message.
//
//   node history-bench.mjs --app <Parlorix> --world <velmora_fake_world> --floor <history_floor>
//        [--messages 100000] [--chats 50]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { parseArgs } from 'node:util';

import { WorldRun, linkByQR } from './world.mjs';

const { values } = parseArgs({
  options: {
    app: { type: 'string' },
    world: { type: 'string' },
    floor: { type: 'string' },
    messages: { type: 'string', default: '100000' },
    chats: { type: 'string', default: '50' },
  },
});
if (!values.app || !values.world || !values.floor) {
  process.stderr.write('usage: node history-bench.mjs --app <Parlorix> --world <velmora_fake_world> --floor <history_floor> [--messages N] [--chats C]\n');
  process.exit(2);
}
const messages = Number(values.messages);
const chats = Number(values.chats);
// Generous: a loaded machine stores a few thousand history messages a second.
const waitMs = 120_000 + messages * 10;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How many of the application's stored messages have ids that start with
// the prefix: through python3's SQLite on a read-only connection of its
// own, as any other reader of the file (node has no SQLite of its own).
const countScript = `
import sqlite3, sys
db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True, timeout=10)
try:
    print(db.execute("SELECT count(*) FROM wa_message WHERE id >= ? AND id < ?", (sys.argv[2], sys.argv[2] + '\\uffff')).fetchone()[0])
except sqlite3.OperationalError:
    print(0)  # the table is not there yet
`;
function stored(database, prefix) {
  if (!fs.existsSync(database)) return 0;
  return Number(execFileSync('python3', ['-c', countScript, database, prefix], { encoding: 'utf8' }).trim());
}

// CPU time (ms) of a process and of its children that ended.
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}
function servicePid(appPid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.split(') ')[1].split(' ')[1]);
      if (parent === appPid && stat.includes('(XPCVelmoraServ')) return Number(entry);
    } catch {
      // The process ended meanwhile.
    }
  }
  return undefined;
}

// Sends a history and waits until all of it is stored; the seconds taken.
async function historySync(world, database, count, chatCount) {
  const before = world.events.length;
  const started = performance.now();
  world.send(`history-sync ${count} ${chatCount}`);
  const sent = await world.next('history-sent', waitMs, () => true, before);
  const deadline = Date.now() + waitMs;
  let have = 0;
  while ((have = stored(database, sent.prefix)) < count) {
    if (Date.now() > deadline) throw new Error(`${have} of ${count} history messages stored within ${waitMs / 1000} s`);
    await sleep(100);
  }
  if (have !== count) throw new Error(`${have} history messages stored, expected ${count}`);
  return (performance.now() - started) / 1000;
}

const worldRun = new WorldRun(values.world);
const { home, world } = worldRun;
try {
  const app = await worldRun.startApplication(values.app);
  await linkByQR(world, app, worldRun.qrFile);
  const database = path.join(home, 'parlorix.db');

  await historySync(world, database, Math.min(500, messages), Math.min(5, chats));  // warm the path
  // The floor runs right before and right after the path, and the path is
  // set against their mean: a shared machine's load drifts over seconds.
  const floor = () =>
    JSON.parse(
      execFileSync(values.floor, ['--messages', String(messages), '--chats', String(chats), '--folder', home], { encoding: 'utf8' }),
    ).seconds;
  const floorBefore = floor();
  const service = servicePid(app.process.pid);
  const appBefore = cpuMs(app.process.pid);
  const serviceBefore = service ? cpuMs(service) : 0;
  const seconds = await historySync(world, database, messages, chats);
  const appCpu = cpuMs(app.process.pid) - appBefore;
  const serviceCpu = service ? cpuMs(service) - serviceBefore : NaN;

  const floorAfter = floor();
  const floorSeconds = (floorBefore + floorAfter) / 2;
  const ratio = seconds / floorSeconds;
  console.log(`history sync of ${messages} messages over ${chats} chats, through the service into the application's store:`);
  console.log(`  ${seconds.toFixed(2)} s, ${(messages / seconds).toFixed(0)} messages/s`);
  console.log(
    `  floor (the same rows into the lean table, in the service's batches): ${floorSeconds.toFixed(3)} s (${floorBefore.toFixed(3)} before, ${floorAfter.toFixed(3)} after), ${(messages / floorSeconds).toFixed(0)} messages/s`,
  );
  console.log(`  ratio ${ratio.toFixed(1)}${ratio < 1 ? ' FLOOR TOO WEAK' : ''}`);
  console.log(`  CPU per message: application ${((appCpu * 1000) / messages).toFixed(1)} µs, service ${((serviceCpu * 1000) / messages).toFixed(1)} µs`);
  await worldRun.end();
  process.exit(0);
} catch (error) {
  process.stderr.write(`FAIL: ${error?.stack ?? error}\n`);
  for (const report of worldRun.reports()) process.stderr.write(report + '\n');
  await worldRun.end();
  process.exit(1);
}
