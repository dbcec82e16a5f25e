// Page responsiveness benchmark in the real window: vextral_desktop on a demo world with a long
// server list and a large mod library, driven through WebKitWebDriver. For each thing the player
// does or the program receives, it reports the longest frame the page showed (the longest gap
// between two animation frames) while it happened, paired with the longest frame of an idle
// stretch of the same length taken just before it, in the same run:
//   - opening the Mods screen (every installed mod listed);
//   - a check of the installed mods ("Verify with Steam"), whose end sends `mods-updated`;
//   - going back to the server list from the Mods screen (the grid shown again with its rows);
//   - a new list arriving (`snapshot-updated`) while the server list is shown.
// Goal: no frame over 50 ms for any of them. A frame is counted from requestAnimationFrame's own
// timestamps, which the page's main thread delivers: any work that holds that thread shows as a
// gap. Prints each round and the medians.
// Each round also measures the floor under all of them: the frame that follows a change of the main
// area's background colour and nothing else (no script, style or layout work to speak of), which
// costs the window one repaint of the whole screen, as any switch of screens does. The return to the
// server list is judged against it: its busiest frame of the page's own thread beside the same
// round's busiest bare repaint, so a machine whose repaint alone costs a frame does not count as
// the page's work.
// Frames on a busy machine are also the other programs' time: so each figure comes with the
// processor time the page's own thread (the web process's main thread, which runs the page's
// script, style, layout and paint) spent in its busiest frame, read from /proc while the stretch
// runs, which other programs do not lengthen.
//
//   node bench_page.mjs [--rounds=N] [--servers=N] [--mods=N] [--list-only] [--return-only] [--return-work] [--trace]
//   (--list-only: the new list's stretch alone; --return-only: the return to the server list and the
//   floor alone; --return-work: each round also times the page's own script on the way back a few
//   times, a figure a busy machine disturbs far less than a frame; --trace: for the longest frames of each stretch,
//   the events around them, and a timeline with the moments the page's own thread ran late and
//   the page's own performance marks)
//   (paths from the same VEXTRAL_E2E_* variables as the tests)
import fs from 'node:fs';
import os from 'node:os';
import { performance } from 'node:perf_hooks';
import { DemoWorld, Program, Xvfb, processTree, sleep, waitFor } from './harness.mjs';

const options = Object.fromEntries(
  process.argv.slice(2).map((arg) => {
    const [key, value] = arg.replace(/^--/, '').split('=');
    return [key, value];
  }),
);
const rounds = Number(options.rounds ?? 3);
const trace = 'trace' in options;
// --list-only: the new list's stretch alone, a round in a few seconds.
const listOnly = 'list-only' in options;
// --return-only: the return to the server list and the floor, a round in a few seconds.
const returnOnly = 'return-only' in options;
// --return-work: the page's own script on the way back, timed in the page (see timedReturn).
const returnWork = 'return-work' in options;
const workReturns = 5;
const servers = Number(options.servers ?? 50000);
const mods = Number(options.mods ?? 2000);
const goalMs = 50;

