// What the player reads is true now and reads whole: the banner and the drawer after the game of a
// join closed, a join that timed out, every banner state and toast with each button holding its
// label at every size, the list header's failure beside the drawer in the narrowest window, a
// missing Steam library said in one set of words and in one place, DayZ running (at start, or found
// by a refusal) and what is left once it has closed, and a long failure read whole.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { InstalledModRow, LiveRefresh, OperationStatus, Progression, ServerRow } from '../../src/api/types';
import { expectClean, setUpHarness } from './harness';
import { settled, stillPage, stoppedAt, stoppedAtSecs, stopClock } from './pageTime';
import { operation, progression, quietDesktop, settingsView, snapshotStatus, type Script } from './scriptedBridge';
import { missingDiff, readyDiff, serverPage, serverRow } from './serverFixtures';

const h = setUpHarness();
const seenAll = { seenUnlocks: ['field', 'clean', 'cinematic'] };

const rows = (count: number): ServerRow[] =>
  Array.from({ length: count }, (_, i) =>
    serverRow({ id: `10.0.${i}.1:2302`, name: `Server ${String(i).padStart(2, '0')} | PvE`, modCount: 3 }),
  );

const liveOf = (row: ServerRow, queriedAt = Math.floor(Date.now() / 1000)): LiveRefresh => ({
  summary: row,
  modsComplete: true,
  queriedAt,
});

const doneJoin = (serverId: string): OperationStatus =>
  operation({
    operationId: '7',
    kind: 'join',
    serverId,
    state: 'done',
    stage: 'gameRunning',
    cancellable: false,
    message: 'DayZ is running. Connection to the server is handled by the game.',
  });

// Every button whose label does not fit inside it, in a list of where and how.
async function spilledLabels(page: Page, scope: string): Promise<string[]> {
  return page.evaluate((selector) => {
    const spilled: string[] = [];
    for (const button of document.querySelectorAll<HTMLElement>(`${selector} button`)) {
      if (button.scrollHeight > button.clientHeight || button.scrollWidth > button.clientWidth) {
        spilled.push(
          `${button.textContent?.trim()}: ${button.scrollWidth}x${button.scrollHeight} in ${button.clientWidth}x${button.clientHeight}`,
        );
      }
    }
    return spilled;
  }, scope);
}

describe('after the game of a join closed', () => {
  it('the banner goes and the drawer says the game closed; an older session ending changes nothing', async () => {
    const list = rows(10);
    const target = list[2] as ServerRow;
    const { page, bridge, ...watched } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        query_servers: { ok: serverPage(list) },
        refresh_server: { ok: liveOf(target) },
        mod_diff: { ok: readyDiff(target.id) },
        get_operation_status: { ok: doneJoin(target.id) },
      }),
      ready: '.operation-banner',
    });
    expect(await page.textContent('.operation-banner [role="status"]')).toContain('DayZ is running');
    await page.click('#srow-2');
    await page.waitForSelector('.drawer .notice--ok');
    expect(await page.textContent('.drawer .notice--ok')).toContain('DayZ is running.');
    // Another server's session ending is not this game closing.
    await bridge.emit('session-ended', { serverId: (list[5] as ServerRow).id, secs: 60 });
    await settled(page);
    expect(await page.locator('.drawer .notice--ok').count()).toBe(1);
    await bridge.emit('session-ended', { serverId: target.id, secs: 3600 });
    await page.waitForSelector('.drawer .drawer__closed');
    expect(await page.textContent('.drawer .drawer__closed')).toBe(
      ' DayZ has closed. Your time on this server is counted in Stats.',
    );
    expect(await page.textContent('.drawer .btn--cta')).toBe('Join again');
    await page.click('.nav__item:has-text("Stats")');
    await settled(page);
    expect(await page.locator('.operation-banner').count()).toBe(0);
    expect(await page.innerText('body')).not.toContain('DayZ is running');
    expectClean({ page, ...watched });
  });

  it('a new join after it is "running" again until its own game closes', async () => {
    const target = serverRow();
    const { page, bridge } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({ get_operation_status: { ok: doneJoin(target.id) } }),
      ready: '.operation-banner',
    });
    await bridge.emit('session-ended', { serverId: target.id, secs: 60 });
    await expect.poll(() => page.locator('.operation-banner').count()).toBe(0);
    // The next join ends the older session first, while it still runs, then finishes.
    await bridge.emit('operation-status', {
      ...doneJoin(target.id),
      operationId: '8',
      state: 'running',
      stage: 'launching',
    });
    await bridge.emit('session-ended', { serverId: target.id, secs: 0 });
    await bridge.emit('operation-status', { ...doneJoin(target.id), operationId: '8' });
    await page.waitForSelector('.operation-banner:has-text("DayZ is running")');
  });
});

