// The servers screen in Chromium: search debounce, the numeric filter, the mod filter's search and
// buckets, the empty states, the refresh keys and the failure lines, through the scripted bridge;
// screenshots of every skin through the fake back end.
import { join } from 'node:path';
import { stat } from 'node:fs/promises';
import { describe, expect, it } from 'vitest';
import type { ModSearchRow, ServerQuery } from '../../src/api/types';
import { expectClean, results, setUpHarness } from './harness';
import { passTime, settled, stopClock } from './pageTime';
import { operation, progression, quietDesktop, snapshotStatus, type Call } from './scriptedBridge';
import { serverPage, serverRow } from './serverFixtures';

const h = setUpHarness();

const rows = [
  serverRow(),
  serverRow({ id: '10.0.0.2:2302', name: 'Black Forest | Fresh Wipe', players: 30 }),
  serverRow({ id: '10.0.0.3:2302', name: 'Ashfall | PvP', players: 20, password: true }),
];

const queryOf = (call: Call) => call.args.query as ServerQuery;

const searchRow = (workshopId: string, name: string): ModSearchRow => ({
  workshopId,
  name,
  serverCount: 1200,
  sizeBytes: 3 * 1024 * 1024,
  installed: true,
});

// Whether the pointer at the middle of an element of the list reaches the list (run in the page).
function hitsHiddenList(element: Element): boolean {
  const box = element.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return hit?.closest('.main__screen--away') != null;
}

// The elements under a root that the Tab key stops at, each named with its tab index (run in the page).
function tabStops(root: Element): string[] {
  const candidates = root.querySelectorAll<HTMLElement>(
    'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable]',
  );
  return [...candidates]
    .filter((element) => element.tabIndex >= 0 && !(element as HTMLButtonElement).disabled)
    .map((element) => `${element.tagName.toLowerCase()}.${element.className} ${element.getAttribute('tabindex')}`);
}

async function openScreen(over: Parameters<typeof quietDesktop>[0] = {}, prefs?: Record<string, unknown>) {
  return h.open({
    bridge: quietDesktop({ query_servers: { ok: serverPage(rows) }, ...over }),
    prefs,
    ready: '#srow-0 .c-name__text',
  });
}