// A frame recorder in the page: every animation frame notes its gap to the one before. `mark`
// starts a stretch; `stretch` answers the longest gap since the mark and the number of frames.
// Event arrivals are noted too, so a stretch can wait for the reaction it measures.
const installRecorder = `
  if (!window.__benchFrames) {
    const state = { busiest: 0, last: 0, since: 0, longest: 0, frames: 0, over: 0, longestAt: 0, events: {}, log: [], gaps: [], times: [] };
    const note = (what) => { state.log.push([performance.now(), what]); if (state.log.length > 4000) state.log.shift(); };
    const tick = (now) => {
      if (state.last > 0 && now >= state.since) {
        if (state.times.length === 0) state.times.push(state.last);
        if (state.times.length < 20000) state.times.push(now);
        const gap = now - state.last;
        state.frames += 1;
        if (gap > ${goalMs}) { state.over += 1; state.gaps.push([state.last, now]); }
        if (gap > state.longest) { state.longest = gap; state.longestAt = now - state.since; }
      }
      state.last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    // The page's own thread, apart from drawing: a timer every 10 ms that notes how late it ran.
    // A late timer is script, style or layout work of the page; a long frame without one is a
    // frame the window did not draw.
    let due = performance.now() + 10;
    const beat = () => {
      const now = performance.now();
      if (now >= state.since) state.busiest = Math.max(state.busiest, now - due + 10);
      // In the timeline a long frame with a late timer beside it is the page's work; one without is
      // the window's.
      if (now - due + 10 > ${goalMs} / 2) note('page busy ' + Math.round(now - due + 10) + ' ms');
      due = now + 10;
      setTimeout(beat, 10);
    };
    setTimeout(beat, 10);
    for (const name of ['mods-updated', 'snapshot-updated', 'snapshot-status', 'operation-status']) {
      window.__SKELVANE__.listen(name, () => { state.events[name] = (state.events[name] ?? 0) + 1; note('event ' + name); });
    }
    // Command answers are not noted: the bridge is frozen, so its invoke cannot be wrapped here.
    window.__benchFrames = state;
  }`;
const mark = `const s = window.__benchFrames; s.since = performance.now(); s.longest = 0; s.frames = 0; s.over = 0; s.longestAt = 0; s.gaps = []; s.busiest = 0; s.times = [];`;
// The stretch's figures, and for its longest gaps what arrived just before or during each.
const read = `const s = window.__benchFrames;
  const gaps = [...s.gaps].sort((a, b) => (b[1] - b[0]) - (a[1] - a[0])).slice(0, 3).map(([from, to]) => ({
    ms: Math.round(to - from),
    during: s.log.filter(([at]) => at >= from - 20 && at <= to).map(([, what]) => what).join(', '),
  }));
  const timeline = s.log.filter(([at]) => at >= s.since).map(([at, what]) => [Math.round(at - s.since), what]);
  // Marks the page set itself (performance.mark in a build measured by hand) join the timeline.
  for (const entry of performance.getEntriesByType('mark')) {
    if (entry.startTime >= s.since) timeline.push([Math.round(entry.startTime - s.since), 'mark ' + entry.name]);
  }
  for (const [from, to] of s.gaps) timeline.push([Math.round(from - s.since), 'frame of ' + Math.round(to - from) + ' ms']);
  timeline.sort((a, b) => a[0] - b[0]);
  return { busiest: s.busiest, longest: s.longest, frames: s.frames, over: s.over, at: s.longestAt, events: s.events, gaps, timeline, elapsed: performance.now() - s.since,
    origin: performance.timeOrigin, since: s.since, times: s.times };`;

// The processor time of the page's own thread: the web process's main thread's run time
// (/proc/<pid>/task/<pid>/schedstat, nanoseconds), sampled every few milliseconds with the wall
// clock the page's frame times share (the epoch in milliseconds).
class ThreadClock {
  constructor(pid) {
    this.file = `/proc/${pid}/task/${pid}/schedstat`;
    this.samples = [];
    this.timer = setInterval(() => this.sample(), 2);
  }

  sample() {
    try {
      const ns = Number(fs.readFileSync(this.file, 'utf8').split(' ')[0]);
      this.samples.push([performance.timeOrigin + performance.now(), ns / 1e6]);
      if (this.samples.length > 200000) this.samples.splice(0, 100000);
    } catch {
      // the process has ended
    }
  }

  // The thread's run time in milliseconds at the epoch time `at`, between the samples around it.
  at(time) {
    const samples = this.samples;
    let high = samples.findIndex(([when]) => when >= time);
    if (high < 0) high = samples.length - 1;
    const low = Math.max(0, high - 1);
    const [t0, v0] = samples[low];
    const [t1, v1] = samples[high];
    return t1 === t0 ? v1 : v0 + ((v1 - v0) * (time - t0)) / (t1 - t0);
  }

