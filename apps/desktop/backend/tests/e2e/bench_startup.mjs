// Start-up benchmark: from starting vextral_desktop to the first server rows painted, with 20,000
// servers in the offline cache and the list service down, median over several starts. Target:
// under 1.0 s. A second argument changes the list size (to compare with a short list).
//
// The clock starts when the session request goes to WebKitWebDriver, which then starts the
// program, so the figure includes the driver's own start of the process. The page reports the
// moment the first row's name is in the document and two animation frames have passed; a row
// already there when the script arrives is reported at that moment (never earlier than painted).
//
//   node bench_startup.mjs [starts] [servers]     (paths from the same VEXTRAL_E2E_* variables as the tests)
import { DemoWorld, Program, Xvfb, waitFor } from './harness.mjs';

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
  for (let run = 1; run <= starts; run += 1) {
    const program = await Program.start(world, xvfb);
    try {
      const painted = await program.session.executeAsync(rowsPainted, [], 60000);
      const ms = painted - program.startedAt;
      times.push(ms);
      console.log(`start ${run}: ${ms} ms`);
    } finally {
      await program.stop();
    }
  }
  times.sort((a, b) => a - b);
  const middle = Math.floor(times.length / 2);
  const median = times.length % 2 ? times[middle] : Math.round((times[middle - 1] + times[middle]) / 2);
  console.log(`median from process start to the first server rows painted over ${times.length} starts, ${servers} servers in the offline cache: ${median} ms (target: under 1000 ms)`);
} finally {
  await world.stop();
  await xvfb.stop();
}