describe('search and filters', () => {
  it('sends one query, 150 ms after the last key', async () => {
    const opened = await openScreen();
    const { page, bridge } = opened;
    await page.click('.search__input');
    await page.evaluate(() =>
      document.addEventListener('keydown', () => ((window as unknown as { lastKeyAt: number }).lastKeyAt = Date.now())),
    );
    // On the page's clock: each key comes 100 ms after the one before, inside the wait it restarts.
    await stopClock(page);
    for (const [i, key] of [...'dayz'].entries()) {
      if (i > 0) await passTime(page, 100);
      await page.keyboard.type(key);
    }
    await passTime(page, 149);
    expect(await bridge.calls('query_servers')).toHaveLength(1);
    await passTime(page, 1);
    const lastKey = await page.evaluate(() => (window as unknown as { lastKeyAt: number }).lastKeyAt);
    const calls = (await bridge.calls('query_servers')).slice(1);
    expect(calls.map((call) => queryOf(call).text)).toEqual(['dayz']);
    expect((calls[0] as Call).at - lastKey).toBe(150);
    // Spaces alone send no text at all.
    await page.fill('.search__input', '   ');
    await passTime(page, 150);
    await bridge.waitForCall('query_servers', 3);
    expect(queryOf((await bridge.calls('query_servers'))[2] as Call)).toEqual({
      sort: { key: 'players', desc: true },
      offset: 0,
      limit: 200,
    });
    expectClean(opened);
  });

  it('keeps "12.5" typed key by key, never passing through no minimum', async () => {
    const { page, bridge } = await openScreen();
    // In a window this low the filter waits behind the bar's Filters button.
    await page.getByRole('button', { name: 'Filters' }).click();
    const input = page.getByRole('spinbutton', { name: 'Min players' });
    await input.click();
    // The wait of the debounce passes after each key, so every key that changes the number is its
    // own query.
    await stopClock(page);
    for (const key of '12.5') {
      await page.keyboard.type(key);
      await passTime(page, 150);
    }
    await passTime(page, 1_000);
    const sent = (await bridge.calls('query_servers')).slice(1).map((call) => queryOf(call).minPlayers);
    // The back end takes whole numbers only: 12.5 asks for what 12 asked, so no third query.
    expect(sent).toEqual([1, 12]);
    expect(await input.inputValue()).toBe('12.5');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vextral-ui') ?? '{}'));
    expect(stored.state.filters.minPlayers).toBe(12.5);
  });

  it('drops a stale mod search answer, moves chips between buckets and keeps them across a reload', async () => {
    const { page, bridge } = await openScreen({
      search_mods: [
        { ok: [searchRow('1559212036', 'CF'), searchRow('1564026768', 'Community-Online-Tools')] },
        { hold: 'trader' },
        { ok: [searchRow('2116151222', 'DayZ-Expansion-Core')] },
      ],
    });
    await page.getByRole('button', { name: 'Mod filter' }).click();
    await page.waitForSelector('.modresult__name >> text=CF');
    expect((await bridge.calls('search_mods'))[0]?.args).toEqual({ text: '', limit: 12 });
    const box = page.getByRole('searchbox', { name: 'Search mods to filter by' });
    await box.fill('trader');
    await bridge.waitForHeld('trader');
    await box.fill('expansion');
    await page.waitForSelector('.modresult__name >> text=DayZ-Expansion-Core');
    await bridge.release('trader', { ok: [searchRow('4', 'Trader')] });
    await settled(page);
    expect(await page.$$eval('.modresult__name', (names) => names.map((name) => name.textContent))).toEqual([
      'DayZ-Expansion-Core',
    ]);

    const any = page.getByRole('button', { name: 'Any of: DayZ-Expansion-Core' });
    const all = page.getByRole('button', { name: 'Must have all: DayZ-Expansion-Core' });
    await any.click();
    expect(await page.textContent('.bucket--any .chips')).toContain('DayZ-Expansion-Core');
    await all.click();
    expect(await all.getAttribute('aria-pressed')).toBe('true');
    expect(await page.textContent('.bucket--any .chips')).not.toContain('DayZ-Expansion-Core');
    expect(await page.textContent('.bucket--all .chips')).toContain('DayZ-Expansion-Core');
    await expect
      .poll(async () => {
        const calls = await bridge.calls('query_servers');
        return queryOf(calls[calls.length - 1] as Call).mods;
      })
      .toEqual({ all: ['2116151222'], any: [], none: [] });

    // The next run of the page starts from what this one stored.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vextral-ui') ?? '{}').state);
    const next = await openScreen({}, stored);
    await next.page.waitForSelector('#mod-filter-panel .chip--all');
    expect(await next.page.textContent('.bucket--all .chips')).toContain('DayZ-Expansion-Core');
    expect(await next.page.textContent('.btn--tall .count')).toBe('1');
    expect(queryOf((await next.bridge.calls('query_servers'))[0] as Call).mods).toEqual({
      all: ['2116151222'],
      any: [],
      none: [],
    });
    await next.page.getByRole('button', { name: 'Clear mod filter' }).click();
    expect(await next.page.$$('.chip')).toHaveLength(0);
  });

  it('picks maps in a popover that Escape closes, back on its button', async () => {
    const { page, bridge } = await openScreen();
    const button = page.getByRole('button', { name: 'Filter by map' });
    await button.click();
    const panel = page.getByRole('group', { name: 'Filter by map' });
    await panel.getByLabel('Livonia').check();
    expect(await button.textContent()).toBe('Livonia');
    await panel.getByLabel('Chernarus').check();
    await panel.getByLabel('Namalsk').check();
    expect(await button.textContent()).toBe('3 maps');
    await expect
      .poll(async () => {
        const calls = await bridge.calls('query_servers');
        return queryOf(calls[calls.length - 1] as Call).maps;
      })
      .toEqual(['enoch', 'chernarusplus', 'namalsk']);
    await page.keyboard.press('Escape');
    expect(await panel.count()).toBe(0);
    // The name holds what the button shows, so speech input can reach it by its visible words.
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Filter by map: 3 maps');
    await button.click();
    await page.getByRole('button', { name: 'Clear maps' }).click();
    expect(await button.textContent()).toBe('All maps');
    // A press outside closes it.
    await page.mouse.click(5, 780);
    expect(await panel.count()).toBe(0);
  });

  it('shows "Showing n of m" for a filtered list', async () => {
    const { page } = await openScreen({
      snapshot_info: { ok: snapshotStatus({ total: 3000 }) },
      query_servers: [{ ok: serverPage(rows, { total: 3000 }) }, { ok: serverPage(rows.slice(0, 1), { total: 41 }) }],
    });
    await page.waitForSelector('.statusbar >> text=3,000 servers');
    await page.fill('.search__input', 'eu');
    await page.waitForSelector('.statusbar >> text=Showing 41 of 3,000');
    // Text alone is no filter for the Reset button.
    expect(await page.$('button:has-text("Reset")')).toBeNull();
  });
});