  // The run time the thread had in each frame of `stretch`: [the frame's start, its run time].
  frames({ origin, times }) {
    const frames = [];
    for (let i = 1; i < times.length; i += 1) {
      frames.push([times[i - 1], this.at(origin + times[i]) - this.at(origin + times[i - 1])]);
    }
    return frames;
  }

  stop() {
    clearInterval(this.timer);
  }
}

// The web process of the program: the one process below the driver named WebKitWebProcess.
function webProcessOf(program) {
  for (const pid of processTree(program.driverPid)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces')) return pid;
    } catch {
      // gone
    }
  }
  throw new Error('no web process found below the driver');
}

// The page's own work on the way back, before the frame that shows it: the page clicks the Servers
// entry itself and answers the time from the click until the page's script, its React commit and
// its microtasks have run (by then the style and layout are done too: the time a forced layout
// takes next is answered as well, about 0). Wall-clock time in the page, in whole milliseconds
// (the web view rounds its clock), over a few milliseconds: other programs rarely land inside it.
const timedReturn = `
  const done = arguments[arguments.length - 1];
  const entry = [...document.querySelectorAll('.nav__item')].find((item) => item.textContent.trim() === 'Servers');
  const start = performance.now();
  entry.click();
  // React commits a click's update before the click returns; what its effects start runs in the
  // microtasks queued meanwhile, ahead of these.
  queueMicrotask(() => queueMicrotask(() => queueMicrotask(() => {
    const script = performance.now() - start;
    document.body.offsetHeight;
    const left = performance.now() - start - script;
    requestAnimationFrame(() => requestAnimationFrame(() => done({ script, left })));
  })));`;

async function returnWorkOnce(session) {
  await openScreen(session, 'Mods');
  await waitFor('the Mods screen with its library', () => modsShown(session), { timeoutMs: 60000, intervalMs: 50 });
  await sleep(700);
  const work = await session.executeAsync(timedReturn, [], 30000);
  await waitFor('server rows', () => rowsShown(session), { timeoutMs: 60000, intervalMs: 50 });
  await sleep(500);
  return work;
}

async function stretch(session) {
  return session.execute(read);
}

async function idle(session, ms) {
  await session.execute(mark);
  await sleep(ms);
  return stretch(session);
}

async function navEntry(session, label) {
  return waitFor(`the navigation entry ${label}`, async () => {
    for (const entry of await session.findAll('.nav__item')) {
      if ((await entry.property('textContent')).trim() === label) return entry;
    }
    return null;
  });
}

async function openScreen(session, label) {
  await (await navEntry(session, label)).click();
}

async function buttonNamed(session, text) {
  return waitFor(`the button "${text}"`, async () => {
    for (const button of await session.findAll('button')) {
      if ((await button.property('textContent')).trim() === text) return button;
    }
    return null;
  });
}

async function eventCount(session, name) {
  return (await session.execute(`return window.__benchFrames.events[${JSON.stringify(name)}] ?? 0;`)) ?? 0;
}

// The Mods screen is shown with its library (before the first answer it shows a loading line).
async function modsShown(session) {
  return session.execute(`return document.querySelector('.mods-screen') !== null;`);
}

// The server list is shown with rows drawn (not placeholders) in view.
async function rowsShown(session) {
  return session.execute(
    `const grid = document.querySelector('.grid'); return grid !== null && grid.offsetParent !== null && ` +
      `document.querySelector('.grid__canvas .c-name__text') !== null;`,
  );
}