describe('a join that timed out waiting for the game', () => {
  it('says only that it failed and what to do, and marks the start as the failed step', async () => {
    const list = rows(5);
    const target = list[1] as ServerRow;
    const timedOut = operation({
      operationId: '9',
      kind: 'join',
      serverId: target.id,
      state: 'error',
      stage: 'launching',
      cancellable: false,
      message: 'The DayZ game process did not appear within three minutes. Check Steam and BattlEye, then retry.',
      error: {
        code: 'launch_timeout',
        message: 'The DayZ game process did not appear within three minutes. Check Steam and BattlEye, then retry.',
        retryable: true,
      },
    });
    const { page } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        query_servers: { ok: serverPage(list) },
        refresh_server: { ok: liveOf(target) },
        mod_diff: { ok: missingDiff(target.id) },
        get_operation_status: { ok: timedOut },
      }),
      ready: '.operation-banner',
    });
    const banner = await page.innerText('.operation-banner');
    expect(banner).toContain('The DayZ game process did not appear within three minutes.');
    expect(banner).not.toMatch(/Launch requested|Waiting for the game/);
    await page.click('#srow-1');
    await page.waitForSelector('.drawer .jsteps');
    const states = await page.$$eval('.jsteps .jstep', (steps) =>
      steps.map((step) => [...step.classList].find((name) => name.startsWith('jstep--'))),
    );
    // Nothing was downloaded in this join: its download step says so.
    expect(states).toEqual(['jstep--done', 'jstep--skipped', 'jstep--done', 'jstep--error']);
  });
});

describe('a Steam helper that could not reach Steam during a join', () => {
  // The server answered; asking Steam about its mods failed: that is not "Checking server: failed".
  it('marks the mods step failed, not the server check', async () => {
    const list = rows(5);
    const target = list[0] as ServerRow;
    const failure = { code: 'helper_timeout', message: 'Steam helper did not start in time.', retryable: true };
    const { page, bridge } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        query_servers: { ok: serverPage(list) },
        refresh_server: { ok: liveOf(target) },
        mod_diff: { ok: missingDiff(target.id) },
        join_server: { hold: 'join' },
      }),
      ready: '#srow-0',
    });
    await page.click('#srow-0');
    await page.waitForSelector('.drawer .livebar--ok');
    await page.click('.drawer .btn--cta');
    // As the desktop does: the operation ends with the failure, then the call answers.
    await bridge.waitForHeld('join');
    await bridge.emit(
      'operation-status',
      operation({ kind: 'join', serverId: target.id, state: 'error', message: failure.message, error: failure }),
    );
    await bridge.release('join', { error: failure });
    await page.waitForSelector('.drawer .notice--error');
    const words = await page.$$eval('.jsteps .jstep__row', (steps) => steps.map((step) => step.textContent));
    expect(words[0]).toContain('Checking server: done');
    expect(words[1]).toContain('Downloading mods: failed');
    expect(await page.textContent('.drawer .notice--error p')).toContain('The Steam helper did not answer in time.');
  });
});

describe('without Steam’s library beside the helper', () => {
  const noLibrary = settingsView({
    helper: { state: 'noLibrary', code: null, detail: '/opt/skelvane/libsteam_api.so' },
  });
  const title = 'Skelvane’s Steam helper cannot start: Steam’s library is missing.';

  it('explains at Join for a server that needs mods, joins a vanilla one, and says it as Settings does', async () => {
    const modded = serverRow({ id: '10.0.0.1:2302', name: 'Modded', modCount: 3 });
    const vanilla = serverRow({ id: '10.0.0.2:2302', name: 'Vanilla', modCount: 0 });
    const { page, bridge, ...watched } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        get_settings: { ok: noLibrary },
        query_servers: { ok: serverPage([modded, vanilla]) },
        refresh_server: [{ ok: liveOf(modded) }, { ok: liveOf(vanilla) }],
        // Two comparisons for each server shown: at opening, and after its live answer.
        mod_diff: [
          { ok: missingDiff(modded.id) },
          { ok: missingDiff(modded.id) },
          { ok: { serverId: vanilla.id, entries: [], downloadBytes: 0, ready: true } },
        ],
      }),
      ready: '.servers__notice',
    });
    expect(await page.innerText('.servers__notice')).toContain(title);
    await page.click('#srow-0');
    await page.waitForSelector('.drawer .livebar--ok');
    await bridge.waitForCall('mod_diff', 2);
    await page.waitForSelector('.drawer__setup');
    expect(await page.textContent('.drawer .btn--cta')).toBe('Add Steam’s library to join');
    expect(await page.isDisabled('.drawer .btn--cta')).toBe(true);
    // The notice above the list says it whole; the drawer points to it.
    expect(await page.innerText('.drawer__setup')).toBe('Steam’s library is missing. See above the list.');
    await page.click('#srow-1');
    await page.waitForSelector('.drawer .livebar--ok');
    await expect.poll(() => page.textContent('.drawer .btn--cta')).toBe('Join');
    expect(await page.locator('.drawer__setup').count()).toBe(0);
    // Settings says the same, with the missing file behind Details.
    await page.click('.nav__item:has-text("Settings")');
    await page.waitForSelector('#steam .helper');
    expect(await page.innerText('#steam .helper')).toContain(title);
    expectClean({ page, ...watched });
  });
});

