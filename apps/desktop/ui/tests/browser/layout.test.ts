// What a player meets in the window: the page never scrolls as a whole, the server list keeps its
// rows beside the open drawer while an operation runs, no toast lies over the drawer's Join button,
// the sort headers work from the keyboard, and an accessibility checker finds nothing on any screen
// in any skin.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { OperationStatus, ServerRow } from '../../src/api/types';
import { expectClean, setUpHarness, type Prefs } from './harness';
import { passTime, settled, stillPage, stopClock } from './pageTime';
import {
  operation,
  progression,
  quietDesktop,
  settingsView,
  snapshotStatus,
  type Call,
  type Script,
} from './scriptedBridge';
import { missingDiff, serverPage, serverRow } from './serverFixtures';

// What start-up says when settings.json and state.json could not be read back.
const warnings = [
  'Could not recover settings: expected value at line 1 column 1',
  'Could not recover saved favorites and sessions: EOF while parsing an object at line 1 column 1',
];

const h = setUpHarness();
const axeSource = readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const rows: ServerRow[] = Array.from({ length: 60 }, (_, i) =>
  serverRow({
    id: `10.0.${i}.1:2302`,
    name: `Server ${i} | ${i % 2 === 0 ? 'PvE' : 'Hardcore PvP'}`,
    players: 60 - i,
    modCount: 3,
    missingModCount: i % 3,
    password: i % 7 === 3,
  }),
);
const opened = rows[2] as ServerRow;
const mb = 1024 * 1024;

const allSkins = { unlockedSkins: ['field', 'clean', 'cinematic'], nextUnlock: null };
const skins: { name: string; prefs: Prefs }[] = [
  { name: 'field', prefs: { skin: 'field', theme: 'dark' } },
  { name: 'clean', prefs: { skin: 'clean', theme: 'dark' } },
  { name: 'clean light', prefs: { skin: 'clean', theme: 'light' } },
  { name: 'cinematic', prefs: { skin: 'cinematic', theme: 'dark' } },
];

function desktop(over: Script = {}): Script {
  return quietDesktop({
    query_servers: { ok: serverPage(rows) },
    mod_diff: { ok: missingDiff(opened.id) },
    refresh_server: { ok: { summary: opened, modsComplete: true, queriedAt: 1_700_000_000 } },
    progression: { ok: progression(allSkins) },
    ...over,
  });
}

const seen = { seenUnlocks: ['field', 'clean', 'cinematic'] };

async function openDrawer(page: Page): Promise<void> {
  await page.click('#srow-2');
  await page.waitForSelector('.drawer .livebar--ok');
  await page.waitForSelector('.drawer .difflist__item');
}

// Rows wholly inside both the grid's body and the window.
function rowsInView(page: Page): Promise<number> {
  return page.evaluate(() => {
    const body = (document.querySelector('.grid__body') as HTMLElement).getBoundingClientRect();
    const bottom = Math.min(body.bottom, window.innerHeight);
    return [...document.querySelectorAll('.grid__canvas .grid__row')].filter((row) => {
      const box = row.getBoundingClientRect();
      return box.top >= body.top - 0.5 && box.bottom <= bottom + 0.5;
    }).length;
  });
}

const documentOffset = (page: Page) =>
  page.evaluate(() => {
    const root = document.scrollingElement as Element;
    return {
      top: root.scrollTop,
      left: root.scrollLeft,
      app: (document.querySelector('.app') as HTMLElement).getBoundingClientRect().top,
    };
  });

const still = { top: 0, left: 0, app: 0 };

