// The server grid with 20,000 servers in Chromium: the longest main-thread task while paging from
// the top to the bottom with PageDown and with End, the time from the last key of a text search
// to the updated rows, and the longest task while a new list arrives (scrolled into the list and
// with a server open). Prints the figures and writes them to test-results/bench-grid.json; the
// targets (no task over 50 ms while paging, rows within 250 ms of the last key) are read from the
// output, not checked, so a slow machine never fails a build.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, openWatched, type Browser } from '../tests/browser/chromium';
import { dist, results } from '../tests/browser/harness';
import { installServerListBridge, type ServerListBridge } from '../tests/browser/serverListBridge';
import { serveStatic, type StaticServer } from '../tests/browser/server';

// VEXTRAL_BENCH_GRID_SERVERS shrinks the list for the test scripts' single run (bench:grid:smoke),
// which only shows that the benchmark still works.
const serverCount = listSize(process.env.VEXTRAL_BENCH_GRID_SERVERS, 20_000);
const searchText = 'trader';

function listSize(text: string | undefined, fallback: number): number {
  if (text === undefined) return fallback;
  const size = Number(text);
  if (!Number.isInteger(size) || size < 1) throw new Error(`VEXTRAL_BENCH_GRID_SERVERS is not a server count: ${text}`);
  return size;
}

let server: StaticServer;
let list: ServerListBridge;
let browser: Browser;
const figures: Record<string, number> = {};

beforeAll(async () => {
  await mkdir(results, { recursive: true });
  server = await serveStatic(dist);
  browser = await launchBrowser();
});

afterAll(async () => {
  await writeFile(join(results, 'bench-grid.json'), `${JSON.stringify({ serverCount, ...figures }, null, 2)}\n`);
  console.log(`grid benchmark, ${serverCount} servers:`);
  for (const [name, value] of Object.entries(figures)) console.log(`  ${name}: ${value.toFixed(1)}`);
  await browser?.close();
  await server?.close();
});

interface Probe {
  longTasks: { start: number; duration: number }[];
  lastKeyAt: number;
}

async function openGrid(): Promise<Page> {
  // Each case starts from the default filters, in a browser context of its own.
  const watched = await openWatched(await browser.newContext(), async (page) => {
    list = await installServerListBridge(page, { count: serverCount });
    await page.addInitScript(() => {
      const probe: Probe = { longTasks: [], lastKeyAt: 0 };
      (window as unknown as { __probe: Probe }).__probe = probe;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries())
          probe.longTasks.push({ start: entry.startTime, duration: entry.duration });
      }).observe({ type: 'longtask', buffered: true });
      document.addEventListener('keydown', () => (probe.lastKeyAt = performance.now()), true);
    });
  });
  await watched.page.goto(`${server.origin}/`);
  await watched.page.waitForSelector('#srow-0 .c-name__text');
  await watched.page.waitForTimeout(500);
  return watched.page;
}

// Tasks of 50 ms or more that started after `since`.
const longTasksSince = (page: Page, since: number) =>
  page.evaluate(
    (t) => (window as unknown as { __probe: Probe }).__probe.longTasks.filter((task) => task.start >= t).length,
    since,
  );

// The longest task that started after `since`, in milliseconds (0 when none reached 50 ms).
const longestSince = (page: Page, since: number) =>
  page.evaluate(
    (t) =>
      Math.max(
        0,
        ...(window as unknown as { __probe: Probe }).__probe.longTasks
          .filter((task) => task.start >= t)
          .map((task) => task.duration),
      ),
    since,
  );

const now = (page: Page) => page.evaluate(() => performance.now());
const active = (page: Page) => page.getAttribute('.grid', 'aria-activedescendant');

it('pages from the top to the bottom with PageDown', async () => {
  const page = await openGrid();
  await page.focus('.grid');
  const start = await now(page);
  let presses = 0;
  while ((await active(page)) !== `srow-${serverCount - 1}`) {
    await page.keyboard.press('PageDown');
    presses += 1;
  }
  await page.waitForSelector(`#srow-${serverCount - 1} .c-name__text`);
  figures['pageDown.presses'] = presses;
  figures['pageDown.seconds'] = ((await now(page)) - start) / 1000;
  figures['pageDown.longestTaskMs'] = await longestSince(page, start);
  figures['pageDown.tasksOver50Ms'] = await longTasksSince(page, start);
});

it('jumps to the bottom with End', async () => {
  const page = await openGrid();
  await page.focus('.grid');
  const start = await now(page);
  await page.keyboard.press('End');
  await page.waitForSelector(`#srow-${serverCount - 1} .c-name__text`);
  figures['end.msToLastRow'] = (await now(page)) - start;
  await page.waitForTimeout(300);
  figures['end.longestTaskMs'] = await longestSince(page, start);
});

it('updates the rows after a text search', async () => {
  const page = await openGrid();
  const expected = Math.ceil(serverCount / 11) + 1;
  await page.click('.search__input');
  await page.evaluate((rowCount) => {
    const probe = (window as unknown as { __probe: Probe & { updatedAt?: number } }).__probe;
    const grid = document.querySelector('.grid') as HTMLElement;
    const observer = new MutationObserver(() => {
      const first = document.querySelector('#srow-0 .c-name__text')?.textContent ?? '';
      if (grid.getAttribute('aria-rowcount') === String(rowCount) && first.toLowerCase().includes('trader')) {
        probe.updatedAt = performance.now();
        observer.disconnect();
      }
    });
    observer.observe(grid, { subtree: true, childList: true, characterData: true, attributes: true });
  }, expected);
  const start = await now(page);
  await page.keyboard.type(searchText, { delay: 60 });
  await page.waitForFunction(
    () => (window as unknown as { __probe: { updatedAt?: number } }).__probe.updatedAt !== undefined,
  );
  figures['search.msFromLastKeyToRows'] = await page.evaluate(() => {
    const probe = (window as unknown as { __probe: Probe & { updatedAt: number } }).__probe;
    return probe.updatedAt - probe.lastKeyAt;
  });
  figures['search.longestTaskMs'] = await longestSince(page, start);
});

it('takes a new list while scrolled into the list with a server open', async () => {
  const page = await openGrid();
  const middle = Math.floor(serverCount / 2);
  await page.$eval('.grid__body', (body, top) => body.scrollTo(0, top), middle * 40);
  await page.waitForSelector(`#srow-${middle} .c-name__text`);
  await page.click(`#srow-${middle + 2}`);
  await page.waitForSelector('.drawer');
  await page.waitForTimeout(500);
  const longest: number[] = [];
  for (let round = 1; round <= 5; round += 1) {
    const before = await page.textContent(`#srow-${middle} .pmeter__n`);
    const start = await now(page);
    await list.publishNewList(7);
    await page.waitForFunction(([row, old]) => document.querySelector(`#srow-${row} .pmeter__n`)?.textContent !== old, [
      middle,
      before,
    ] as const);
    await page.waitForTimeout(500);
    longest.push(await longestSince(page, start));
  }
  figures['newList.longestTaskMs'] = Math.max(...longest);
  figures['newList.medianLongestTaskMs'] = [...longest].sort((a, b) => a - b)[2] as number;
});