describe('sorting', () => {
  it('sorts by a header: a new key ascending, the same key flipped, players descending first', async () => {
    const { page, bridge } = await openScreen();
    const sortOf = async () => {
      const calls = await bridge.calls('query_servers');
      return queryOf(calls[calls.length - 1] as Call).sort;
    };
    expect(await page.getAttribute('[role=columnheader]:has-text("Players")', 'aria-sort')).toBe('descending');
    await page.locator('.grid__head').getByRole('button', { name: 'Name' }).click();
    await expect.poll(sortOf).toEqual({ key: 'name', desc: false });
    expect(await page.getAttribute('[role=columnheader]:has-text("Name")', 'aria-sort')).toBe('ascending');
    expect(await page.getAttribute('[role=columnheader]:has-text("Players")', 'aria-sort')).toBe('none');
    await page.locator('.grid__head').getByRole('button', { name: 'Name' }).click();
    await expect.poll(sortOf).toEqual({ key: 'name', desc: true });
    await page.locator('.grid__head').getByRole('button', { name: 'Mods' }).click();
    await expect.poll(sortOf).toEqual({ key: 'missingMods', desc: false });
    await page.locator('.grid__head').getByRole('button', { name: 'Players' }).click();
    await expect.poll(sortOf).toEqual({ key: 'players', desc: true });
  });
});

describe('empty states', () => {
  it('tells an empty list from a filtered one and resets the filters', async () => {
    const empty = { ok: serverPage([]) };
    const { page } = await h.open({ bridge: quietDesktop({ query_servers: empty }), ready: '.empty' });
    expect(await page.textContent('.empty')).toContain('The server list is empty right now.');
    // Nothing is filtered, so there is nothing to reset: the list is offered a refresh instead.
    expect(await page.locator('.empty button').allInnerTexts()).toEqual(['Refresh']);

    const filtered = await h.open({
      bridge: quietDesktop({ query_servers: empty }),
      prefs: { filters: { hideFull: true, text: 'zzz' } },
      ready: '.empty',
    });
    expect(await filtered.page.textContent('.empty__title')).toBe('No servers match');
    expect(await filtered.page.textContent('.empty')).toContain('Try loosening a filter or clearing the mod filter.');
    await filtered.page.getByRole('button', { name: 'Reset filters' }).click();
    await filtered.bridge.waitForCall('query_servers', 2);
    expect(queryOf((await filtered.bridge.calls('query_servers'))[1] as Call)).toEqual({
      sort: { key: 'players', desc: true },
      offset: 0,
      limit: 200,
    });
    expect(await filtered.page.inputValue('.search__input')).toBe('');
  });

  it('shows 14 placeholder rows before the first answer', async () => {
    const { page } = await h.open({ bridge: quietDesktop({ query_servers: { hold: 'first' } }), ready: '.grid' });
    expect(await page.$$('.grid__row--static')).toHaveLength(14);
    expect(await page.textContent('.statusbar')).toContain('Loading servers…');
  });
});

