// The page tells the truth when the machine is not perfect, and holds still while it does: the row
// the player clicked stays where it is after its live answer, toasts never cover each other, the
// narrowest window keeps the open server's whole name and the join's Cancel in view; a list that
// could not be loaded, a refresh that failed over a kept list, a machine without Steam or DayZ and a
// Steam helper that cannot start are each said in a player's words, with the back end's own text
// behind Details and nothing green that is not so.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { LiveRefresh, ServerRow, SettingsView } from '../../src/api/types';
import { expectClean, setUpHarness } from './harness';
import { passTime, stillPage, stoppedAt, stoppedAtSecs, stopClock } from './pageTime';
import { operation, progression, quietDesktop, settingsView, snapshotStatus } from './scriptedBridge';
import { missingDiff, serverPage, serverRow } from './serverFixtures';

const h = setUpHarness();
const mb = 1024 * 1024;

// Sorted as the back end answers the default sort, players descending.
const ordered = (count: number): ServerRow[] =>
  Array.from({ length: count }, (_, i) =>
    serverRow({
      id: `10.0.${i}.1:2302`,
      name: `Server ${String(i).padStart(3, '0')} | PvE`,
      players: 400 - i,
      maxPlayers: 400,
    }),
  );

const liveOf = (row: ServerRow, over: Partial<ServerRow> = {}): LiveRefresh => ({
  summary: { ...row, ...over },
  modsComplete: true,
  queriedAt: Math.floor(Date.now() / 1000),
});

// The list as the back end would answer it once the first row had `players`: that row sorted to `at`.
function resorted(rows: ServerRow[], at: number, players: number): ServerRow[] {
  const [first, ...rest] = rows as [ServerRow, ...ServerRow[]];
  const moved = [...rest];
  moved.splice(at, 0, { ...first, players });
  return moved;
}

const seenAll = { seenUnlocks: ['field', 'clean', 'cinematic'] };

async function rowTop(page: Page, name: string): Promise<number | null> {
  return page.evaluate((text) => {
    for (const row of document.querySelectorAll('.grid__canvas .grid__row')) {
      if (row.querySelector('.c-name__text')?.textContent === text) return row.getBoundingClientRect().top;
    }
    return null;
  }, name);
}

describe('the clicked row holds still', () => {
  it('takes its live answer in place: same place, new figures, the list not asked again', async () => {
    const rows = ordered(10);
    const first = rows[0] as ServerRow;
    const { page, bridge, ...watched } = await h.open({
      bridge: quietDesktop({ query_servers: { ok: serverPage(rows) }, refresh_server: { hold: 'live' } }),
      prefs: seenAll,
      ready: '#srow-0 .c-name__text',
    });
    // From now on the back end would answer with the clicked row sorted far down.
    await bridge.setReply('query_servers', { ok: serverPage(resorted(rows, 8, 12)) });
    const queriesBefore = (await bridge.calls('query_servers')).length;
    await page.click('#srow-0');
    await bridge.waitForHeld('live');
    await stillPage(page);
    const before = await rowTop(page, first.name);
    // A reload the answer set off, at once or by a timer, would come within the second passed below.
    await stopClock(page);
    await bridge.release('live', { ok: liveOf(first, { players: 12 }) });
    await page.waitForSelector('.drawer .livebar--ok');
    await passTime(page, 1_000);
    expect(await page.textContent('#srow-0 .c-name__text')).toBe(first.name);
    expect(await rowTop(page, first.name)).toBe(before);
    expect(await page.textContent('#srow-0 .pmeter__n')).toBe('12');
    expect(await page.textContent('.drawer .kstat__big')).toBe('12');
    expect((await bridge.calls('query_servers')).length).toBe(queriesBefore);
    expectClean({ page, ...watched });
  });

  it('keeps the open server in view when a reload moves it far down the list', async () => {
    const rows = ordered(150);
    const first = rows[0] as ServerRow;
    const { page, bridge } = await h.open({
      bridge: quietDesktop({ query_servers: { ok: serverPage(rows) }, refresh_server: { ok: liveOf(first) } }),
      prefs: seenAll,
      ready: '#srow-0 .c-name__text',
    });
    await page.click('#srow-0');
    await page.waitForSelector('.drawer .livebar--ok');
    const before = await rowTop(page, first.name);
    const queries = (await bridge.calls('query_servers')).length;
    // A change of the installed mods reloads the list; by then the server has sorted to place 120.
    await bridge.setReply('query_servers', { ok: serverPage(resorted(rows, 120, 280)) });
    await bridge.emit('mods-updated', { revision: 2 });
    await bridge.waitForCall('query_servers', queries + 1);
    await expect.poll(() => page.evaluate(() => document.querySelector('.grid__row.is-selected')?.id)).toBe('srow-120');
    expect(await rowTop(page, first.name)).toBe(before);
  });
});