describe('the window holds still', () => {
  it.each(skins)(
    'never scrolls while Tab visits every screen and every section link is followed, in $name',
    async ({ prefs }) => {
      const watched = await h.open({ bridge: desktop(), prefs: { ...prefs, ...seen }, ready: '#srow-0 .c-name__text' });
      const { page } = watched;
      for (const screen of ['Servers', 'Mods', 'Stats', 'Settings']) {
        await page.click(`.nav__item:has-text("${screen}")`);
        if (screen === 'Servers') await openDrawer(page);
        if (screen === 'Settings') await page.waitForSelector('#game');
        await page.focus('.skip-link');
        // Round the whole focus order once: back at the skip link, every stop has been visited.
        for (let presses = 0; presses < 250; presses += 1) {
          await page.keyboard.press('Tab');
          expect(await documentOffset(page), `after ${presses + 1} Tab presses on ${screen}`).toEqual(still);
          if (await page.evaluate(() => document.activeElement?.classList.contains('skip-link'))) break;
        }
      }
      const links = await page.$$('.secnav__link');
      expect(links).toHaveLength(7);
      for (const link of links) {
        await link.click();
        await settled(page);
        expect(await documentOffset(page)).toEqual(still);
      }
      expectClean(watched);
    },
  );
});

describe('the settings screen', () => {
  const widths = [
    { width: 1000, height: 640 },
    { width: 1280, height: 800 },
    { width: 1920, height: 1080 },
  ];
  const cases = skins.flatMap((skin) =>
    widths.map((viewport) => ({
      look: skin.name,
      prefs: skin.prefs,
      size: `${viewport.width}x${viewport.height}`,
      viewport,
    })),
  );
  it.each(cases)(
    'never scrolls sideways, and its section bar hides what scrolls under it, at $size in $look',
    async ({ prefs, viewport }) => {
      const watched = await h.open({ bridge: desktop(), prefs: { ...prefs, ...seen }, viewport });
      const { page } = watched;
      await page.click('.nav__item:has-text("Settings")');
      await page.waitForSelector('#game');
      const screen = page.locator('.settings-screen');
      expect(await screen.evaluate((el) => el.scrollWidth - el.clientWidth)).toBe(0);
      // Scrolled so that the Steam section's text passes under the bar: the bar stays on top, at the
      // screen's top edge, and paints an opaque background over it.
      await screen.evaluate((el) => {
        const steam = document.getElementById('steam') as HTMLElement;
        el.scrollTop = steam.offsetTop - 10;
      });
      const bar = await page.evaluate(() => {
        const nav = document.querySelector('.secnav') as HTMLElement;
        const box = nav.getBoundingClientRect();
        const scroller = document.querySelector('.settings-screen') as HTMLElement;
        const view = scroller.getBoundingClientRect();
        const colour = getComputedStyle(nav).backgroundColor;
        // "rgba(r, g, b, a)" or "color(srgb r g b / a)"; no alpha written is opaque.
        const alpha = (/\/\s*([\d.]+)\s*\)$/.exec(colour) ??
          /^rgba\([^,]+,[^,]+,[^,]+,\s*([\d.]+)\)$/.exec(colour))?.[1];
        return {
          atTop: Math.abs(box.top - view.top) < 0.5,
          fullWidth: Math.abs(box.left - view.left) < 0.5 && Math.abs(box.width - scroller.clientWidth) < 0.5,
          opaque: alpha === undefined || Number(alpha) === 1,
          onTop: nav.contains(document.elementFromPoint(box.left + box.width - 4, box.top + box.height / 2)),
        };
      });
      expect(bar).toEqual({ atTop: true, fullWidth: true, opaque: true, onTop: true });
      expectClean(watched);
    },
  );
});