describe('every banner state and toast keeps each button’s label inside it', () => {
  const sizes = [
    { width: 1000, height: 640 },
    { width: 1280, height: 800 },
    { width: 1920, height: 1080 },
  ];
  const failed = { code: 'operation_failed', message: 'Steam did not confirm every download', retryable: true };
  const banners: { name: string; status: OperationStatus }[] = [
    {
      name: 'running and cancellable',
      status: operation({ message: 'Downloading Workshop mods', stage: 'downloading' }),
    },
    { name: 'a failed mod update', status: operation({ state: 'error', cancellable: false, error: failed }) },
    {
      name: 'a failed join',
      status: operation({ kind: 'join', serverId: '10.0.0.9:2302', state: 'error', cancellable: false, error: failed }),
    },
    {
      name: 'a cancelled repair',
      status: operation({
        kind: 'repair',
        state: 'cancelled',
        cancellable: false,
        error: { code: 'cancelled', message: 'Preparation cancelled.', retryable: true },
      }),
    },
    { name: 'a finished join', status: doneJoin('10.0.0.9:2302') },
  ];
  const toasts: { name: string; script: Script; unlocks?: Progression; ready: string }[] = [
    {
      name: 'one theme unlocked',
      script: {},
      unlocks: progression({ unlockedSkins: ['field', 'clean'] }),
      ready: '.toast .toast__actions',
    },
    {
      name: 'two themes unlocked',
      script: {},
      unlocks: progression({ unlockedSkins: ['field', 'clean', 'cinematic'], nextUnlock: null }),
      ready: '.toast .toast__actions',
    },
    {
      name: 'start-up warnings',
      script: { get_startup_warnings: { ok: ['Could not recover settings: EOF while parsing a value at line 1'] } },
      ready: '.itoast--lines',
    },
  ];
  const cases = sizes.flatMap((size) => [
    ...banners.map((banner) => ({
      ...size,
      what: `banner: ${banner.name}`,
      script: { get_operation_status: { ok: banner.status } } as Script,
      unlocks: undefined as Progression | undefined,
      ready: '.operation-banner button',
      scope: '.operation-banner',
    })),
    ...toasts.map((toast) => ({
      ...size,
      what: `toast: ${toast.name}`,
      script: toast.script,
      unlocks: toast.unlocks,
      ready: toast.ready,
      scope: '.toasts',
    })),
  ]);
  it.each(cases)('$what at $width x $height', async ({ width, height, script, unlocks, ready, scope }) => {
    // The progression, which unlocks the themes, answers once the page's clock is stopped: an
    // unlock toast stays until it is measured.
    const { page, bridge } = await h.open({
      viewport: { width, height },
      prefs: { seenUnlocks: ['field'] },
      bridge: quietDesktop({ ...script, progression: { hold: 'progression' } }),
    });
    await bridge.waitForHeld('progression');
    await stopClock(page);
    await bridge.release('progression', { ok: unlocks ?? progression() });
    await page.waitForSelector(ready);
    // After the toast's entrance.
    await stillPage(page);
    expect(await page.locator(`${scope} button`).count()).toBeGreaterThan(0);
    expect(await spilledLabels(page, scope)).toEqual([]);
  });
});