// The list stays drawn under another screen: coming back finds it as the player left it, its rows
// not asked for again, and while it is away its keys are not taken.
describe('going to another screen and back', () => {
  it('keeps the rows, the scroll position and the open server, asks only the settings again, and takes no F5 elsewhere', async () => {
    const many = Array.from({ length: 120 }, (_, i) =>
      serverRow({ id: `10.1.${i}.1:2302`, name: `Kept ${String(i).padStart(3, '0')}` }),
    );
    const watched = await openScreen({ query_servers: { ok: serverPage(many) } });
    const { page, bridge } = watched;
    await page.$eval('.grid__body', (body) => body.scrollTo(0, 40 * 50));
    await page.waitForSelector('#srow-55 .c-name__text');
    await page.click('#srow-55');
    await page.waitForSelector('.drawer');
    await settled(page);
    const queries = (await bridge.calls('query_servers')).length;
    const settingsAsked = (await bridge.calls('get_settings')).length;
    const scrolled = await page.$eval('.grid__body', (body) => body.scrollTop);

    await page.click('.nav__item:has-text("Stats")');
    await page.waitForSelector('.main__screen--away .screen.servers', { state: 'attached' });
    expect(await page.getAttribute('.main__screen--away', 'aria-hidden')).toBe('true');
    // Drawn but out of reach: the pointer over the grid finds the screen shown, not the list.
    expect(await page.$eval('.grid', hitsHiddenList)).toBe(false);
    await page.keyboard.press('F5');
    await settled(page);
    expect(await bridge.calls('refresh_servers')).toHaveLength(0);

    await page.click('.nav__item:has-text("Servers")');
    await page.waitForSelector('.grid', { state: 'visible' });
    await settled(page);
    expect(await page.$eval('.grid__body', (body) => body.scrollTop)).toBe(scrolled);
    expect(await page.textContent('#drawer-title')).toBe('Kept 055');
    expect(await page.textContent('#srow-55 .c-name__text')).toBe('Kept 055');
    expect((await bridge.calls('query_servers')).length).toBe(queries);
    // What this machine lacks may have been mended in Settings meanwhile: it is asked again.
    expect((await bridge.calls('get_settings')).length).toBe(settingsAsked + 1);
    await page.keyboard.press('F5');
    await bridge.waitForCall('refresh_servers');
    expectClean(watched);
  });

  it('keeps the Tab key out of the hidden list from the other screens, and gives the list its stops back', async () => {
    const watched = await openScreen();
    const { page } = watched;
    await page.click('#srow-1');
    await page.waitForSelector('.drawer');
    await settled(page);
    const stopsBefore = await page.$eval('.main__screen', tabStops);
    expect(stopsBefore.length).toBeGreaterThan(5);

    for (const screen of ['Mods', 'Settings']) {
      await page.click(`.nav__item:has-text("${screen}")`);
      await page.waitForSelector('.main__screen--away .screen.servers', { state: 'attached' });
      await page.waitForSelector('.main__screens > .screen');
      await settled(page);
      expect(await page.$eval('.main__screen--away', tabStops)).toEqual([]);
      // Round the whole page both ways: every stop is outside the list, and the shown screen has some.
      for (const key of ['Tab', 'Shift+Tab']) {
        const visited: { inList: boolean; inScreen: boolean }[] = [];
        for (let i = 0; i < 80; i += 1) {
          await page.keyboard.press(key);
          visited.push(
            await page.evaluate(() => ({
              inList: document.activeElement?.closest('.main__screen--away') != null,
              inScreen: document.activeElement?.closest('.main__screens > .screen') != null,
            })),
          );
        }
        expect(visited.filter((stop) => stop.inList)).toEqual([]);
        expect(visited.some((stop) => stop.inScreen)).toBe(true);
      }
    }

    await page.click('.nav__item:has-text("Servers")');
    // Its keys come back a frame after the list is shown.
    await page.waitForSelector('.main__screen:not(.main__screen--away):not([aria-hidden]) .grid');
    // The focus stays where the click put it, and the list's stops are back as they were.
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Servers');
    expect(await page.$eval('.main__screen', tabStops)).toEqual(stopsBefore);
    let reachedGrid = false;
    for (let i = 0; i < 40 && !reachedGrid; i += 1) {
      await page.keyboard.press('Tab');
      reachedGrid = await page.evaluate(() => document.activeElement?.classList.contains('grid') ?? false);
    }
    expect(reachedGrid).toBe(true);
    expectClean(watched);
  });
});

