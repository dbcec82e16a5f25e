// Start-up and memory benchmark: vextral_desktop with 20,000 servers in the offline cache (the list
// service down) against the bare WebKitGTK browser (MiniBrowser) opening a minimal local page of
// two rows, both started through the same Xvfb and WebKitWebDriver path, in alternating runs:
// program, browser, program, browser, ... Each run is timed from its process's start, as the kernel
// recorded it (to about 10 ms), to its first rows painted, and at that moment the summed PSS of its
// UI process and every process below it (the WebKit web and network processes) is read from
// /proc/<pid>/smaps_rollup. Prints each pair, the medians, and the ratio's median and range.
// Goals: at most 1.2x the browser's time and 1.3x its memory; the program's own time is also held
// to its older target of under 1.0 s.
//
// "First rows painted" is one rule for both: the first row's name is in the document and two
// animation frames have passed. The program's page is watched from the driver's script (a row
// already there when the script arrives is reported at that moment, never earlier than painted,
// and the run is marked "late"); the bare page records the moment itself, since it is painted
// before any driver script can reach it.
//
//   node bench_startup.mjs [--pairs=N] [--servers=N] [--report=time,memory]
//   (paths from the same VEXTRAL_E2E_* variables as the tests, plus VEXTRAL_BENCH_BROWSER: MiniBrowser)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  DemoWorld,
  Program,
  Xvfb,
  childrenOf,
  endProcess,
  processTree,
  required,
  startDriver,
  waitFor,
} from './harness.mjs';
import { Session } from './webdriver.mjs';

const options = Object.fromEntries(
  process.argv.slice(2).map((arg) => {
    const [key, value] = arg.replace(/^--/, '').split('=');
    return [key, value];
  }),
);
const pairs = Number(options.pairs ?? 7);
const servers = Number(options.servers ?? 20000);
const report = new Set((options.report ?? 'time,memory').split(','));
const browserBinary = fs.realpathSync(required('VEXTRAL_BENCH_BROWSER'));
const rowName = '.grid__canvas .grid__row .c-name__text';

const rowsPainted = `
  const done = arguments[arguments.length - 1];
  if (document.documentElement.hasAttribute('data-records-paint')) {
    const read = () => (window.__rowsPainted ? done({ at: window.__rowsPainted, page: window.__rowsPaintedPage, late: false }) : requestAnimationFrame(read));
    read();
    return;
  }
  const painted = (late) => requestAnimationFrame(() => requestAnimationFrame(() => done({ at: Date.now(), page: Math.round(performance.now()), late })));
  if (document.querySelector(${JSON.stringify(rowName)})) { painted(true); return; }
  const observer = new MutationObserver(() => {
    if (document.querySelector(${JSON.stringify(rowName)})) { observer.disconnect(); painted(false); }
  });
  observer.observe(document, { childList: true, subtree: true });`;

// The same two rows the program's grid shows first, and the same rule for "painted", recorded by
// the page itself.
const barePage = `<!doctype html>
<html lang="en" data-records-paint><head><meta charset="UTF-8"><title>Two rows</title></head>
<body><div class="grid__canvas">
<div class="grid__row"><span class="c-name__text">Server one</span></div>
<div class="grid__row"><span class="c-name__text">Server two</span></div>
</div>
<script>requestAnimationFrame(() => requestAnimationFrame(() => { window.__rowsPainted = Date.now(); window.__rowsPaintedPage = Math.round(performance.now()); }));</script>
</body></html>
`;

// Clock ticks of /proc/<pid>/stat's start time; 100 on every Linux this runs on.
const ticksPerSecond = 100;

// When process `pid` started, in Date.now() time: its start in ticks since boot plus the moment of
// boot, taken from the uptime.
function processStart(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptimeSeconds = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const bootedAt = Date.now() - uptimeSeconds * 1000;
  return Math.round(bootedAt + (startTicks * 1000) / ticksPerSecond);
}

// The driver's one child that runs `binary`: the program or the browser it started.
function startedBy(driverPid, binary) {
  const [pid] = childrenOf(driverPid).filter((candidate) => {
    try {
      return fs.realpathSync(`/proc/${candidate}/exe`) === binary;
    } catch {
      return false;
    }
  });
  if (pid === undefined) {
    throw new Error(`${path.basename(binary)} is not running under the driver`);
  }
  return pid;
}