describe('toasts', () => {
  const sizes = [
    { width: 1000, height: 640 },
    { width: 1280, height: 800 },
  ];
  it.each(sizes)('never cover each other at $width x $height, with and without the drawer', async (viewport) => {
    const rows = ordered(40);
    const { page, bridge } = await h.open({
      viewport,
      prefs: { seenUnlocks: ['field'] },
      bridge: quietDesktop({
        query_servers: { ok: serverPage(rows) },
        refresh_server: { ok: liveOf(rows[2] as ServerRow) },
        progression: { hold: 'progression' },
        get_startup_warnings: { ok: ['Could not recover settings: EOF while parsing a value at line 1 column 0'] },
      }),
      ready: '#srow-0 .c-name__text',
    });
    // The unlock comes once the page's clock is stopped: no toast goes before it is looked at.
    await bridge.waitForHeld('progression');
    await stopClock(page);
    await bridge.release('progression', {
      ok: progression({ unlockedSkins: ['field', 'clean', 'cinematic'], nextUnlock: null }),
    });
    await page.waitForSelector('.toast .toast__actions');
    await page.waitForSelector('.itoast--lines');
    for (const drawer of [false, true]) {
      if (drawer) {
        await page.click('#srow-2');
        await page.waitForSelector('.drawer .livebar--ok');
      }
      const refreshes = (await bridge.calls('refresh_servers')).length;
      await page.keyboard.press('F5');
      await bridge.waitForCall('refresh_servers', refreshes + 1);
      await page.waitForSelector('.itoast--ok');
      await stillPage(page);
      // Every button and every line of every toast is the topmost thing where it is drawn.
      const covered = await page.evaluate(() => {
        const problems: string[] = [];
        for (const toast of document.querySelectorAll('.toast, .itoast')) {
          for (const part of toast.querySelectorAll('button, .toast__title, .itoast__text, .itoast__lines li')) {
            const box = part.getBoundingClientRect();
            const inset = Math.min(4, box.width / 4, box.height / 4);
            for (const [x, y] of [
              [box.left + inset, box.top + inset],
              [box.right - inset, box.top + inset],
              [box.left + inset, box.bottom - inset],
              [box.right - inset, box.bottom - inset],
              [box.left + box.width / 2, box.top + box.height / 2],
            ] as const) {
              const hit = document.elementFromPoint(x, y);
              if (!hit || !part.contains(hit)) {
                problems.push(
                  `${toast.className} ${part.textContent?.trim().slice(0, 30)} at ${Math.round(x)},${Math.round(y)}: ${hit?.className ?? 'nothing'}`,
                );
              }
            }
          }
        }
        return problems;
      });
      expect(covered, drawer ? 'with the drawer' : 'without the drawer').toEqual([]);
    }
  });
});

describe('the narrowest window with the drawer open', () => {
  const longName = 'Northern Lights | PvE Hardcore 1';
  it('shows the open server’s whole name in the list and keeps Cancel in view during a join', async () => {
    const rows = ordered(30).map((row, i) =>
      i === 2 ? { ...row, name: longName, modCount: 3, missingModCount: 2 } : row,
    );
    const target = rows[2] as ServerRow;
    const { page, bridge, ...watched } = await h.open({
      viewport: { width: 1000, height: 640 },
      prefs: seenAll,
      bridge: quietDesktop({
        query_servers: { ok: serverPage(rows) },
        refresh_server: { ok: liveOf(target) },
        mod_diff: { ok: missingDiff(target.id) },
        join_server: { hold: 'join' },
      }),
      ready: '#srow-0 .c-name__text',
    });
    expect(longName).toHaveLength(32);
    await page.click('#srow-2');
    await page.waitForSelector('.drawer .livebar--ok');
    await page.waitForSelector('.drawer .btn--cta:not(:has-text("Checking mods"))');
    const name = await page.evaluate(() => {
      const text = document.querySelector('.grid__row.is-selected .c-name__text') as HTMLElement;
      const range = document.createRange();
      range.selectNodeContents(text);
      const drawer = (document.querySelector('.drawer') as HTMLElement).getBoundingClientRect();
      return {
        cut: text.scrollWidth > text.clientWidth,
        right: range.getBoundingClientRect().right,
        drawerLeft: drawer.left,
      };
    });
    expect(name.cut).toBe(false);
    expect(name.right).toBeLessThan(name.drawerLeft);

    await page.click('.drawer .btn--cta');
    await bridge.waitForHeld('join');
    const progress = Array.from({ length: 8 }, (_, i) => ({
      workshopId: String(1000 + i),
      bytesDone: i * mb,
      bytesTotal: 40 * mb,
    }));
    await bridge.emit(
      'operation-status',
      operation({
        operationId: '9',
        kind: 'join',
        serverId: target.id,
        stage: 'downloading',
        message: 'Downloading 8 Workshop mods',
        progress,
      }),
    );
    const cancel = page.getByRole('button', { name: 'Cancel preparation' });
    await cancel.waitFor();
    const reachable = await page.evaluate(() => {
      const button = document.querySelector('.drawer__joinrow .drawer__cancel') as HTMLElement;
      const cta = (document.querySelector('.drawer .btn--cta') as HTMLElement).getBoundingClientRect();
      const box = button.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return {
        inWindow: box.bottom <= window.innerHeight && box.right <= window.innerWidth,
        hit: hit === button || button.contains(hit),
        besideCta: Math.abs(box.top - cta.top) < 2,
      };
    });
    expect(reachable).toEqual({ inWindow: true, hit: true, besideCta: true });
    await cancel.click();
    await bridge.waitForCall('cancel_operation');
    expectClean({ page, ...watched });
  });
});