describe('refresh', () => {
  it('starts one refresh for F5 held down, and never reloads the page', async () => {
    const { page, bridge } = await openScreen({ refresh_servers: { hold: 'refresh' } });
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 1));
    await page.focus('.grid');
    for (let i = 0; i < 5; i += 1) await page.keyboard.down('F5');
    await page.keyboard.up('F5');
    await page.waitForSelector('.refresh__btn >> text=Refreshing…');
    await bridge.waitForHeld('refresh');
    await settled(page);
    expect(await bridge.calls('refresh_servers')).toHaveLength(1);
    // The clock stops before the answer, so its toast cannot be gone before it is looked at.
    await stopClock(page);
    await bridge.release('refresh', { ok: snapshotStatus({ generatedAt: 1_700_000_100 }) });
    await page.waitForSelector('.refresh__btn:not(.is-busy)');
    expect(await bridge.calls('refresh_servers')).toHaveLength(1);
    await page.waitForSelector('.itoast >> text=Server list updated · 42 servers');
    await page.keyboard.press('Control+r');
    await bridge.waitForCall('refresh_servers', 2);
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
  });

  it('shows a failed refresh with Retry, and a failed page with Retry loading', async () => {
    const failed = 'Could not reach the server list (network unreachable).';
    const { page, bridge } = await h.open({
      bridge: quietDesktop({
        snapshot_info: [{ ok: snapshotStatus() }, { ok: snapshotStatus({ error: failed, errorKind: 'unreachable' }) }],
        refresh_servers: [
          { error: { code: 'snapshot_refresh', message: failed, retryable: true } },
          { ok: snapshotStatus({ generatedAt: 1_700_000_200 }) },
        ],
        query_servers: [
          { error: { code: 'storage_error', message: 'disk unreadable', retryable: true } },
          { ok: serverPage(rows) },
        ],
      }),
      ready: '.grid',
    });
    // Before any page came, the failure stands in the grid itself.
    await page.waitForSelector('.grid__failure >> text=Skelvane could not show its server list.');
    await page.click('.grid__failure summary');
    expect(await page.textContent('.grid__failure .disclosure__body')).toBe('disk unreadable');
    await page.getByRole('button', { name: 'Retry loading' }).click();
    await page.waitForSelector('#srow-0 .c-name__text');
    expect(await page.$('.grid__failure')).toBeNull();
    expect(await page.$('.servers__error')).toBeNull();

    await page.click('.refresh__btn');
    // The list stays; the header says the update failed and why, the back end's text in Details.
    await page.waitForSelector(
      '.refresh__problem >> text=Could not update the list: the list service could not be reached.',
    );
    expect(await page.textContent('.refresh__problem .disclosure__body')).toBe(failed);
    expect(await page.textContent('.refresh__btn')).toContain('Retry');
    await page.click('.refresh__btn');
    await page.waitForSelector('.refresh__problem', { state: 'detached' });
    expect(await page.textContent('.refresh__btn')).toContain('Refresh');
    expect(await bridge.calls('refresh_servers')).toHaveLength(2);
  });
});

describe('what the list does not react to', () => {
  // An operation's progress is the banner's: the list is neither asked again nor drawn anew.
  it('keeps its rows through operation-status', async () => {
    const opened = await openScreen();
    const { page, bridge } = opened;
    await page.evaluate(() => {
      (document.querySelector('#srow-1') as HTMLElement & { kept?: boolean }).kept = true;
    });
    const asked = (await bridge.calls('query_servers')).length;
    // A reload set off late, by a timer, would come within the second passed below.
    await stopClock(page);
    await bridge.emit('operation-status', operation({ kind: 'verify', state: 'running', serverId: null }));
    await page.waitForSelector('.operation-banner');
    await bridge.emit('operation-status', operation({ kind: 'verify', state: 'done', serverId: null }));
    await passTime(page, 1_000);
    expect((await bridge.calls('query_servers')).length).toBe(asked);
    expect(
      await page.evaluate(() => (document.querySelector('#srow-1') as HTMLElement & { kept?: boolean }).kept),
    ).toBe(true);
    expect(await page.textContent('#srow-1 .c-name__text')).toBe('Black Forest | Fresh Wipe');
    expectClean(opened);
  });
});