// PSS in MB of `pid` and every process below it, by executable name, with the CPU time (user and
// system, ms) each has used so far: where the time went when the wall-clock figures are noisy.
function treeMemory(pid) {
  const parts = [];
  for (const member of processTree(pid)) {
    try {
      const rollup = fs.readFileSync(`/proc/${member}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      const stat = fs.readFileSync(`/proc/${member}/stat`, 'utf8');
      // utime and stime, counted from the field after the command name (which may hold blanks).
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cpuMs = ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond;
      parts.push({ name: path.basename(fs.readlinkSync(`/proc/${member}/exe`)), mb: kb / 1024, cpuMs });
    } catch {
      // ended, or a kernel thread without memory
    }
  }
  return { total: parts.reduce((sum, part) => sum + part.mb, 0), parts };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function ratioLine(ratios) {
  return `${median(ratios).toFixed(2)} (${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)})`;
}

// One run of the bare browser through its own driver, as Program does for the program.
class BareBrowser {
  static async start(world, xvfb, pageUrl) {
    const browser = new BareBrowser();
    try {
      const driver = await startDriver(world, xvfb);
      browser.driverPid = driver.pid;
      browser.startedAt = Date.now();
      browser.session = await Session.start(driver.base, browserBinary, ['--automation', pageUrl]);
      // MiniBrowser opens the page given on its command line in a window of its own, from its
      // start as the program opens its page, and gives the session a second, blank window. That
      // one is closed so that its web process is not counted, and the session moves to the page.
      const blank = await browser.session.call('GET', '/window');
      const page = await waitFor('the page window', async () =>
        (await browser.session.call('GET', '/window/handles')).find((handle) => handle !== blank),
      );
      await browser.session.call('DELETE', '/window');
      await browser.session.call('POST', '/window', { handle: page });
    } catch (error) {
      await browser.stop();
      throw error;
    }
    return browser;
  }

  pid() {
    return startedBy(this.driverPid, browserBinary);
  }

  // Waits for the closed blank window's web process to end.
  async settle() {
    const webProcesses = () =>
      processTree(this.pid()).filter((pid) => {
        try {
          return path.basename(fs.readlinkSync(`/proc/${pid}/exe`)) === 'WebKitWebProcess';
        } catch {
          return false;
        }
      }).length;
    await waitFor('the blank window\'s web process to end', () => webProcesses() <= 1, { timeoutMs: 5000, intervalMs: 20 });
  }

  async stop() {
    const browsers = this.driverPid ? childrenOf(this.driverPid) : [];
    if (this.session) {
      await this.session.end().catch(() => {});
      this.session = null;
    }
    for (const pid of browsers) {
      await endProcess(pid);
    }
    await endProcess(this.driverPid);
  }
}

// Times one start and reads its memory at the painted moment.
async function measure(run, pid) {
  const started = processStart(pid);
  const painted = await run.session.executeAsync(rowsPainted, [], 60000);
  await run.settle?.();
  const memory = treeMemory(pid);
  return { ms: painted.at - started, page: painted.page, fromRequest: painted.at - run.startedAt, late: painted.late, memory };
}

// The median of one figure per executable name over `runs`.
function perProcess(runs, figure, digits) {
  const names = [...new Set(runs.flatMap((run) => run.memory.parts.map((part) => part.name)))];
  return names
    .map((name) => {
      const sums = runs.map((run) =>
        run.memory.parts.filter((part) => part.name === name).reduce((sum, part) => sum + figure(part), 0),
      );
      return `${name} ${median(sums).toFixed(digits)}`;
    })
    .join(', ');
}

function describeMemory(memory) {
  const parts = memory.parts.map((part) => `${part.name} ${part.mb.toFixed(1)}`).join(', ');
  return `${memory.total.toFixed(1)} MB (${parts})`;
}

function describeCpu(memory) {
  return memory.parts.map((part) => `${part.name} ${part.cpuMs}`).join(', ');
}

const xvfb = await Xvfb.start();
const world = await DemoWorld.start({ servers, liveServers: false });
const pageDir = fs.mkdtempSync(path.join(os.tmpdir(), 'skelvane-bare-page-'));
const pageUrl = `file://${path.join(pageDir, 'two-rows.html')}`;
fs.writeFileSync(path.join(pageDir, 'two-rows.html'), barePage);
try {
  // One start with the list service up fills the offline cache; afterwards the service fails, so
  // every measured start shows the cache.
  const filling = await Program.start(world, xvfb);
  await waitFor('the cache to be written', async () => (await filling.session.findAll(rowName)).length > 0, {
    timeoutMs: 60000,
  });
  await filling.stop();
  await world.command('fail-refresh 1000000');
  // One untimed start of the browser, so that neither side pays for a cold disk cache.
  await (await BareBrowser.start(world, xvfb, pageUrl)).stop();

  const programRuns = [];
  const browserRuns = [];
  for (let pair = 1; pair <= pairs; pair += 1) {
    const program = await Program.start(world, xvfb);
    try {
      programRuns.push(await measure(program, startedBy(program.driverPid, fs.realpathSync(world.program))));
    } finally {
      await program.stop();
    }
    const browser = await BareBrowser.start(world, xvfb, pageUrl);
    try {
      browserRuns.push(await measure(browser, browser.pid()));
    } finally {
      await browser.stop();
    }
    const ours = programRuns.at(-1);
    const theirs = browserRuns.at(-1);
    const lines = [`pair ${pair}:`];
    if (report.has('time')) {
      lines.push(
        `  time   program ${ours.ms} ms${ours.late ? ' (late: rows were there before the watch)' : ''}, ` +
          `browser ${theirs.ms} ms, ratio ${(ours.ms / theirs.ms).toFixed(2)}`,
      );
      lines.push(`  page   program ${ours.page} ms, browser ${theirs.page} ms`);
      lines.push(`  cpu ms program ${describeCpu(ours.memory)}; browser ${describeCpu(theirs.memory)}`);
    }
    if (report.has('memory')) {
      lines.push(`  memory program ${describeMemory(ours.memory)}`);
      lines.push(`         browser ${describeMemory(theirs.memory)}, ratio ${(ours.memory.total / theirs.memory.total).toFixed(2)}`);
    }
    console.log(lines.join('\n'));
  }

  console.log(`\n${pairs} alternating pairs, ${servers} servers in the program's offline cache, load ${os.loadavg().map((load) => load.toFixed(2)).join(' ')}`);
  if (report.has('time')) {
    const ratios = programRuns.map((run, index) => run.ms / browserRuns[index].ms);
    console.log(`start to first rows painted: program median ${median(programRuns.map((run) => run.ms))} ms, bare browser median ${median(browserRuns.map((run) => run.ms))} ms`);
    console.log(`  ratio median (min-max): ${ratioLine(ratios)} (goal: at most 1.2)`);
    console.log(`  from navigation to first rows painted, median: program ${median(programRuns.map((run) => run.page))} ms, bare browser ${median(browserRuns.map((run) => run.page))} ms`);
    console.log(`  program from the session request: median ${median(programRuns.map((run) => run.fromRequest))} ms`);
    console.log(`  program from process start: median ${median(programRuns.map((run) => run.ms))} ms (target: under 1000 ms)`);
    for (const [who, runs] of [['program', programRuns], ['browser', browserRuns]]) {
      console.log(`  ${who} CPU time used by then, median ms per process: ${perProcess(runs, (part) => part.cpuMs, 0)}`);
    }
  }
  if (report.has('memory')) {
    const ratios = programRuns.map((run, index) => run.memory.total / browserRuns[index].memory.total);
    console.log(`PSS at first rows painted: program median ${median(programRuns.map((run) => run.memory.total)).toFixed(1)} MB, bare browser median ${median(browserRuns.map((run) => run.memory.total)).toFixed(1)} MB`);
    console.log(`  ratio median (min-max): ${ratioLine(ratios)} (goal: at most 1.3)`);
    for (const [who, runs] of [['program', programRuns], ['browser', browserRuns]]) {
      console.log(`  ${who} per process, median MB: ${perProcess(runs, (part) => part.mb, 1)}`);
    }
  }
} finally {
  fs.rmSync(pageDir, { recursive: true, force: true });
  await world.stop();
  await xvfb.stop();
}