describe('the list header beside the drawer in the narrowest window', () => {
  it('reads its failure whole and opens its details inside the window', async () => {
    const now = stoppedAtSecs;
    const list = rows(30);
    const stale = snapshotStatus({
      total: 30,
      generatedAt: now - 7200,
      source: 'cache',
      lastCheckedAt: now,
      error:
        'Could not reach server list: Failed to connect to lists.example.org port 443 after 3001 ms: Could not connect to server',
      errorKind: 'unreachable',
    });
    const { page, ...watched } = await h.open({
      // The ages on the page are read against this time, whatever the machine's clock says.
      fixedTime: stoppedAt,
      viewport: { width: 1000, height: 640 },
      prefs: seenAll,
      bridge: quietDesktop({
        query_servers: { ok: serverPage(list) },
        snapshot_info: { ok: stale },
        refresh_server: { ok: liveOf(list[2] as ServerRow, now) },
        mod_diff: { ok: readyDiff((list[2] as ServerRow).id) },
      }),
      ready: '.refresh__problem',
    });
    await page.click('#srow-2');
    await page.waitForSelector('.drawer .livebar--ok');
    await stillPage(page);
    const header = await page.evaluate(() => {
      const main = document.querySelector('.servers__main')!.getBoundingClientRect();
      const cut = [...document.querySelectorAll<HTMLElement>('.refresh__age, .refresh__part, .refresh__problem span')]
        .filter((part) => part.scrollWidth > part.clientWidth + 0.5)
        .map((part) => part.textContent);
      const outside = [...document.querySelectorAll('.refresh__part, .refresh__problem')]
        .map((part) => part.getBoundingClientRect())
        .filter((box) => box.left < main.left - 0.5 || box.right > main.right + 0.5);
      // "Since when" is shown, inside the line that shows the age.
      const line = document.querySelector('.refresh__age')!.getBoundingClientRect();
      const since = document.querySelector('.refresh__part')!.getBoundingClientRect();
      const shown = since.top >= line.top - 0.5 && since.bottom <= line.bottom + 0.5 && since.width > 0;
      return { cut, outside: outside.length, shown, age: document.querySelector('.refresh__age')?.textContent };
    });
    expect(header.cut).toEqual([]);
    expect(header.outside).toBe(0);
    expect(header.shown).toBe(true);
    expect(header.age).toMatch(/^Offline copy, made 2 h ago · Last check /);
    await page.click('.refresh__problem summary');
    const details = await page.evaluate(() => {
      const body = document.querySelector('.refresh__problem .disclosure__body')!.getBoundingClientRect();
      const main = document.querySelector('.servers__main')!.getBoundingClientRect();
      const nav = document.querySelector('.nav')!.getBoundingClientRect();
      return { left: body.left, right: body.right, bottom: body.bottom, mainLeft: main.left, navRight: nav.right };
    });
    expect(details.left).toBeGreaterThanOrEqual(details.navRight);
    expect(details.left).toBeGreaterThanOrEqual(details.mainLeft - 0.5);
    expect(details.right).toBeLessThanOrEqual(1000);
    expect(details.bottom).toBeLessThanOrEqual(640);
    expectClean({ page, ...watched });
  });

  // The list's age, its last check and the automatic period read whole beside the drawer, on two or
  // three lines if need be, in every skin.
  it.each(['field', 'clean', 'cinematic'])('keeps the age and the last check whole in %s', async (skin) => {
    const now = stoppedAtSecs;
    const list = rows(20);
    const { page } = await h.open({
      fixedTime: stoppedAt,
      viewport: { width: 1000, height: 640 },
      prefs: { ...seenAll, skin },
      bridge: quietDesktop({
        progression: { ok: progression({ unlockedSkins: ['field', 'clean', 'cinematic'], nextUnlock: null }) },
        snapshot_info: {
          ok: snapshotStatus({ total: 20, generatedAt: now - 30, lastCheckedAt: now - 20, source: 'network' }),
        },
        query_servers: { ok: serverPage(list) },
        refresh_server: { ok: liveOf(list[2] as ServerRow, now) },
        mod_diff: { ok: readyDiff((list[2] as ServerRow).id) },
      }),
      ready: '#srow-2',
    });
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.themeSkin)).toBe(skin);
    await page.click('#srow-2');
    await page.waitForSelector('.drawer .livebar--ok');
    await stillPage(page);
    const parts = await page.evaluate(() => {
      const age = document.querySelector('.refresh__age')!.getBoundingClientRect();
      return [...document.querySelectorAll('.refresh__part')].map((part) => {
        const box = part.getBoundingClientRect();
        const inside =
          box.left >= age.left - 0.5 &&
          box.right <= age.right + 0.5 &&
          box.top >= age.top - 0.5 &&
          box.bottom <= age.bottom + 0.5;
        return { text: part.textContent!.replace(/\s+/g, ' ').trim(), inside };
      });
    });
    expect(parts.filter((part) => part.inside).map((part) => part.text.replace(/ \d.*/, ''))).toEqual([
      'Data produced',
      '· Last check',
      '· auto every',
    ]);
  });

  it('counts no servers while no list is loaded', async () => {
    const down = snapshotStatus({ total: 0, generatedAt: 0, source: 'empty', error: 'e', errorKind: 'unreachable' });
    const { page } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({ snapshot_info: { ok: down } }),
      ready: '.refresh__age',
    });
    await expect.poll(() => page.textContent('.refresh__age')).toBe('Server list not loaded');
    expect(await page.textContent('.refresh')).not.toMatch(/servers|…/);
  });
});