describe('a new list', () => {
  // The back end's list changed, but not the servers in view: one page is asked for, and no row's
  // element is touched (a redraw of the rows in view held the window's frame at 50,000 servers).
  it('asks for the list once and leaves rows that did not change untouched', async () => {
    const opened = await openScreen();
    const { page, bridge } = opened;
    await page.evaluate(() => {
      const canvas = document.querySelector('.grid__canvas') as HTMLElement;
      const seen: string[] = [];
      new MutationObserver((records) => {
        for (const record of records) seen.push(`${record.type} ${(record.target as Element).className ?? ''}`);
      }).observe(canvas, { subtree: true, childList: true, attributes: true, characterData: true });
      (window as unknown as { rowMutations: string[] }).rowMutations = seen;
    });
    const asked = (await bridge.calls('query_servers')).length;
    // The list is asked for after the frame that draws the new list's time, and the rows of the new
    // page are drawn a frame later: the seconds passed below let both happen, and any further
    // request come.
    await stopClock(page);
    await bridge.emit('snapshot-updated', { total: rows.length, generatedAt: 1_700_000_100 });
    await passTime(page, 1_000);
    await expect.poll(async () => (await bridge.calls('query_servers')).length).toBe(asked + 1);
    await passTime(page, 1_000);
    expect((await bridge.calls('query_servers')).length).toBe(asked + 1);
    expect(await page.evaluate(() => (window as unknown as { rowMutations: string[] }).rowMutations)).toEqual([]);
    expect(await page.textContent('#srow-1 .c-name__text')).toBe('Black Forest | Fresh Wipe');
    expectClean(opened);
  });
});

describe('skins', () => {
  it('lays the shown rows out again at the row height of the skin that comes into force', async () => {
    // The stored skin draws until the progression answers; a skin it has not unlocked gives way to
    // the free one while the grid stays on screen.
    const { page, bridge } = await openScreen({ progression: { hold: 'progression' } }, { skin: 'cinematic' });
    const layout = () =>
      page.$eval('.grid__canvas', (canvas) => ({
        canvas: canvas.getBoundingClientRect().height,
        rows: [...canvas.querySelectorAll<HTMLElement>('.grid__row')]
          .map((row) => ({ id: row.id, height: row.getBoundingClientRect().height, transform: row.style.transform }))
          .sort((a, b) => a.id.localeCompare(b.id)),
      }));
    const expected = (height: number) => ({
      canvas: 3 * height,
      rows: [0, 1, 2].map((i) => ({ id: `srow-${i}`, height, transform: `translateY(${i * height}px)` })),
    });
    expect(await page.evaluate(() => document.documentElement.dataset.themeSkin)).toBe('cinematic');
    expect(await layout()).toEqual(expected(48));

    await bridge.waitForHeld('progression');
    await bridge.release('progression', { ok: progression({ unlockedSkins: ['field'] }) });
    await page.waitForFunction(() => document.documentElement.dataset.themeSkin === 'field');
    await page.waitForFunction(() => document.querySelector('#srow-1')?.getBoundingClientRect().height === 40);
    expect(await layout()).toEqual(expected(40));
  });
});

describe('screenshots', () => {
  const sizes = [
    { name: '1280x800', viewport: { width: 1280, height: 800 } },
    { name: 'minimum', viewport: { width: 1000, height: 640 } },
  ];
  for (const skin of ['field', 'clean', 'cinematic']) {
    it.each(sizes)(`${skin} at $name with the drawer open`, async ({ name, viewport }) => {
      const opened = await h.open({ query: `?skin=${skin}`, viewport, ready: '#srow-2 .c-name__text' });
      const { page } = opened;
      await page.click('#srow-2');
      await page.waitForSelector('.drawer .livebar--ok, .drawer .livebar--error');
      await page.waitForSelector('.drawer .difflist, .drawer .empty-inline');
      // Every remaining column of the narrowed grid keeps its text readable.
      const cut = await page.$$eval(
        '.grid__canvas .grid__row .cell',
        (cells) =>
          cells.filter((cell) => getComputedStyle(cell).display !== 'none' && cell.getBoundingClientRect().width < 28)
            .length,
      );
      expect(cut).toBe(0);
      // The fake back end's play time unlocks a skin; its toast would hide the drawer's foot.
      for (const dismiss of await page.$$('.toast [aria-label="Dismiss"]')) await dismiss.click();
      const file = join(results, `servers-${skin}-${name}.png`);
      await page.screenshot({ path: file });
      expect((await stat(file)).size).toBeGreaterThan(10_000);
      expectClean(opened);
    });
  }
});
