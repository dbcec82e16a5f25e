// The server grid in Chromium over a generated list of 3,000 servers: pages asked for by the
// rendered range only, keyboard paging sized from the real body height, End, the active
// descendant, the star, placeholders and the row height of each skin.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, openWatched, type Browser, type Watched } from './chromium';
import { dist, expectClean } from './harness';
import { freshRowsPerFrame } from '../../src/screens/servers/ServerGrid';
import { settled } from './pageTime';
import { installServerListBridge, type ServerListBridge } from './serverListBridge';
import { serveStatic, type StaticServer } from './server';

let server: StaticServer;
let browser: Browser;
const open: Watched[] = [];

beforeAll(async () => {
  server = await serveStatic(dist);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});
afterEach(async () => {
  for (const watched of open.splice(0)) await watched.page.context().close();
});

async function openList(count: number, query = '', prefs?: object): Promise<Watched & { list: ServerListBridge }> {
  let list!: ServerListBridge;
  const watched = await openWatched(await browser.newContext(), async (page) => {
    await page.addInitScript((stored) => {
      if (stored) localStorage.setItem('vextral-ui', JSON.stringify({ state: stored, version: 1 }));
      else localStorage.removeItem('vextral-ui');
    }, prefs ?? null);
    list = await installServerListBridge(page, { count });
  });
  open.push(watched);
  await watched.page.goto(`${server.origin}/${query}`);
  await watched.page.waitForSelector('#srow-0 .c-name__text');
  return { ...watched, list };
}

const active = (page: Page) => page.getAttribute('.grid', 'aria-activedescendant');

async function renderedRange(page: Page): Promise<[number, number]> {
  return page.$$eval('.grid__canvas > .grid__row', (rows) => {
    const indexes = rows.map((row) => Number(row.id.replace('srow-', '')));
    return [Math.min(...indexes), Math.max(...indexes)] as [number, number];
  });
}