const gameRefusal = {
  code: 'game_running',
  message: 'Close DayZ before changing mods or starting another game.',
  retryable: true,
};

const refusedOperation = (over: Partial<OperationStatus>): OperationStatus =>
  operation({
    state: 'error',
    stage: 'checking',
    cancellable: false,
    message: gameRefusal.message,
    error: gameRefusal,
    ...over,
  });

describe('while DayZ runs, and once it has closed', () => {
  it('a join refused because DayZ runs shows that it runs, no steps and nothing to retry, and leaves nothing once it closed', async () => {
    const list = rows(10);
    const target = list[2] as ServerRow;
    const { page, bridge, ...watched } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        query_servers: { ok: serverPage(list) },
        refresh_server: { ok: liveOf(target) },
        mod_diff: { ok: missingDiff(target.id) },
        join_server: { hold: 'join' },
      }),
      ready: '#srow-2',
    });
    await page.click('#srow-2');
    await page.waitForSelector('.drawer .livebar--ok');
    await page.click('.drawer .btn--cta');
    // The back end ends the join's operation with the refusal, then answers the call.
    await bridge.waitForHeld('join');
    await bridge.emit('operation-status', refusedOperation({ kind: 'join', serverId: target.id }));
    await page.waitForSelector('.drawer__gamerun');
    expect(await page.innerText('.drawer__gamerun')).toBe('Close DayZ to join this server.');
    expect(await page.textContent('.drawer .btn--cta')).toBe('DayZ is running');
    expect(await page.isDisabled('.drawer .btn--cta')).toBe(true);
    await bridge.release('join', { error: gameRefusal });
    await settled(page);
    // No step ran, so none is shown waiting; the refusal is the same fact as the note.
    expect(await page.locator('.drawer .jsteps').count()).toBe(0);
    expect(await page.locator('.drawer .notice--error').count()).toBe(0);
    expect(await page.locator('.operation-banner').count()).toBe(0);

    await bridge.emit('session-ended', { serverId: null, secs: 0 });
    await expect.poll(() => page.textContent('.drawer .btn--cta')).toBe('Download 150 MB & join');
    expect(await page.isDisabled('.drawer .btn--cta')).toBe(false);
    expect(await page.locator('.drawer__gamerun, .drawer .notice--error, .drawer .jsteps').count()).toBe(0);
    await page.click('.drawer [aria-label="Close details"]');
    for (const screen of ['Stats', 'Mods', 'Servers']) {
      await page.click(`.nav__item:has-text("${screen}")`);
      await settled(page);
      expect(await page.locator('.operation-banner').count()).toBe(0);
      expect(await page.innerText('body')).not.toMatch(/Close DayZ|DayZ is running/);
    }
    expectClean({ page, ...watched });
  });

  it('a refused mod check stays on every screen with nothing to retry while DayZ runs, and goes when it closes', async () => {
    const { page, bridge, ...watched } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        get_operation_status: { ok: refusedOperation({ kind: 'verify' }) },
        get_settings: { ok: settingsView({ gameRunning: true }) },
      }),
      ready: '.operation-banner',
    });
    for (const screen of ['Stats', 'Servers']) {
      await page.click(`.nav__item:has-text("${screen}")`);
      await page.waitForSelector('.operation-banner');
      expect(await page.innerText('.operation-banner__title')).toBe(`Mod & game preparation · ${gameRefusal.message}`);
      expect(await page.$$eval('.operation-banner button', (buttons) => buttons.map((b) => b.textContent))).toEqual([
        'Dismiss',
      ]);
    }
    await bridge.emit('session-ended', { serverId: null, secs: 0 });
    await expect.poll(() => page.locator('.operation-banner').count()).toBe(0);
    await page.click('.nav__item:has-text("Stats")');
    await settled(page);
    expect(await page.locator('.operation-banner').count()).toBe(0);
    expectClean({ page, ...watched });
  });

  // The page heard nothing of the game before the press (DayZ started since): the refusal is said
  // once, by the banner; the actions then wait, disabled, with the reason beside them, and come back
  // when the game has closed.
  it('a mod check refused because DayZ runs is said by the banner alone, not by a toast of the Mods screen too', async () => {
    const installed: InstalledModRow = {
      workshopId: '1',
      name: 'Mod 1',
      sizeBytes: 1_000_000,
      usedByFavorites: 0,
      lastUsed: null,
      outdated: false,
      verified: true,
    };
    const { page, bridge, ...watched } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        list_installed_mods: { ok: [installed] },
        verify_installed_mods: { hold: 'verify' },
        get_settings: { ok: settingsView({ gameRunning: false }) },
      }),
      ready: '.nav__item',
    });
    await page.click('.nav__item:has-text("Mods")');
    await page.click('button:has-text("Verify with Steam"):enabled');
    // The back end ends the check's operation with the refusal, then answers the call.
    await bridge.waitForHeld('verify');
    await bridge.emit('operation-status', refusedOperation({ kind: 'verify' }));
    await bridge.release('verify', { error: gameRefusal });
    await page.waitForSelector('.operation-banner');
    await page.waitForSelector('#mods-unavailable');
    await settled(page);
    expect(await page.innerText('.operation-banner__title')).toBe(`Mod & game preparation · ${gameRefusal.message}`);
    expect((await page.innerText('body')).split('Close DayZ').length - 1).toBe(1);
    expect(await page.innerText('#mods-unavailable')).toBe(
      'DayZ is running: mods cannot be checked or changed until it has closed.',
    );
    const actions = ['Verify with Steam', 'Repair my mods'];
    for (const label of actions) expect(await page.isDisabled(`.toolbar button:has-text("${label}")`)).toBe(true);
    expectClean({ page, ...watched });

    // The watcher follows the game the refusal found, and says when it has gone.
    await bridge.emit('session-ended', { serverId: null, secs: 0 });
    await page.waitForSelector('#mods-unavailable', { state: 'detached' });
    for (const label of actions) expect(await page.isDisabled(`.toolbar button:has-text("${label}")`)).toBe(false);
    expect(await page.locator('.operation-banner').count()).toBe(0);
    expectClean({ page, ...watched });
  });

  // DayZ known to run before the screen opens: nothing to press and be refused for.
  it('keeps the Mods actions disabled, with the reason beside them, while the page knows DayZ runs', async () => {
    const installed: InstalledModRow = {
      workshopId: '1',
      name: 'Mod 1',
      sizeBytes: 1_000_000,
      usedByFavorites: 0,
      lastUsed: null,
      outdated: true,
      verified: true,
    };
    const { page, bridge, ...watched } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        list_installed_mods: { ok: [installed] },
        get_settings: { ok: settingsView({ gameRunning: true }) },
      }),
      ready: '.nav__item',
    });
    await page.click('.nav__item:has-text("Mods")');
    await page.waitForSelector('#mods-unavailable');
    for (const label of ['Verify with Steam', 'Update all (1)', 'Remove unused (1)', 'Repair my mods']) {
      expect(await page.isDisabled(`.toolbar button:has-text("${label}")`), label).toBe(true);
      expect(await page.getAttribute(`.toolbar button:has-text("${label}")`, 'aria-describedby')).toBe(
        'mods-unavailable',
      );
    }
    await bridge.emit('session-ended', { serverId: null, secs: 0 });
    await page.waitForSelector('button:has-text("Update all (1)"):enabled');
    expect(await page.locator('#mods-unavailable').count()).toBe(0);
    expectClean({ page, ...watched });
  });

  it('a game running at start is shown as running, and the join is offered once it closed', async () => {
    const list = rows(5);
    const target = list[1] as ServerRow;
    const { page, bridge, ...watched } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        query_servers: { ok: serverPage(list) },
        refresh_server: { ok: liveOf(target) },
        mod_diff: { ok: readyDiff(target.id) },
        get_settings: { ok: settingsView({ gameRunning: true }) },
      }),
      ready: '#srow-1',
    });
    await page.click('#srow-1');
    await page.waitForSelector('.drawer__gamerun');
    expect(await page.textContent('.drawer .btn--cta')).toBe('DayZ is running');
    expect(await page.isDisabled('.drawer .btn--cta')).toBe(true);
    await bridge.emit('session-ended', { serverId: null, secs: 0 });
    await expect.poll(() => page.textContent('.drawer .btn--cta')).toBe('Join');
    expect(await page.locator('.drawer__gamerun').count()).toBe(0);
    expectClean({ page, ...watched });
  });

  it('after a join the button says DayZ runs, not "Join again", until its game closed', async () => {
    const list = rows(5);
    const target = list[1] as ServerRow;
    const { page, bridge } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        query_servers: { ok: serverPage(list) },
        refresh_server: { ok: liveOf(target) },
        mod_diff: { ok: readyDiff(target.id) },
        get_operation_status: { ok: doneJoin(target.id) },
        get_settings: { ok: settingsView({ gameRunning: true }) },
      }),
      ready: '#srow-1',
    });
    await page.click('#srow-1');
    await page.waitForSelector('.drawer .notice--ok');
    expect(await page.textContent('.drawer .btn--cta')).toBe('DayZ is running');
    expect(await page.isDisabled('.drawer .btn--cta')).toBe(true);
    // The notice of the join says the game runs; no second note.
    expect(await page.locator('.drawer__gamerun').count()).toBe(0);
    await bridge.emit('session-ended', { serverId: target.id, secs: 600 });
    await page.waitForSelector('.drawer .drawer__closed');
    expect(await page.textContent('.drawer .btn--cta')).toBe('Join again');
    expect(await page.isDisabled('.drawer .btn--cta')).toBe(false);
  });
});