describe('a list that could not be loaded', () => {
  const down = snapshotStatus({
    total: 0,
    generatedAt: 0,
    source: 'empty',
    lastCheckedAt: 1_700_000_000,
    error: 'Could not reach server list: Failed to connect to list.example port 443: Connection refused',
    errorKind: 'unreachable',
  });

  it('says why on a first start, offers Retry, keeps the error behind Details and shows no green light', async () => {
    const { page, bridge, ...watched } = await h.open({
      bridge: quietDesktop({
        snapshot_info: { ok: down },
        refresh_servers: { error: { code: 'snapshot_refresh', message: down.error as string, retryable: true } },
      }),
      prefs: seenAll,
      ready: '.grid__failure',
    });
    expect(await page.textContent('.grid__failure .empty__title')).toBe('The server list could not be loaded');
    expect(await page.textContent('.grid__failure .empty__text')).toBe(
      'The list service could not be reached. Check your internet connection, then retry.',
    );
    expect(await page.isVisible('.grid__failure .disclosure__body')).toBe(false);
    await page.click('.grid__failure summary');
    expect(await page.textContent('.grid__failure .disclosure__body')).toBe(down.error);
    expect(await page.getAttribute('.statusbar__led', 'class')).toContain('is-error');
    expect(await page.textContent('.statusbar')).toContain('Server list not loaded');
    expect(await page.textContent('body')).not.toContain('empty right now');
    await page.click('.grid__failure button:has-text("Retry")');
    await bridge.waitForCall('refresh_servers');
    expectClean({ page, ...watched });
  });

  it('while the first list is on its way, says so instead of an empty list', async () => {
    const { page } = await h.open({
      bridge: quietDesktop({
        snapshot_info: { ok: snapshotStatus({ total: 0, generatedAt: 0, source: 'empty', lastCheckedAt: null }) },
      }),
      prefs: seenAll,
      ready: '.grid-state .empty',
    });
    expect(await page.textContent('.grid-state .empty')).toContain('Fetching the server list…');
    expect(await page.getAttribute('.statusbar__led', 'class')).toContain('is-busy');
  });

  it('keeps a cached list after a failed refresh and says it is the offline copy, and since when', async () => {
    const now = stoppedAtSecs;
    const rows = ordered(20);
    const stale = snapshotStatus({
      total: 20,
      generatedAt: now - 7200,
      source: 'cache',
      lastCheckedAt: now,
      error: 'Server list returned HTTP 503',
      errorKind: 'serviceError',
    });
    const { page } = await h.open({
      // The list's age is read against this time, whatever the machine's clock says.
      fixedTime: stoppedAt,
      bridge: quietDesktop({ query_servers: { ok: serverPage(rows) }, snapshot_info: { ok: stale } }),
      prefs: seenAll,
      ready: '.refresh__problem',
    });
    expect(await page.textContent('.refresh__age')).toContain('Offline copy, made 2 h ago');
    expect(await page.textContent('.refresh__problem')).toContain(
      'Could not update the list: the list service answered with an error.',
    );
    expect(await page.textContent('.refresh__problem > span')).not.toContain('503');
    await page.click('.refresh__problem summary');
    expect(await page.textContent('.refresh__problem .disclosure__body')).toBe('Server list returned HTTP 503');
    expect(await page.getAttribute('.statusbar__led', 'class')).toContain('is-warn');
    expect(await page.locator('.grid__canvas .grid__row').count()).toBeGreaterThan(5);
  });
});

