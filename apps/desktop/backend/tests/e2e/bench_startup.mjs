// Start-up benchmark: from starting vextral_desktop to the first server rows painted, with 20,000
// servers in the offline cache and the list service down, median over several starts. Target:
// under 1.0 s. A second argument changes the list size (to compare with a short list).
//
// The clock starts when the program's process starts, as the kernel recorded it (to about 10 ms);
// the time from the session request to WebKitWebDriver, which includes the driver's own work
// before it starts the program, is printed beside it. The page reports the moment the first row's
// name is in the document and two animation frames have passed; a row already there when the
// script arrives is reported at that moment (never earlier than painted).
//
//   node bench_startup.mjs [starts] [servers]     (paths from the same VEXTRAL_E2E_* variables as the tests)
import fs from 'node:fs';
import path from 'node:path';
import { DemoWorld, Program, Xvfb, processesUnder, waitFor } from './harness.mjs';

const starts = Number(process.argv[2] ?? 7);
const servers = Number(process.argv[3] ?? 20000);
const rowName = '.grid__canvas .grid__row .c-name__text';

const rowsPainted = `
  const done = arguments[arguments.length - 1];
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => done(Date.now())));
  if (document.querySelector(${JSON.stringify(rowName)})) { painted(); return; }
  const observer = new MutationObserver(() => {
    if (document.querySelector(${JSON.stringify(rowName)})) { observer.disconnect(); painted(); }
  });
  observer.observe(document, { childList: true, subtree: true });`;

// Clock ticks of /proc/<pid>/stat's start time; 100 on every Linux this runs on.
const ticksPerSecond = 100;

// When the program's process started, in Date.now() time: its start in ticks since boot plus the
// moment of boot, taken from the uptime.
function processStart(program) {
  const [pid] = processesUnder(path.dirname(program.world.program)).filter(
    (candidate) => fs.readlinkSync(`/proc/${candidate}/exe`) === fs.realpathSync(program.world.program),
  );
  if (pid === undefined) {
    throw new Error('the program is not running');
  }
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptimeSeconds = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const bootedAt = Date.now() - uptimeSeconds * 1000;
  return Math.round(bootedAt + (startTicks * 1000) / ticksPerSecond);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : Math.round((sorted[middle - 1] + sorted[middle]) / 2);
}

const xvfb = await Xvfb.start();
const world = await DemoWorld.start({ servers, liveServers: false });
try {
  // One start with the list service up fills the offline cache; afterwards the service fails, so
  // every measured start shows the cache.
  const filling = await Program.start(world, xvfb);
  await waitFor('the cache to be written', async () => (await filling.session.findAll(rowName)).length > 0, {
    timeoutMs: 60000,
  });
  await filling.stop();
  await world.command('fail-refresh 1000000');

  const times = [];
  const requestTimes = [];
  for (let run = 1; run <= starts; run += 1) {
    const program = await Program.start(world, xvfb);
    try {
      const started = processStart(program);
      const painted = await program.session.executeAsync(rowsPainted, [], 60000);
      times.push(painted - started);
      requestTimes.push(painted - program.startedAt);
      console.log(`start ${run}: ${painted - started} ms (${painted - program.startedAt} ms from the session request)`);
    } finally {
      await program.stop();
    }
  }
  console.log(`median from the session request: ${median(requestTimes)} ms`);
  console.log(`median from process start to the first server rows painted over ${times.length} starts, ${servers} servers in the offline cache: ${median(times)} ms (target: under 1000 ms)`);
} finally {
  await world.stop();
  await xvfb.stop();
}