describe('server grid', () => {
  // The rows in view take a new list first and the rows rendered beyond it a frame later: once
  // settled, no rendered row, in view or not, still shows the list before.
  it('shows a new list in every rendered row, in view and beyond it', async () => {
    const { page, list, ...watched } = await openList(3000);
    const shown = () =>
      page.$$eval('.grid__canvas > .grid__row', (rows) => {
        const servers = (window as unknown as { __list: { rows: { name: string; players: number }[] } }).__list.rows;
        const players = new Map(servers.map((server) => [server.name, server.players]));
        return rows.map((row) => ({
          index: Number(row.id.replace('srow-', '')),
          stale:
            players.get(row.querySelector('.c-name__text')?.textContent ?? '') !==
            Number(row.querySelector('.pmeter__n')?.textContent),
        }));
      });
    const before = await shown();
    const bodyHeight = await page.$eval('.grid__body', (body) => body.clientHeight);
    // Rows are rendered beyond the view, so the deferred ones are really there.
    expect(Math.max(...before.map((row) => row.index))).toBeGreaterThan(Math.ceil(bodyHeight / 40));
    expect(before.filter((row) => row.stale)).toEqual([]);
    await list.publishNewList(7);
    await expect.poll(async () => (await shown()).filter((row) => row.stale)).toEqual([]);
    expect(await list.pageOffsets()).toEqual([0, 0]);
    expectClean({ page, ...watched });
  });

  // A new list that changes every rendered row is drawn a few rows a frame, the rows in view first
  // from the top: all of them in one frame held the window's frame for 60 ms and more at 50,000
  // servers.
  it('draws a new list a few rows a frame, the rows in view first', async () => {
    const { page, list, ...watched } = await openList(3000);
    const inView = await page.evaluate(() => {
      const body = (document.querySelector('.grid__body') as HTMLElement).getBoundingClientRect();
      return [...document.querySelectorAll('.grid__canvas > .grid__row')]
        .filter((row) => {
          const box = row.getBoundingClientRect();
          return box.bottom > body.top && box.top < body.bottom;
        })
        .map((row) => row.id);
    });
    // The rows each frame changed: a frame's list starts at its animation frame callback.
    await page.evaluate(() => {
      const frames: string[][] = [[]];
      const tick = () => {
        frames.push([]);
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      new MutationObserver((records) => {
        const frame = frames[frames.length - 1] as string[];
        for (const record of records) {
          const node = record.target;
          const row = (node instanceof Element ? node : node.parentElement)?.closest('.grid__canvas > .grid__row');
          if (row && !frame.includes(row.id)) frame.push(row.id);
        }
      }).observe(document.querySelector('.grid__canvas') as HTMLElement, {
        subtree: true,
        childList: true,
        attributes: true,
        characterData: true,
      });
      (window as unknown as { rowFrames: string[][] }).rowFrames = frames;
    });
    const stale = () =>
      page.$$eval('.grid__canvas > .grid__row', (rows) => {
        const servers = (window as unknown as { __list: { rows: { name: string; players: number }[] } }).__list.rows;
        const players = new Map(servers.map((server) => [server.name, server.players]));
        return rows
          .filter(
            (row) =>
              players.get(row.querySelector('.c-name__text')?.textContent ?? '') !==
              Number(row.querySelector('.pmeter__n')?.textContent),
          )
          .map((row) => row.id);
      });
    await list.publishNewList(7);
    await expect.poll(stale).toEqual([]);
    const frames = (await page.evaluate(() => (window as unknown as { rowFrames: string[][] }).rowFrames)).filter(
      (frame) => frame.length > 0,
    );
    const order = frames.flat();
    expect(order.length).toBeGreaterThan(inView.length);
    expect(Math.max(...frames.map((frame) => frame.length))).toBeLessThanOrEqual(freshRowsPerFrame);
    // The first rows drawn are those in view, from the top.
    expect(order.slice(0, inView.length).map((id) => Number(id.slice(5)))).toEqual(
      inView.map((id) => Number(id.slice(5))).sort((a, b) => a - b),
    );
    expectClean({ page, ...watched });
  });

  // The live region speaks the row the player moves to; a new list putting another server under
  // the active row says nothing.
  it('announces the row moved to, and not a new list under it', async () => {
    const { page, list, ...watched } = await openList(3000);
    const spoken = () => page.textContent('.grid__live');
    await page.focus('.grid');
    await page.keyboard.press('ArrowDown');
    const first = await page.textContent('#srow-1 .c-name__text');
    await expect.poll(spoken).toBe(`${first}, ${await page.textContent('#srow-1 .pmeter__n')} of 100 players`);
    const before = await spoken();
    await page.evaluate(() => {
      const rows = (window as unknown as { __list: { rows: unknown[] } }).__list.rows;
      rows.push(...rows.splice(0, 7));
    });
    await list.publishNewList(7);
    await expect.poll(() => page.textContent('#srow-1 .c-name__text')).not.toBe(first);
    expect(await spoken()).toBe(before);
    await page.keyboard.press('ArrowDown');
    const second = await page.textContent('#srow-2 .c-name__text');
    await expect.poll(spoken).toBe(`${second}, ${await page.textContent('#srow-2 .pmeter__n')} of 100 players`);
    expectClean({ page, ...watched });
  });

  it('pages by the body height and asks only for the pages it renders', async () => {
    const { page, list, ...watched } = await openList(3000);
    const bodyHeight = await page.$eval('.grid__body', (body) => body.clientHeight);
    const step = Math.max(1, Math.floor(bodyHeight / 40) - 1);
    await page.focus('.grid');
    for (let i = 1; i <= 20; i += 1) {
      await page.keyboard.press('PageDown');
      expect(await active(page)).toBe(`srow-${i * step}`);
      expect(await page.$(`#srow-${i * step}`)).not.toBeNull();
    }
    await expect.poll(() => page.$eval(`#srow-${20 * step} .c-name__text`, (el) => el.textContent)).toContain('Server');
    const [, last] = await renderedRange(page);
    const offsets = await list.pageOffsets();
    expect(offsets).toEqual(Array.from({ length: Math.floor(last / 200) + 1 }, (_, i) => i * 200));
    await page.keyboard.press('PageUp');
    expect(await active(page)).toBe(`srow-${19 * step}`);
    expect(await list.pageOffsets()).toEqual(offsets);
    expectClean({ page, ...watched });
  });

  it('End shows placeholders until the last page answers, and asks for that page alone', async () => {
    const { page, list } = await openList(3000);
    await list.holdOffset(2800);
    await page.focus('.grid');
    await page.keyboard.press('End');
    expect(await active(page)).toBe('srow-2999');
    await page.waitForSelector('#srow-2999 .skeleton');
    expect(await page.getAttribute('#srow-2999', 'aria-rowindex')).toBe('3001');
    expect(await page.getAttribute('.grid', 'aria-rowcount')).toBe('3001');
    // Enter and F on a placeholder do nothing.
    await page.keyboard.press('Enter');
    await page.keyboard.press('f');
    expect(await page.$('.drawer')).toBeNull();
    expect((await list.calls('toggle_favorite')).length).toBe(0);
    expect(await list.pageOffsets()).toEqual([0, 2800]);
    await list.releaseHeld();
    await page.waitForSelector('#srow-2999 .c-name__text');
    await page.keyboard.press('Home');
    expect(await active(page)).toBe('srow-0');
    await page.waitForFunction(() => {
      const row = document.querySelector('#srow-0');
      return row !== null && row.getBoundingClientRect().top > 0;
    });
  });

  it('toggles a favourite from the star without opening the row, and opens a row on Enter', async () => {
    const { page, list } = await openList(300);
    await page.click('#srow-1 .star');
    await expect.poll(async () => (await list.calls('toggle_favorite')).length).toBe(1);
    expect(await page.$('.drawer')).toBeNull();
    // A key pressed on the star is not the grid's.
    await page.focus('#srow-1 .star');
    await page.keyboard.press('ArrowDown');
    expect(await active(page)).toBe('srow-0');
    await page.focus('.grid');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.drawer');
    expect(await page.getAttribute('#srow-2', 'aria-selected')).toBe('true');
    expect(await page.$eval('#srow-2', (row) => row.classList.contains('is-selected'))).toBe(true);
  });

  it('patches a starred row in place, and asks a favourites-only list again only when a server leaves it', async () => {
    const { page, list } = await openList(300);
    const names = () =>
      page.$$eval('.grid__canvas > .grid__row .c-name__text', (rows) => rows.map((r) => r.textContent));
    await settled(page);
    const queries = (await list.calls('query_servers')).length;
    const before = await names();
    await page.click('#srow-1 .star');
    await page.waitForSelector('#srow-1 .star[aria-pressed="true"]');
    await page.click('#srow-1 .star');
    await page.waitForSelector('#srow-1 .star[aria-pressed="false"]');
    await settled(page);
    expect((await list.calls('toggle_favorite')).length).toBe(2);
    expect((await list.calls('query_servers')).length).toBe(queries);
    expect(await names()).toEqual(before);

    // Favourites only (every 50th server is one): a new star stays in place, an unstarred server leaves.
    const favourites = await openList(300, '', { filters: { favoritesOnly: true } });
    const fav = favourites.page;
    expect(await fav.getAttribute('.grid', 'aria-rowcount')).toBe('7');
    const favQueries = (await favourites.list.calls('query_servers')).length;
    await fav.click('#srow-0 .star');
    // The new count comes in the render that takes the answer; the rows it names are drawn a few a
    // frame after it, so the test waits for the row it reads, not for the count.
    await fav.waitForFunction(() => document.querySelector('.grid')?.getAttribute('aria-rowcount') === '6');
    await fav.waitForFunction(() =>
      document.querySelector('#srow-0 .c-name__text')?.textContent?.includes('Server 00050'),
    );
    expect((await favourites.list.calls('query_servers')).length).toBe(favQueries + 1);
  });

  it('keeps the active descendant on a rendered row while scrolled away and when rows go', async () => {
    const { page } = await openList(3000);
    await page.focus('.grid');
    for (let i = 0; i < 40; i += 1) await page.keyboard.press('ArrowDown');
    expect(await active(page)).toBe('srow-40');
    await page.$eval('.grid__body', (body) => body.scrollTo(0, 40 * 1500));
    await page.waitForFunction(() => document.querySelector('#srow-1500') !== null);
    expect(await page.$('#srow-40')).not.toBeNull();
    // "Hardcore Trader" names every 77th server: 39 of 3,000 remain.
    await page.fill('.search__input', 'Hardcore Trader');
    await page.waitForFunction(() => document.querySelector('.grid')?.getAttribute('aria-rowcount') === '40');
    const id = await active(page);
    expect(id).toBe('srow-38');
    expect(await page.$(`#${id}`)).not.toBeNull();
  });

  it.each([
    { skin: 'field', height: 40 },
    { skin: 'cinematic', height: 48 },
  ])('lays the rows at $height px in $skin', async ({ skin, height }) => {
    // The desktop program reads no skin switch: the stored choice, unlocked by the progression.
    const { page } = await openList(100, '', { skin });
    const box = await page.$eval('#srow-1', (row) => ({
      h: row.getBoundingClientRect().height,
      t: row.style.transform,
    }));
    expect(box).toEqual({ h: height, t: `translateY(${height}px)` });
  });
});