describe('the list gets its room', () => {
  const sizes = [
    { name: '1000x640', viewport: { width: 1000, height: 640 }, least: 8 },
    { name: '1280x800', viewport: { width: 1280, height: 800 }, least: 12 },
  ];
  // A mod update puts the banner above the screen; a join of the open server is shown by the
  // drawer itself.
  const running: { name: string; status: OperationStatus }[] = [
    {
      name: 'a mod update',
      status: operation({
        kind: 'update',
        stage: 'downloading',
        workshopIds: ['11', '12', '13'],
        message: 'Downloading Workshop mods',
        progress: [
          { workshopId: '11', bytesDone: 40 * mb, bytesTotal: 40 * mb },
          { workshopId: '12', bytesDone: 10 * mb, bytesTotal: 98 * mb },
          { workshopId: '13', bytesDone: 0, bytesTotal: 0 },
        ],
      }),
    },
    {
      name: 'a join of the open server',
      status: operation({
        kind: 'join',
        serverId: opened.id,
        stage: 'downloading',
        message: 'Downloading mods',
        progress: [
          { workshopId: '1828439124', bytesDone: 60 * mb, bytesTotal: 100 * mb },
          { workshopId: '1710977250', bytesDone: 0, bytesTotal: 50 * mb },
        ],
      }),
    },
  ];
  const cases = skins.flatMap((skin) =>
    sizes.flatMap((size) =>
      running.map((run) => ({
        look: skin.name,
        prefs: skin.prefs,
        size: size.name,
        viewport: size.viewport,
        least: size.least,
        run: run.name,
        status: run.status,
      })),
    ),
  );
  it.each(cases)(
    'shows $least rows at $size in $look with the drawer open during $run',
    async ({ prefs, viewport, least, status }) => {
      const watched = await h.open({
        bridge: desktop(),
        prefs: { ...prefs, ...seen },
        viewport,
        ready: '#srow-0 .c-name__text',
      });
      const { page, bridge } = watched;
      await openDrawer(page);
      await bridge.waitForListener('operation-status');
      await bridge.emit('operation-status', status);
      if (status.kind === 'join') {
        await page.waitForSelector('.drawer .jsteps');
        expect(await page.locator('.operation-banner').count()).toBe(0);
        expect(await page.textContent('.drawer .jmods')).toContain('VPPAdminTools');
      } else {
        await page.waitForSelector('.operation-banner .operation-banner__sum');
      }
      await stillPage(page);
      expect(await rowsInView(page)).toBeGreaterThanOrEqual(least);
      // The drawer's Join button and its actions stay inside the window.
      for (const selector of ['.drawer .btn--cta', '.drawer__actions .icon-btn', '.drawer__actions .btn--grow']) {
        const box = await page.locator(selector).boundingBox();
        expect(box, selector).not.toBeNull();
        expect((box?.y ?? 0) + (box?.height ?? 0), selector).toBeLessThanOrEqual(viewport.height);
      }
      expectClean(watched);
    },
  );
});

describe('nothing covers the Join button', () => {
  const sizes = [
    { name: '1000x640', viewport: { width: 1000, height: 640 } },
    { name: '1280x800', viewport: { width: 1280, height: 800 } },
  ];
  it.each(sizes)('keeps unlock, status and warning toasts off the drawer at $name', async ({ viewport }) => {
    const watched = await h.open({
      // Two skins unlocked at once, start-up warnings and a status toast all at the same time.
      bridge: desktop({ get_startup_warnings: { ok: warnings }, progression: { hold: 'progression' } }),
      prefs: { seenUnlocks: ['field'] },
      viewport,
      ready: '#srow-0 .c-name__text',
    });
    const { page, bridge } = watched;
    await openDrawer(page);
    // The clock stops before the unlock comes, so no toast goes before it is looked at.
    await bridge.waitForHeld('progression');
    await stopClock(page);
    await bridge.release('progression', { ok: progression(allSkins) });
    await page.waitForSelector('.toast');
    expect(await page.locator('.toast').count()).toBe(1);
    expect(await page.locator('.toast .toast__title').allInnerTexts()).toHaveLength(2);
    await page.keyboard.press('F5');
    await page.waitForSelector('.itoast--ok');
    await page.waitForSelector('.itoast--lines');
    await stillPage(page);
    const covered = await page.evaluate(() => {
      const targets = [
        '.drawer .btn--cta',
        '.drawer__actions .icon-btn',
        '.drawer__actions .btn--grow',
        '.drawer .icon-btn[aria-label="Close details"]',
      ];
      const problems: string[] = [];
      for (const selector of targets) {
        const element = document.querySelector(selector) as HTMLElement;
        const box = element.getBoundingClientRect();
        const points = [
          [box.left + 3, box.top + 3],
          [box.right - 3, box.top + 3],
          [box.left + 3, box.bottom - 3],
          [box.right - 3, box.bottom - 3],
          [box.left + box.width / 2, box.top + box.height / 2],
        ];
        for (const [x, y] of points) {
          const hit = document.elementFromPoint(x as number, y as number);
          if (!hit || !element.contains(hit)) problems.push(`${selector} at ${x},${y}: ${hit?.className ?? 'nothing'}`);
        }
      }
      return problems;
    });
    expect(covered).toEqual([]);
  });
});