// A stretch and its idle partner with the page's thread's busiest frame of each, in processor time;
// the trace's timeline notes every frame that used more than half the goal.
function withProcessor(pair) {
  for (const part of [pair.busy, pair.idle]) {
    const frames = clock.frames(part);
    part.cpu = Math.max(0, ...frames.map(([, used]) => used));
    for (const [at, used] of frames) {
      if (used > goalMs / 2) part.timeline.push([Math.round(at - part.since), `frame used ${Math.round(used)} ms of processor`]);
    }
    part.timeline.sort((a, b) => a[0] - b[0]);
  }
  return pair;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const settleMs = 1500;
const results = { open: [], check: [], back: [], list: [], repaint: [], work: [] };

// The floor: each change of the main area's background colour is made at the start of a frame and
// the gap to the next frame is that repaint's frame. Answers the stretch's figures as `stretch`
// does, with the repaints' median frame.
const repaintCount = 12;
const bareRepaints = `
  const done = arguments[arguments.length - 1];
  const main = document.querySelector('.main');
  const gaps = [];
  const pairs = [];
  const step = () => requestAnimationFrame((start) => {
    main.style.backgroundColor = gaps.length % 2 ? '#161a17' : '#1c211d';
    requestAnimationFrame((end) => {
      gaps.push(end - start);
      pairs.push([start, end]);
      if (gaps.length < ${repaintCount}) { setTimeout(step, 120); return; }
      main.style.backgroundColor = '';
      const sorted = [...gaps].sort((a, b) => a - b);
      done({ longest: sorted.at(-1), median: sorted[sorted.length >> 1], over: gaps.filter((gap) => gap > ${goalMs}).length, frames: gaps.length,
        origin: performance.timeOrigin, pairs });
    });
  });
  step();`;

const xvfb = await Xvfb.start();
const world = await DemoWorld.start({ servers, liveServers: false, installedMods: mods });
let program;
let clock;
try {
  program = await Program.start(world, xvfb);
  clock = new ThreadClock(webProcessOf(program));
  const { session } = program;
  await waitFor(
    'the first server rows',
    async () => (await session.findAll('.grid__canvas .c-name__text')).length > 0,
    {
      timeoutMs: 120000,
      intervalMs: 250,
    },
  );
  await session.execute(installRecorder);
  await sleep(1000);

  for (let round = 1; round <= rounds; round += 1) {
    // Opening the Mods screen: from the click until the library is shown and has settled.
    // The driver finds what it clicks before the stretch starts: its search is one round trip per
    // element through both the window's and the page's threads, which no player's click costs.
    if (!listOnly && !returnOnly) {
      const modsEntry = await navEntry(session, 'Mods');
      const openIdle = await idle(session, 2500);
      await session.execute(mark);
      await modsEntry.click();
      await waitFor('the Mods screen with its library', () => modsShown(session), { timeoutMs: 60000, intervalMs: 50 });
      await sleep(settleMs);
      const opened = await stretch(session);
      results.open.push(withProcessor({ busy: opened, idle: openIdle }));

      // A check of the installed mods: from the click until its mods-updated has been handled.
      const verify = await buttonNamed(session, 'Verify with Steam');
      const checkIdle = await idle(session, 2500);
      const before = await eventCount(session, 'mods-updated');
      await session.execute(mark);
      await verify.click();
      await waitFor('mods-updated after the check', async () => (await eventCount(session, 'mods-updated')) > before, {
        timeoutMs: 120000,
        intervalMs: 50,
      });
      await sleep(settleMs);
      const checked = await stretch(session);
      // A check that ran sends mods-updated after its scan and again when it ends; one alone is a
      // check refused at its start (for example while a DayZ process runs on this machine).
      checked.ran = (await eventCount(session, 'mods-updated')) - before >= 2;
      results.check.push(withProcessor({ busy: checked, idle: checkIdle }));
    }

    // Back to the server list from the Mods screen: from the click until the grid shows its rows
    // again and the page has settled.
    if (!listOnly) {
      if (returnOnly) {
        await openScreen(session, 'Mods');
        await waitFor('the Mods screen with its library', () => modsShown(session), { timeoutMs: 60000, intervalMs: 50 });
        await sleep(settleMs);
      }
      const serversEntry = await navEntry(session, 'Servers');
      const backIdle = await idle(session, 2500);
      await session.execute(mark);
      await serversEntry.click();
      await waitFor('server rows', () => rowsShown(session), { timeoutMs: 60000, intervalMs: 50 });
      await sleep(settleMs);
      const back = await stretch(session);
      results.back.push(withProcessor({ busy: back, idle: backIdle }));
      if (returnWork) {
        const works = [];
        for (let i = 0; i < workReturns; i += 1) works.push(await returnWorkOnce(session));
        results.work.push(works);
      }
    } else {
      await openScreen(session, 'Servers');
      await waitFor('server rows', () => rowsShown(session), { timeoutMs: 60000 });
    }

    // The floor, on the server list as the new list below.
    await sleep(1000);
    const repainted = await session.executeAsync(bareRepaints, [], 30000);
    repainted.cpu = Math.max(
      ...repainted.pairs.map(([from, to]) => clock.at(repainted.origin + to) - clock.at(repainted.origin + from)),
    );
    results.repaint.push(repainted);

    // A new list while the server list is shown: the service publishes one and the back end
    // fetches it as its automatic refresh does (a call of refresh_servers of its own, not the
    // page's refresh button, whose toast is not the reaction measured here).
    if (!returnOnly) {
      await world.command('new-list');
      const listIdle = await idle(session, 2500);
      const listsBefore = await eventCount(session, 'snapshot-updated');
      await session.execute(mark);
      await session.execute(`window.__SKELVANE__.invoke('refresh_servers', {}).catch(() => {});`);
      await waitFor('snapshot-updated', async () => (await eventCount(session, 'snapshot-updated')) > listsBefore, {
        timeoutMs: 120000,
        intervalMs: 50,
      });
      await sleep(settleMs);
      const arrived = await stretch(session);
      results.list.push(withProcessor({ busy: arrived, idle: listIdle }));
    }

    const line = (label, { busy, idle: quiet }) =>
      `  ${label.padEnd(28)} longest frame ${busy.longest.toFixed(1)} ms at +${Math.round(busy.at)} ms, ` +
      `${busy.over} of ${busy.frames} frames over ${goalMs} ms, page busy at most ${busy.busiest.toFixed(0)} ms, ` +
      `busiest frame ${busy.cpu.toFixed(1)} ms of processor | ` +
      `idle: ${quiet.longest.toFixed(1)} ms, ${quiet.over} of ${quiet.frames} over ${goalMs} ms, ` +
      `page busy at most ${quiet.busiest.toFixed(0)} ms, busiest frame ${quiet.cpu.toFixed(1)} ms of processor`;
    console.log(`round ${round}:`);
    if (!listOnly && !returnOnly) {
      console.log(line('open the Mods screen', results.open.at(-1)));
      console.log(
        line('check of the installed mods', results.check.at(-1)) +
          (results.check.at(-1).busy.ran ? '' : ' (the check was refused at its start: not counted)'),
      );
    }
    const floor = results.repaint.at(-1);
    if (!listOnly) {
      const back = results.back.at(-1);
      console.log(
        line('back to the server list', back) +
          ` | against the floor: ${(back.busy.cpu - floor.cpu).toFixed(1)} ms of processor above its busiest repaint`,
      );
      if (returnWork) {
        const works = results.work.at(-1);
        console.log(
          `  ${'the way back, page script'.padEnd(28)} ${works.map((w) => w.script.toFixed(0)).join(', ')} ms ` +
            `from the click to the end of the page's script (a forced layout after it: ` +
            `${works.map((w) => w.left.toFixed(0)).join(', ')} ms)`,
        );
      }
    }
    if (!returnOnly) console.log(line('a new list arriving', results.list.at(-1)));
    console.log(
      `  ${'the floor: bare repaints'.padEnd(28)} longest frame ${floor.longest.toFixed(1)} ms, median ` +
        `${floor.median.toFixed(1)} ms, ${floor.over} of ${floor.frames} over ${goalMs} ms, ` +
        `busiest repaint ${floor.cpu.toFixed(1)} ms of processor`,
    );
    if (trace) {
      const last = results.list.at(-1) ?? results.back.at(-1);
      console.log('    events so far: ' + JSON.stringify(last.busy.events));
      for (const [key, label] of [
        ['open', 'open'],
        ['check', 'check'],
        ['back', 'back to the list'],
        ['list', 'new list'],
      ]) {
        if (results[key].length === 0) continue;
        for (const gap of results[key].at(-1).busy.gaps)
          console.log(`    ${label}: ${gap.ms} ms after: ${gap.during || '-'}`);
        const timeline = results[key].at(-1).busy.timeline.map(([at, what]) => `+${at} ${what}`);
        console.log(`    ${label} timeline: ${timeline.join(', ')}`);
      }
    }
  }

  console.log(
    `\n${rounds} rounds, ${servers} servers, ${mods} installed mods, load ${os
      .loadavg()
      .map((load) => load.toFixed(2))
      .join(' ')}`,
  );
  for (const [key, label] of [
    ['open', 'open the Mods screen'],
    ['check', 'check of the installed mods'],
    ['back', 'back to the server list'],
    ['list', 'a new list arriving'],
  ]) {
    const counted = results[key].filter((r) => r.busy.ran !== false);
    if (counted.length === 0) {
      console.log(`${label}: no round counted`);
      continue;
    }
    const busy = counted.map((r) => r.busy.longest);
    const quiet = counted.map((r) => r.idle.longest);
    console.log(
      `${label}: longest frame median ${median(busy).toFixed(1)} ms, worst ${Math.max(...busy).toFixed(1)} ms ` +
        `(idle median ${median(quiet).toFixed(1)} ms; goal: no frame over ${goalMs} ms); ` +
        `frames over ${goalMs} ms, median ${median(counted.map((r) => r.busy.over))} ` +
        `(idle ${median(counted.map((r) => r.idle.over))}); page busy at most, median ` +
        `${median(counted.map((r) => r.busy.busiest)).toFixed(0)} ms (idle ${median(counted.map((r) => r.idle.busiest)).toFixed(0)} ms); ` +
        `the page's thread in its busiest frame, median ${median(counted.map((r) => r.busy.cpu)).toFixed(1)} ms, ` +
        `worst ${Math.max(...counted.map((r) => r.busy.cpu)).toFixed(1)} ms of processor ` +
        `(idle ${median(counted.map((r) => r.idle.cpu)).toFixed(1)} ms)`,
    );
  }
  // The return judged round by round against that round's floor: the page's own work is what its
  // busiest frame spent above the busiest bare repaint of the same round.
  if (results.back.length > 0) {
    const above = results.back.map((r, i) => r.busy.cpu - results.repaint[i].cpu);
    console.log(
      `back to the server list against the same round's floor (busiest frame of the page's thread minus the ` +
        `busiest bare repaint, ms of processor): ${above.map((ms) => ms.toFixed(1)).join(', ')}; ` +
        `rounds above the floor: ${above.filter((ms) => ms > 0).length} of ${above.length} (goal: none)`,
    );
  }
  if (results.work.length > 0) {
    const all = results.work.flat();
    console.log(
      `the way back, the page's own script before its frame (${all.length} returns, ${workReturns} a round): median ` +
        `${median(all.map((w) => w.script)).toFixed(1)} ms, worst ${Math.max(...all.map((w) => w.script)).toFixed(0)} ms; ` +
        `a forced layout after it, median ${median(all.map((w) => w.left)).toFixed(1)} ms`,
    );
  }
  const floors = results.repaint;
  console.log(
    `the floor, ${repaintCount} bare repaints of the whole screen a round: longest frame median ` +
      `${median(floors.map((f) => f.longest)).toFixed(1)} ms, worst ${Math.max(...floors.map((f) => f.longest)).toFixed(1)} ms; ` +
      `a repaint's frame, median of the rounds' medians ${median(floors.map((f) => f.median)).toFixed(1)} ms; ` +
      `the page's thread in the busiest repaint, median ${median(floors.map((f) => f.cpu)).toFixed(1)} ms of processor`,
  );
} finally {
  clock?.stop();
  await program?.stop();
  await world.stop();
  await xvfb.stop();
}