describe('a machine without Steam or DayZ', () => {
  const cases: {
    name: string;
    view: Partial<SettingsView>;
    notice: string;
    pointer: string;
    join: string;
    mods: string;
  }[] = [
    {
      name: 'no Steam',
      view: {
        steamFound: false,
        detectedDayzPath: null,
        effectiveDayzPath: null,
        dayzPathValid: false,
        steamAccount: null,
        steamAccounts: [],
        helper: { state: 'unchecked', code: null, detail: null },
      },
      notice: 'Steam is not installed on this computer.',
      pointer: 'Steam is not installed. See above the list.',
      join: 'Install Steam to join',
      mods: 'Steam is not installed, so there are no Workshop mods to show.',
    },
    {
      name: 'no DayZ',
      view: { detectedDayzPath: null, effectiveDayzPath: null, dayzPathValid: false },
      notice: 'DayZ was not found in your Steam libraries.',
      pointer: 'DayZ was not found. See above the list.',
      join: 'Install DayZ to join',
      mods: 'DayZ was not found, so Skelvane cannot look for its Workshop mods.',
    },
  ];
  it.each(cases)(
    '$name: one notice on the servers screen, a Join that explains and starts nothing, a Mods screen that says why',
    async ({ view, notice, pointer, join, mods }) => {
      const rows = ordered(10);
      const { page, bridge, ...watched } = await h.open({
        bridge: quietDesktop({
          query_servers: { ok: serverPage(rows) },
          refresh_server: { ok: liveOf(rows[0] as ServerRow) },
          get_settings: { ok: settingsView(view) },
          mod_diff: { ok: { serverId: (rows[0] as ServerRow).id, entries: [], downloadBytes: 0, ready: true } },
        }),
        prefs: seenAll,
        ready: '.servers__notice',
      });
      expect(await page.locator('.servers__notice').count()).toBe(1);
      expect(await page.textContent('.servers__notice')).toContain(notice);
      await page.click('#srow-0');
      await page.waitForSelector('.drawer .livebar--ok');
      await page.waitForSelector('.drawer__setup');
      // The notice says it whole; the drawer points to it.
      expect(await page.innerText('.drawer__setup')).toBe(pointer);
      expect(await page.textContent('.drawer .btn--cta')).toBe(join);
      expect(await page.isDisabled('.drawer .btn--cta')).toBe(true);
      expect((await bridge.calls('join_server')).length).toBe(0);
      // Closed, the notice stays closed for the page run, and the drawer says it whole.
      await page.click('.servers__notice [aria-label="Close this notice"]');
      expect(await page.locator('.servers__notice').count()).toBe(0);
      expect(await page.textContent('.drawer__setup')).toContain(notice);
      await page.click('.nav__item:has-text("Mods")');
      await page.waitForSelector('.table__empty');
      expect(await page.textContent('.table__empty')).toContain(mods);
      await page.click('.nav__item:has-text("Servers")');
      await page.waitForSelector('#srow-0 .c-name__text');
      expect(await page.locator('.servers__notice').count()).toBe(0);
      expectClean({ page, ...watched });
    },
  );
});

describe('the Steam helper in Settings', () => {
  const cases: { name: string; helper: SettingsView['helper']; words: string[]; detail: string | null }[] = [
    {
      name: 'without Steam’s library',
      helper: { state: 'noLibrary', code: null, detail: '/opt/skelvane/libsteam_api.so' },
      words: [
        'Skelvane’s Steam helper cannot start: Steam’s library is missing.',
        'Put libsteam_api.so from the Steamworks SDK',
      ],
      detail: 'Not found: /opt/skelvane/libsteam_api.so',
    },
    {
      name: 'after a run that could not reach Steam',
      helper: {
        state: 'failed',
        code: 'steam_not_running',
        detail: 'Start Steam and sign in with the account that owns DayZ.',
      },
      words: ['The Steam helper could not reach Steam.', 'Start Steam and sign in'],
      detail: 'Start Steam and sign in with the account that owns DayZ. (steam_not_running)',
    },
    {
      name: 'before any run',
      helper: { state: 'unchecked', code: null, detail: null },
      words: ['Steam helper installed.'],
      detail: null,
    },
  ];
  it.each(cases)('$name: says what to do, never "ready"', async ({ helper, words, detail }) => {
    const { page } = await h.open({
      bridge: quietDesktop({ get_settings: { ok: settingsView({ helper }) } }),
      prefs: seenAll,
    });
    await page.click('.nav__item:has-text("Settings")');
    await page.waitForSelector('#steam .helper');
    const text = await page.textContent('#steam .helper');
    for (const word of words) expect(text).toContain(word);
    expect(text).not.toContain('ready');
    expect(await page.getAttribute('#steam .helper', 'class')).not.toContain('helper--ok');
    if (detail !== null) {
      await page.click('#steam .helper summary');
      expect(await page.textContent('#steam .helper .disclosure__body')).toBe(detail);
    }
  });
});