describe('sorting by keyboard', () => {
  it('reaches every sort header with Tab, shows the focus, and sorts with Enter and Space', async () => {
    const watched = await h.open({ bridge: desktop(), prefs: seen, ready: '#srow-0 .c-name__text' });
    const { page, bridge } = watched;
    const sorts = async () =>
      (await bridge.calls('query_servers')).map((call: Call) => (call.args.query as { sort?: unknown }).sort);
    await page.focus('.search__input');
    const expected = [
      { label: 'Name', key: 'Enter', sort: { key: 'name', desc: false }, ariaSort: 'ascending' },
      { label: 'Map', key: 'Space', sort: { key: 'map', desc: false }, ariaSort: 'ascending' },
      { label: 'Players', key: 'Enter', sort: { key: 'players', desc: true }, ariaSort: 'descending' },
      { label: 'Mods', key: 'Space', sort: { key: 'missingMods', desc: false }, ariaSort: 'ascending' },
    ];
    for (const { label, key, sort, ariaSort } of expected) {
      for (let presses = 0; presses < 30; presses += 1) {
        await page.keyboard.press('Tab');
        const name = await page.evaluate(() =>
          document.activeElement?.classList.contains('sort-btn') ? document.activeElement.textContent : null,
        );
        if (name?.startsWith(label)) break;
      }
      const focused = await page.evaluate(() => {
        const active = document.activeElement as HTMLElement;
        const style = getComputedStyle(active);
        return {
          sort: active.classList.contains('sort-btn'),
          ring: style.outlineStyle !== 'none' || style.boxShadow !== 'none',
        };
      });
      expect(focused, label).toEqual({ sort: true, ring: true });
      const before = (await sorts()).length;
      await page.keyboard.press(key);
      await bridge.waitForCall('query_servers', before + 1);
      expect((await sorts()).at(-1), label).toEqual(sort);
      const header = page.locator('.grid__head [role="columnheader"]', {
        has: page.locator(`.sort-btn:has-text("${label}")`),
      });
      expect(await header.getAttribute('aria-sort')).toBe(ariaSort);
    }
    expectClean(watched);
  });
});

describe('accessibility checker', () => {
  const screens = [
    { label: 'Servers', ready: '.drawer .difflist__item' },
    { label: 'Mods', ready: '.table tbody tr' },
    { label: 'Stats', ready: '.bars__item' },
    { label: 'Settings', ready: '#game' },
  ];
  const looks = [
    { name: 'field', query: '?skin=field', scheme: 'dark' as const },
    { name: 'clean', query: '?skin=clean', scheme: 'dark' as const },
    { name: 'clean light', query: '?skin=clean', scheme: 'light' as const },
    { name: 'cinematic', query: '?skin=cinematic', scheme: 'dark' as const },
  ];
  it.each(looks)('finds no contrast or ARIA fault on any screen in $name', async ({ query, scheme }) => {
    const watched = await h.open({
      query,
      colorScheme: scheme,
      prefs: { theme: 'system', seenUnlocks: ['field', 'clean', 'cinematic'] },
      ready: '#srow-2 .c-name__text',
    });
    const { page } = watched;
    // Through the inspector's channel, which the page's security policy does not govern.
    await page.evaluate(await axeSource);
    const found: string[] = [];
    for (const { label, ready } of screens) {
      await page.click(`.nav__item:has-text("${label}")`);
      if (label === 'Servers') await page.click('#srow-2');
      await page.waitForSelector(ready);
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      // Entry animations finish first: a half-faded element has no settled contrast.
      await stillPage(page);
      const violations = await page.evaluate(async () => {
        const axe = (
          window as unknown as {
            axe: {
              run(
                context: Document,
                options: object,
              ): Promise<{ violations: { id: string; nodes: { target: string[]; failureSummary?: string }[] }[] }>;
            };
          }
        ).axe;
        const result = await axe.run(document, {
          runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
        });
        return result.violations.flatMap((violation) =>
          violation.nodes.map(
            (node) =>
              `${violation.id} ${node.target.join(' ')}: ${(node.failureSummary ?? '').split('\n').slice(1, 2).join(' ')}`,
          ),
        );
      });
      found.push(...violations.map((violation) => `${label}: ${violation}`));
    }
    expect(found).toEqual([]);
    expectClean(watched);
  });
});