describe('without Steam’s library, in the smallest window with the drawer open', () => {
  const title = 'Skelvane’s Steam helper cannot start: Steam’s library is missing.';
  const todo =
    'Put libsteam_api.so from the Steamworks SDK (redistributable_bin/linux64) into Skelvane’s program folder, then try again. Until then mods cannot be checked, downloaded, updated or removed.';

  it('says it once, above the list, keeps eight rows and the last check in view, and opens what to do inside the window', async () => {
    const now = stoppedAtSecs;
    const list = rows(30);
    const target = list[2] as ServerRow;
    const { page, ...watched } = await h.open({
      fixedTime: stoppedAt,
      viewport: { width: 1000, height: 640 },
      prefs: seenAll,
      bridge: quietDesktop({
        get_settings: {
          ok: settingsView({ helper: { state: 'noLibrary', code: null, detail: '/opt/s/libsteam_api.so' } }),
        },
        // The start-up check of the installed mods failed for the same reason.
        get_operation_status: {
          ok: operation({
            kind: 'verify',
            state: 'error',
            cancellable: false,
            message: 'Steam’s library is missing',
            error: { code: 'helper_no_library', message: 'Steam’s library is missing', retryable: false },
          }),
        },
        snapshot_info: {
          ok: snapshotStatus({ total: 30, generatedAt: now - 40, lastCheckedAt: now - 20, source: 'network' }),
        },
        query_servers: { ok: serverPage(list) },
        refresh_server: { ok: liveOf(target, now) },
        mod_diff: { ok: missingDiff(target.id) },
      }),
      ready: '.servers__notice',
    });
    await page.click('#srow-2');
    await page.waitForSelector('.drawer__setup');
    await stillPage(page);
    const shown = await page.innerText('.app');
    expect(shown.split(title).length - 1).toBe(1);
    expect(shown).not.toContain(todo);
    expect(await page.locator('.operation-banner').count()).toBe(0);
    const layout = await page.evaluate(() => {
      const body = document.querySelector('.grid__body')!.getBoundingClientRect();
      const bottom = Math.min(body.bottom, window.innerHeight);
      const rowsInView = [...document.querySelectorAll('.grid__canvas .grid__row')].filter((row) => {
        const box = row.getBoundingClientRect();
        return box.top >= body.top - 0.5 && box.bottom <= bottom + 0.5;
      }).length;
      const pointer = document.querySelector('.drawer__setup .setup__text')!;
      const lineHeight = parseFloat(getComputedStyle(pointer).lineHeight);
      const age = document.querySelector('.refresh__age')!.getBoundingClientRect();
      const lastCheck = [...document.querySelectorAll('.refresh__part')].find((part) =>
        part.textContent!.includes('Last check'),
      )!;
      const check = lastCheck.getBoundingClientRect();
      return {
        rowsInView,
        pointerLines: Math.round(pointer.getBoundingClientRect().height / lineHeight),
        lastCheckShown: check.width > 0 && check.top >= age.top - 0.5 && check.bottom <= age.bottom + 0.5,
      };
    });
    expect(layout.rowsInView).toBeGreaterThanOrEqual(8);
    expect(layout.pointerLines).toBe(1);
    expect(layout.lastCheckShown).toBe(true);

    await page.click('.servers__notice summary');
    const howto = await page.evaluate(() => {
      const box = document.querySelector('.setup__howto')!.getBoundingClientRect();
      const nav = document.querySelector('.nav')!.getBoundingClientRect();
      const drawer = document.querySelector('.drawer')!.getBoundingClientRect();
      return {
        text: document.querySelector('.setup__howto')!.textContent,
        box,
        navRight: nav.right,
        drawerLeft: drawer.left,
      };
    });
    expect(howto.text).toBe(todo);
    expect(howto.box.left).toBeGreaterThanOrEqual(howto.navRight);
    expect(howto.box.right).toBeLessThanOrEqual(howto.drawerLeft + 0.5);
    expect(howto.box.bottom).toBeLessThanOrEqual(640);
    // Opened, it is part of the notice: the search field below is pushed down, never covered.
    const search = await page.locator('.search__input').boundingBox();
    expect(search!.y).toBeGreaterThanOrEqual(howto.box.bottom);
    const atSearch = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.className, {
      x: search!.x + search!.width / 2,
      y: search!.y + search!.height / 2,
    });
    expect(atSearch).toContain('search__input');
    // It closes as a panel does: Escape inside it (the focus back on its summary), or a press outside.
    await page.keyboard.press('Escape');
    await page.waitForSelector('.setup__howto', { state: 'hidden' });
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('What to do');
    await page.click('.servers__notice summary');
    await page.waitForSelector('.setup__howto', { state: 'visible' });
    await page.click('.search__input');
    await page.waitForSelector('.setup__howto', { state: 'hidden' });
    expect(await page.evaluate(() => document.activeElement?.className)).toContain('search__input');
    expectClean({ page, ...watched });
  });

  it('says what to do in the notice itself where the column is wide', async () => {
    const { page } = await h.open({
      viewport: { width: 1280, height: 800 },
      prefs: seenAll,
      bridge: quietDesktop({
        get_settings: {
          ok: settingsView({ helper: { state: 'noLibrary', code: null, detail: '/opt/s/libsteam_api.so' } }),
        },
      }),
      ready: '.servers__notice',
    });
    expect(await page.innerText('.servers__notice')).toContain(`${title} ${todo}`);
    expect(await page.isVisible('.servers__notice summary')).toBe(false);
  });
});