// The checker cannot judge text over a texture or a gradient (the field and cinematic backdrops), so
// the skins' own colours are held to the same ratios directly: every text colour on every surface
// it is drawn on, status colours on their tints, and text on the accent fill.
describe('colour tokens', () => {
  it.each(skins)('keep text at 4.5:1 on every surface in $name', async ({ prefs }) => {
    const watched = await h.open({ bridge: desktop(), prefs: { ...prefs, ...seen } });
    const low = await watched.page.evaluate(() => {
      const probe = document.createElement('div');
      document.querySelector('.app')?.append(probe);
      const rgba = (value: string): number[] => {
        probe.style.color = value;
        const [r, g, b, a] = (getComputedStyle(probe).color.match(/[\d.]+/g) ?? []).map(Number);
        return [r ?? 0, g ?? 0, b ?? 0, a ?? 1];
      };
      const token = (name: string) => rgba(getComputedStyle(probe).getPropertyValue(name).trim());
      const over = (top: number[], under: number[]) => {
        const a = top[3] as number;
        return [0, 1, 2].map((i) => (top[i] as number) * a + (under[i] as number) * (1 - a)).concat(1);
      };
      const luminance = (c: number[]) => {
        const f = (v: number) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(c[0] as number) + 0.7152 * f(c[1] as number) + 0.0722 * f(c[2] as number);
      };
      const ratio = (a: number[], b: number[]) => {
        const [x, y] = [luminance(a), luminance(b)].sort((m, n) => n - m) as [number, number];
        return (x + 0.05) / (y + 0.05);
      };
      const base = token('--bg');
      const surfaces = ['--bg', '--bg-sunken', '--bg-elev', '--bg-elev-2', '--panel', '--head-bg', '--control-bg'];
      const texts = ['--text', '--text-muted', '--text-faint', '--accent-text', '--ok', '--warn', '--danger', '--info'];
      const pairs: [string, number[], string, number[]][] = [];
      for (const surface of surfaces) {
        const under = over(token(surface), base);
        for (const text of texts) pairs.push([text, over(token(text), under), surface, under]);
      }
      for (const status of ['ok', 'warn', 'danger', 'info']) {
        const tint = over(token(`--${status}-bg`), over(token('--bg-elev-2'), base));
        pairs.push([`--${status}`, token(`--${status}`), `--${status}-bg`, tint]);
      }
      pairs.push(['--accent-contrast', token('--accent-contrast'), '--accent', over(token('--accent'), base)]);
      probe.remove();
      return pairs
        .map(([text, fg, surface, bg]) => ({ pair: `${text} on ${surface}`, ratio: ratio(fg, bg) }))
        .filter((p) => p.ratio < 4.5);
    });
    expect(low).toEqual([]);
  });
});

describe('the in-game name', () => {
  it('refuses what the back end would change, saves what it keeps, and never says Saved for a changed name', async () => {
    const name = 'Ivan 山 😀';
    const watched = await h.open({
      bridge: desktop({
        save_settings: [{ ok: settingsView({ profileName: name }) }, { ok: settingsView({ profileName: 'Bob' }) }],
      }),
      prefs: seen,
    });
    const { page, bridge } = watched;
    await page.click('.nav__item:has-text("Settings")');
    const field = page.getByLabel('In-game name');
    await field.waitFor();
    const refusals = [
      { text: 'Bob "the" Bandit', error: 'The name cannot hold double quotes (") or control characters.' },
      { text: 'x'.repeat(33), error: 'Use at most 32 characters; this name has 33.' },
    ];
    for (const { text, error } of refusals) {
      await field.fill(text);
      await field.press('Enter');
      await page.waitForSelector(`.sfield__error:has-text(${JSON.stringify(error)})`);
    }
    expect(await bridge.calls('save_settings')).toEqual([]);
    await field.fill(name);
    // The clock stops first: the mark stays 2.2 s, and only a new answer may take it away.
    await stopClock(page);
    await field.press('Enter');
    expect((await bridge.waitForCall('save_settings')).args).toEqual({ patch: { profileName: name } });
    await page.waitForSelector('.sfield__saved');
    // The back end stores something else than what was sent: an error, never "Saved".
    await field.fill('Bob Bandit');
    await field.press('Enter');
    await bridge.waitForCall('save_settings', 2);
    await page.waitForSelector('.sfield__error:has-text("Saved as “Bob”")');
    expect(await page.locator('.sfield__saved').count()).toBe(0);
    expectClean(watched);
  });
});

describe('start-up and empty states', () => {
  it('shows a failed first load in the grid with Retry, without placeholders or "Loading"', async () => {
    const watched = await h.open({
      bridge: desktop({
        query_servers: [
          { error: { code: 'storage_error', message: 'disk unreadable', retryable: true } },
          { ok: serverPage(rows) },
        ],
      }),
      prefs: seen,
      ready: '.grid__failure',
    });
    const { page } = watched;
    expect(await page.textContent('.grid__failure')).toContain('Skelvane could not show its server list.');
    expect(await page.textContent('.grid__failure .disclosure__body')).toBe('disk unreadable');
    expect(await page.locator('.grid__row--static').count()).toBe(0);
    expect(await page.locator('.skeleton').count()).toBe(0);
    expect(await page.textContent('.statusbar')).not.toContain('Loading');
    expect(await page.getAttribute('.statusbar__led', 'class')).toContain('is-error');
    await page.click('.grid__failure button:has-text("Retry loading")');
    await page.waitForSelector('#srow-0 .c-name__text');
    expect(await page.locator('.grid__failure').count()).toBe(0);
  });

  it('offers Refresh for an empty list', async () => {
    const watched = await h.open({
      bridge: desktop({ query_servers: { ok: serverPage([]) }, refresh_servers: { ok: snapshotStatus({ total: 0 }) } }),
      prefs: seen,
      ready: '.empty',
    });
    const { page, bridge } = watched;
    expect(await page.textContent('.empty')).toContain('The server list is empty right now.');
    await page.click('.empty button:has-text("Refresh")');
    await bridge.waitForCall('refresh_servers');
  });

  it('lists start-up warnings one a line with their errors behind Details, and keeps them until dismissed', async () => {
    const watched = await h.open({
      clockAt: Date.UTC(2026, 5, 1),
      bridge: desktop({ get_startup_warnings: { ok: warnings } }),
      prefs: seen,
      ready: '.itoast--lines',
    });
    const { page } = watched;
    expect(await page.locator('.itoast--lines li').allInnerTexts()).toEqual([
      'Your settings could not be read, so the defaults are in use. Check them in Settings and change what you had set before.\nDetails',
      'Your saved favourites and play sessions could not be read, so they start empty. Mark your favourite servers again; play from now on is recorded as before.\nDetails',
    ]);
    await page.click('.itoast--lines li:first-child summary');
    expect(await page.textContent('.itoast--lines li:first-child .disclosure__body')).toBe(warnings[0]);
    await page.clock.runFor(60_000);
    expect(await page.locator('.itoast--lines').count()).toBe(1);
    await page.click('[aria-label="Dismiss start-up warnings"]');
    expect(await page.locator('.itoast--lines').count()).toBe(0);
  });

  it('tells a finished background operation by a toast that goes after 3.5 s, and leaves no banner', async () => {
    const done = operation({ kind: 'verify', state: 'done', cancellable: false, message: 'Installed mods checked' });
    const watched = await h.open({
      bridge: desktop({ get_operation_status: { hold: 'status' } }),
      prefs: seen,
    });
    const { page, bridge } = watched;
    await bridge.waitForHeld('status');
    await stopClock(page);
    await bridge.release('status', { ok: done });
    await page.waitForSelector('.itoast--ok');
    expect(await page.textContent('.itoast--ok')).toContain('Mod & game preparation · Installed mods checked');
    expect(await page.locator('.operation-banner').count()).toBe(0);
    await passTime(page, 3_499);
    expect(await page.locator('.itoast--ok').count()).toBe(1);
    await passTime(page, 1);
    expect(await page.locator('.itoast--ok').count()).toBe(0);
  });
});