describe('a long failure', () => {
  it('is read whole in the banner at 1000 x 640 beside the drawer, its buttons whole and where a click lands', async () => {
    const list = rows(10);
    const message =
      'The DayZ game process did not appear within three minutes. Check Steam and BattlEye, then retry. Steam may still be updating DayZ.';
    const { page, ...watched } = await h.open({
      viewport: { width: 1000, height: 640 },
      prefs: seenAll,
      bridge: quietDesktop({
        query_servers: { ok: serverPage(list) },
        refresh_server: { ok: liveOf(list[2] as ServerRow) },
        mod_diff: { ok: readyDiff((list[2] as ServerRow).id) },
        get_operation_status: {
          ok: operation({
            kind: 'join',
            serverId: (list[5] as ServerRow).id,
            state: 'error',
            stage: 'launching',
            cancellable: false,
            message,
            error: { code: 'launch_timeout', message, retryable: true },
          }),
        },
      }),
      ready: '.operation-banner',
    });
    await page.click('#srow-2');
    await page.waitForSelector('.drawer .livebar--ok');
    await stillPage(page);
    const banner = await page.evaluate(() => {
      const title = document.querySelector<HTMLElement>('.operation-banner__title')!;
      const buttons = [...document.querySelectorAll<HTMLElement>('.operation-banner button')].map((button) => {
        const box = button.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return {
          label: button.textContent,
          whole: button.scrollWidth <= button.clientWidth && button.scrollHeight <= button.clientHeight,
          hit: button.contains(hit),
        };
      });
      return { cut: title.scrollWidth > title.clientWidth + 0.5, text: title.innerText, buttons };
    });
    expect(banner.cut).toBe(false);
    expect(banner.text).toBe(`Join · ${message}`);
    expect(banner.buttons).toEqual([
      { label: 'Review and retry join', whole: true, hit: true },
      { label: 'Dismiss', whole: true, hit: true },
    ]);
    expectClean({ page, ...watched });
  });

  it('of the game’s start keeps its character counts behind Details', async () => {
    const list = rows(5);
    const target = list[0] as ServerRow;
    const refusal = {
      code: 'launch_failed',
      message:
        'Could not start DayZ: this server needs more mods than DayZ can be started with. Choose a server with fewer mods. ' +
        '(Its command line would have 33001 characters; DayZ, a Windows program that Proton runs, takes at most 32767.) ' +
        'DayZ has to start straight through Proton for this server because its launch request is too long for the ' +
        'Steam client (1204 characters; the client takes at most 880).',
      retryable: true,
    };
    const { page } = await h.open({
      prefs: seenAll,
      bridge: quietDesktop({
        query_servers: { ok: serverPage(list) },
        refresh_server: { ok: liveOf(target) },
        mod_diff: { ok: readyDiff(target.id) },
        join_server: { error: refusal, delayMs: 50 },
      }),
      ready: '#srow-0',
    });
    await page.click('#srow-0');
    await page.waitForSelector('.drawer .livebar--ok');
    await page.click('.drawer .btn--cta');
    await page.waitForSelector('.drawer .notice--error');
    const inView = await page.innerText('.drawer .notice--error');
    expect(inView).toContain(
      'Could not join. Could not start DayZ: this server needs more mods than DayZ can be started with. Choose a server with fewer mods.',
    );
    expect(inView).not.toMatch(/characters|880|32767/);
    await page.click('.drawer .notice--error summary');
    expect(await page.innerText('.drawer .notice--error .disclosure__body')).toMatch(
      /^\(Its command line would have 33001 characters;.*the client takes at most 880\)\.$/,
    );
  });
});
