// The server drawer and its join steps in Chromium, through the scripted bridge: the desktop's
// join event order replayed, the password, the banner's cancel, another operation, a failing live
// check, the copied link, focus, stale answers, deep links; and one whole join on the fake back end.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { LiveRefresh, OperationStatus, ServerRow } from '../../src/api/types';
import { axeViolations } from './axe';
import { expectClean, results, setUpHarness, type Opened } from './harness';
import { passTime, settled, stoppedAtSecs, stopClock } from './pageTime';
import { operation, quietDesktop, snapshotStatus, type Script } from './scriptedBridge';
import { missingDiff, serverPage, serverRow, vanillaDiff } from './serverFixtures';

const h = setUpHarness();
const mb = 1024 * 1024;

const vanilla = serverRow({ id: '10.0.0.1:2302', name: 'Green Mountain | PvE' });
const modded = serverRow({ id: '10.0.0.2:2302', name: 'Black Forest | Expansion', modCount: 3, missingModCount: 2 });
const locked = serverRow({ id: '10.0.0.3:2302', name: 'Ashfall | Private', password: true });
const rows = [vanilla, modded, locked];

const live = (row: ServerRow, over: Partial<LiveRefresh> = {}): LiveRefresh => ({
  summary: { ...row, pingMs: 38 },
  modsComplete: true,
  queriedAt: Math.floor(Date.now() / 1000),
  ...over,
});

const joinOp = (row: ServerRow, over: Partial<OperationStatus> = {}) =>
  operation({
    operationId: '7',
    kind: 'join',
    serverId: row.id,
    stage: 'checking',
    message: 'Querying server',
    ...over,
  });

async function openDesktop(over: Script = {}): Promise<Opened> {
  return h.open({
    bridge: quietDesktop({
      query_servers: { ok: serverPage(rows) },
      refresh_server: { ok: live(vanilla) },
      ...over,
    }),
    ready: '#srow-0 .c-name__text',
  });
}

async function openRow(page: Page, index: number) {
  await page.click(`#srow-${index}`);
  await page.waitForSelector('.drawer');
  await page.waitForSelector('.drawer .btn--cta:not(:has-text("Checking mods"))');
}

const stepStates = (page: Page) =>
  page.$$eval('.jstep', (steps) => steps.map((step) => /jstep--(\w+)/.exec(step.className)?.[1] ?? ''));
const cta = (page: Page) => page.locator('.drawer .btn--cta');

const rank: Record<string, number> = { pending: 0, active: 1, error: 1, skipped: 2, done: 2 };

describe('join steps', () => {
  it('replays the desktop event order without any step running backwards', async () => {
    const opened = await openDesktop({
      refresh_server: { ok: live(modded) },
      mod_diff: { ok: missingDiff(modded.id) },
      join_server: { hold: 'join' },
    });
    const { page, bridge } = opened;
    await openRow(page, 1);
    expect(await cta(page).textContent()).toBe('Download 150 MB & join');
    expect(await page.$$eval('.drawer .dchip', (chips) => chips.map((chip) => chip.textContent))).toEqual([
      '1 ready',
      '1 missing',
      '1 outdated',
    ]);
    await page.screenshot({ path: join(results, 'drawer-missing-mods.png') });
    await cta(page).click();
    await bridge.waitForHeld('join');
    expect((await bridge.calls('join_server'))[0]?.args).toEqual({ serverId: modded.id });

    const progress = (vpp: number, bbp: number) => [
      { workshopId: '1828439124', bytesDone: vpp * mb, bytesTotal: 100 * mb },
      { workshopId: '1710977250', bytesDone: bbp * mb, bytesTotal: 50 * mb },
    ];
    const events: Partial<OperationStatus>[] = [
      { stage: 'checking', message: 'Querying server' },
      { stage: 'downloading', message: 'Downloading Workshop mods', progress: [] },
      { stage: 'downloading', message: 'Downloading Workshop mods', progress: progress(60, 50) },
      { stage: 'downloading', message: 'Downloading Workshop mods', progress: progress(100, 50) },
      { stage: 'checking', message: 'Checking downloaded mods', progress: progress(100, 50) },
      { stage: 'linking', message: 'Linking 3 mods', progress: progress(100, 50) },
      { stage: 'launching', message: 'Starting DayZ', cancellable: false, progress: progress(100, 50) },
      {
        stage: 'gameRunning',
        state: 'done',
        message: 'DayZ is running',
        cancellable: false,
        progress: progress(100, 50),
      },
    ];
    const seen: string[][] = [];
    for (const event of events) {
      await bridge.emit('operation-status', joinOp(modded, event));
      await settled(page);
      seen.push(await stepStates(page));
      if (seen.length === 3) {
        expect(await page.textContent('.jstep--active .jstep__meta')).toBe('1/2 · 110 MB / 150 MB');
        expect(await page.getAttribute('.jbar', 'aria-valuenow')).toBe('73');
        expect(await page.getAttribute('.jbar', 'aria-valuetext')).toBe('110 MB of 150 MB, 1 of 2 mods');
        await page.screenshot({ path: join(results, 'drawer-mid-download.png') });
      }
      if (seen.length === 5) {
        expect(await page.textContent('.jstep--active')).toContain('Checking downloaded mods…');
        expect(await cta(page).textContent()).toBe('Checking downloaded mods…');
      }
    }
    expect(seen).toEqual([
      ['active', 'pending', 'pending', 'pending'],
      ['done', 'active', 'pending', 'pending'],
      ['done', 'active', 'pending', 'pending'],
      ['done', 'active', 'pending', 'pending'],
      ['done', 'active', 'pending', 'pending'],
      ['done', 'done', 'active', 'pending'],
      ['done', 'done', 'done', 'active'],
      ['done', 'done', 'done', 'done'],
    ]);
    for (let i = 1; i < seen.length; i += 1) {
      seen[i]!.forEach((state, step) => expect(rank[state]).toBeGreaterThanOrEqual(rank[seen[i - 1]![step]!]!));
    }
    await bridge.setReply('mod_diff', {
      ok: { ...missingDiff(modded.id), entries: [], ready: true, downloadBytes: 0 },
    });
    await bridge.release('join', {
      ok: { launched: true, message: 'DayZ is running; the game handles the server connection.' },
    });
    await page.waitForSelector('.drawer .notice--ok');
    expect(await page.textContent('.drawer .notice--ok')).toContain(
      'DayZ is running. Server connection is handled by the game and is not confirmed by Skelvane.',
    );
    // While the game it started runs, another join could only be refused.
    await expect.poll(() => cta(page).textContent()).toBe('DayZ is running');
    expect(await cta(page).isDisabled()).toBe(true);
    await bridge.emit('session-ended', { serverId: modded.id, secs: 60 });
    await expect.poll(() => cta(page).textContent()).toBe('Join again');
    expect(await cta(page).isDisabled()).toBe(false);
    expectClean(opened);
  });

  it('joins a vanilla server through steps 1, 3 and 4, the download step skipped', async () => {
    const { page, bridge } = await openDesktop({
      mod_diff: { ok: vanillaDiff(vanilla.id) },
      join_server: { hold: 'join' },
    });
    await openRow(page, 0);
    expect(await page.textContent('.drawer__body')).toContain('Vanilla server — no mods required.');
    expect(await page.$$('.drawer .dchip')).toHaveLength(0);
    expect(await cta(page).textContent()).toBe('Join');
    await cta(page).click();
    await bridge.waitForHeld('join');
    expect((await bridge.calls('join_server'))[0]?.args).toEqual({ serverId: vanilla.id });
    await page.screenshot({ path: join(results, 'drawer-vanilla.png') });
    for (const stage of ['linking', 'launching']) {
      await bridge.emit('operation-status', joinOp(vanilla, { stage }));
    }
    await page.waitForSelector('.jstep--skipped');
    expect(await stepStates(page)).toEqual(['done', 'skipped', 'done', 'active']);
    expect(await page.textContent('.jstep--skipped .jstep__meta')).toBe('nothing to download');
    await bridge.release('join', {
      ok: { launched: true, message: 'DayZ is running; the game handles the server connection.' },
    });
    await page.waitForSelector('.drawer .notice--ok');
    expect(await stepStates(page)).toEqual(['done', 'skipped', 'done', 'done']);
  });

  it('keeps join disabled for a passworded server until a password is typed, and sends it', async () => {
    const { page, bridge } = await openDesktop({
      refresh_server: { ok: live(locked) },
      mod_diff: { ok: vanillaDiff(locked.id) },
      join_server: { ok: { launched: true, message: 'ok' } },
    });
    await openRow(page, 2);
    expect(await cta(page).isDisabled()).toBe(true);
    await page.screenshot({ path: join(results, 'drawer-passworded.png') });
    await page.getByLabel('Server password').fill('hunter2');
    expect(await cta(page).isDisabled()).toBe(false);
    await cta(page).click();
    await bridge.waitForCall('join_server');
    expect((await bridge.calls('join_server'))[0]?.args).toEqual({ serverId: locked.id, password: 'hunter2' });
  });

  it('joins with Enter in the password field, and only with a password', async () => {
    const { page, bridge } = await openDesktop({
      refresh_server: { ok: live(locked) },
      mod_diff: { ok: vanillaDiff(locked.id) },
      join_server: { ok: { launched: true, message: 'ok' } },
    });
    await openRow(page, 2);
    const field = page.getByLabel('Server password');
    await field.press('Enter');
    await settled(page);
    expect(await bridge.calls('join_server')).toEqual([]);
    await field.fill('hunter2');
    await field.press('Enter');
    expect((await bridge.waitForCall('join_server')).args).toEqual({ serverId: locked.id, password: 'hunter2' });
  });

  it('shows a join cancelled from the banner as failed, with Retry join', async () => {
    const { page, bridge } = await openDesktop({
      refresh_server: { ok: live(modded) },
      mod_diff: { ok: missingDiff(modded.id) },
      join_server: { hold: 'join' },
    });
    await openRow(page, 1);
    await cta(page).click();
    await bridge.waitForHeld('join');
    await bridge.emit('operation-status', joinOp(modded, { stage: 'downloading', progress: [] }));
    await page.getByRole('button', { name: 'Cancel preparation' }).click();
    await bridge.waitForCall('cancel_operation');
    expect((await bridge.calls('cancel_operation'))[0]?.args).toEqual({ operationId: '7' });
    const cancelled = {
      code: 'cancelled',
      message: 'Preparation cancelled. Steam may continue downloads in its own queue.',
      retryable: true,
    };
    await bridge.emit(
      'operation-status',
      joinOp(modded, {
        stage: 'downloading',
        state: 'cancelled',
        message: cancelled.message,
        error: cancelled,
        cancellable: false,
      }),
    );
    await bridge.release('join', { error: cancelled });
    await page.waitForSelector('.drawer .notice--error');
    expect(await page.textContent('.drawer .notice--error')).toContain(`Could not join. ${cancelled.message}`);
    expect(await stepStates(page)).toEqual(['done', 'error', 'unreached', 'unreached']);
    expect(await cta(page).textContent()).toBe('Retry join');
    expect(await cta(page).isDisabled()).toBe(false);
  });

  // Eight mods to download are more than the list shows: it scrolls, the keyboard reaches and
  // scrolls it, and the checker finds nothing, during the download and after its cancel.
  it('lets the keyboard reach and scroll a download list of eight mods, and axe finds nothing', async () => {
    const eight = Array.from({ length: 8 }, (_, i) => ({
      workshopId: String(2_000_000 + i),
      name: `Needed mod ${i + 1}`,
      status: 'missing' as const,
      sizeBytes: null,
    }));
    const diff = { serverId: modded.id, entries: eight, downloadBytes: null, ready: false };
    const progress = eight.map((mod, i) => ({
      workshopId: mod.workshopId,
      bytesDone: i < 2 ? 40 * mb : i === 2 ? 10 * mb : 0,
      bytesTotal: 40 * mb,
    }));
    const watched = await openDesktop({
      refresh_server: { ok: live(modded) },
      mod_diff: { ok: diff },
      join_server: { hold: 'join' },
    });
    const { page, bridge } = watched;
    await openRow(page, 1);
    await cta(page).click();
    await bridge.waitForHeld('join');
    await bridge.emit('operation-status', joinOp(modded, { stage: 'downloading', progress }));
    await page.waitForSelector('.drawer .jmods .jmod:nth-child(8)');
    const list = page.locator('.drawer .jmods');
    const scrolls = () => list.evaluate((element) => element.scrollHeight > element.clientHeight);
    expect(await scrolls()).toBe(true);
    expect(await list.getAttribute('tabindex')).toBe('0');
    expect(await axeViolations(page)).toEqual([]);
    await list.evaluate((element) => (element.scrollTop = 0));
    await list.focus();
    await page.keyboard.press('PageDown');
    await expect.poll(() => list.evaluate((element) => element.scrollTop)).toBeGreaterThan(0);

    const cancelled = {
      code: 'cancelled',
      message: 'Preparation cancelled. Steam may continue downloads in its own queue.',
      retryable: true,
    };
    const ended = { stage: 'downloading', state: 'cancelled', message: cancelled.message, error: cancelled };
    await bridge.emit('operation-status', joinOp(modded, { ...ended, progress, cancellable: false }));
    await bridge.release('join', { error: cancelled });
    await page.waitForSelector('.drawer .notice--error');
    expect(await stepStates(page)).toEqual(['done', 'error', 'unreached', 'unreached']);
    expect(await page.$$eval('.jstep .sr-only', (words) => words.map((word) => word.textContent))).toEqual([
      ': done',
      ': failed',
      ': not started',
      ': not started',
    ]);
    expect(await list.getAttribute('tabindex')).toBe('0');
    expect(await axeViolations(page)).toEqual([]);
    expectClean(watched);
  });

  it('notes a live mod list that is not complete, and still lets the back end decide', async () => {
    const { page } = await openDesktop({
      refresh_server: { ok: live(modded, { modsComplete: false }) },
      mod_diff: { ok: missingDiff(modded.id) },
    });
    await openRow(page, 1);
    await page.waitForSelector('.livebar--ok');
    expect(await page.textContent('.drawer__body')).toContain(
      'Mod list could not be verified. Joining is blocked until a complete live list is available.',
    );
    expect(await cta(page).isDisabled()).toBe(false);
  });

  it('blocks joining while another operation runs', async () => {
    const { page } = await openDesktop({
      mod_diff: { ok: vanillaDiff(vanilla.id) },
      get_operation_status: { ok: operation({ kind: 'update', workshopIds: ['1559212036'] }) },
    });
    await openRow(page, 0);
    expect(await cta(page).textContent()).toBe('Another operation is running');
    expect(await cta(page).isDisabled()).toBe(true);
  });
});

describe('drawer', () => {
  it('shows a live check failing after a success with the age of the last answer', async () => {
    const { page, bridge } = await openDesktop({
      mod_diff: { ok: vanillaDiff(vanilla.id) },
      refresh_server: [
        { ok: live(vanilla, { queriedAt: stoppedAtSecs }) },
        {
          error: {
            code: 'live_check_failed',
            message: 'Server did not answer within 2.5 s (it may be restarting or block queries)',
            retryable: true,
          },
          delayMs: 100,
        },
      ],
    });
    // The answer's age is read on the page's clock, stopped at the time the answer was made.
    await stopClock(page);
    await openRow(page, 0);
    await page.waitForSelector('.livebar--ok >> text=Live · Queried just now');
    expect(await page.textContent('.kstat')).toBeTruthy();
    expect(await page.$('.tag--live')).not.toBeNull();
    await page.getByRole('button', { name: 'Refresh', exact: true }).last().click();
    await bridge.waitForCall('refresh_server', 2);
    await passTime(page, 100);
    await page.waitForSelector('.livebar--error');
    expect(await page.textContent('.livebar__text')).toBe(
      'The server did not answer. It may be restarting or may not accept queries. Retry in a minute. · last answer just now',
    );
    expect(await page.textContent('.livebar__btn')).toBe('Retry');
    // The back end's own text only behind Details.
    expect(await page.isVisible('.livebar .disclosure__body')).toBe(false);
    await page.click('.livebar summary');
    expect(await page.textContent('.livebar .disclosure__body')).toBe(
      'Server did not answer within 2.5 s (it may be restarting or block queries)',
    );
  });

  it('keeps the focus on the live check while it queries, and asks once', async () => {
    const { page, bridge } = await openDesktop({
      mod_diff: { ok: vanillaDiff(vanilla.id) },
      refresh_server: [{ ok: live(vanilla) }, { hold: 'live' }],
    });
    await openRow(page, 0);
    await page.waitForSelector('.livebar--ok');
    await page.focus('.livebar__btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.livebar--loading');
    await page.keyboard.press('Enter');
    expect(await page.evaluate(() => document.activeElement?.className)).toContain('livebar__btn');
    expect(await page.getAttribute('.livebar__btn', 'aria-disabled')).toBe('true');
    await bridge.release('live', { ok: live(vanilla) });
    await page.waitForSelector('.livebar--ok');
    expect(await bridge.calls('refresh_server')).toHaveLength(2);
  });

  it('copies the join link, says so for 1.5 s, and gives the focus back on Escape', async () => {
    const { page } = await openDesktop({ mod_diff: { ok: vanillaDiff(vanilla.id) } });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.focus('.grid');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.drawer');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close details');
    await stopClock(page);
    await page.getByRole('button', { name: 'Copy join link' }).click();
    await page.waitForSelector('.drawer__actions >> text=Copied!');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`skelvane-preview://join/${vanilla.id}`);
    await passTime(page, 1_499);
    expect(await page.locator('.drawer__actions >> text=Copied!').count()).toBe(1);
    await passTime(page, 1);
    expect(await page.locator('.drawer__actions >> text=Copy join link').count()).toBe(1);
    await page.focus('.drawer .btn--grow');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.drawer', { state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('grid');
  });

  it.each([
    { name: 'a clicked row, closed by its button', keys: [] as string[], close: 'button' },
    { name: 'Enter on the grid, closed by Escape from inside', keys: ['Enter'], close: 'Escape' },
    { name: 'a second row opened over the first, closed by its button', keys: ['Enter', 'click'], close: 'button' },
  ])('gives the focus back to the grid that opened it: $name', async ({ keys, close }) => {
    const opened = await openDesktop({ mod_diff: { ok: vanillaDiff(vanilla.id) } });
    const { page } = opened;
    await page.focus('.grid');
    if (keys.length === 0) await page.click('#srow-1');
    for (const key of keys) {
      if (key === 'click') await page.click('#srow-1');
      else await page.keyboard.press(key);
    }
    await page.waitForSelector('.drawer');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close details');
    if (close === 'button') {
      await page.click('.drawer [aria-label="Close details"]');
    } else {
      await page.focus('.drawer .btn--grow');
      await page.keyboard.press('Escape');
    }
    await page.waitForSelector('.drawer', { state: 'detached' });
    expect(
      await page.evaluate(() => ({
        grid: document.activeElement === document.querySelector('.grid'),
        active: document.activeElement?.getAttribute('aria-activedescendant'),
      })),
    ).toEqual({ grid: true, active: keys.length === 1 ? 'srow-0' : 'srow-1' });
    expectClean(opened);
  });

  it('drops live and comparison answers for a server no longer shown', async () => {
    const { page, bridge } = await openDesktop({
      refresh_server: [{ hold: 'live-a' }, { ok: live(modded, { queriedAt: stoppedAtSecs }) }],
      mod_diff: [{ hold: 'diff-a' }, { ok: missingDiff(modded.id) }],
    });
    await stopClock(page);
    await page.click('#srow-0');
    await bridge.waitForHeld('live-a');
    await bridge.waitForHeld('diff-a');
    await page.click('#srow-1');
    await page.waitForSelector('.drawer__title >> text=Black Forest');
    await page.waitForSelector('.drawer .difflist__item--missing');
    await bridge.release('live-a', { ok: live(vanilla, { queriedAt: 1 }) });
    await bridge.release('diff-a', { ok: vanillaDiff(vanilla.id) });
    await settled(page);
    expect(await page.textContent('.drawer__title')).toBe(modded.name);
    expect(await page.$$('.drawer .difflist__item')).toHaveLength(3);
    // The fresh answer was made at the page's time; the stale one would read as decades old.
    expect(await page.textContent('.livebar__text')).toContain('Queried just now');
  });
});

describe('favourites', () => {
  it('marks the favourite in the drawer, and shows a failed toggle with Dismiss', async () => {
    const { page, bridge } = await openDesktop({
      mod_diff: { ok: vanillaDiff(vanilla.id) },
      toggle_favorite: [
        { ok: true },
        { error: { code: 'storage_error', message: 'Could not save or read local data: disk full', retryable: true } },
      ],
    });
    await openRow(page, 0);
    const drawerStar = page.getByRole('button', { name: 'Add to favorites' });
    await drawerStar.click();
    await page.waitForSelector('.drawer [aria-label="Remove from favorites"][aria-pressed="true"]');
    expect((await bridge.calls('toggle_favorite'))[0]?.args).toEqual({ serverId: vanilla.id });
    await page.getByRole('button', { name: 'Remove from favorites' }).click();
    await page.waitForSelector(
      '.servers__error >> text=Could not update favorite: Could not save or read local data: disk full',
    );
    expect(await page.getAttribute('.drawer .drawer__actions .icon-btn', 'aria-pressed')).toBe('true');
    expect(await page.$('.servers__error >> text=Retry loading')).toBeNull();
    await page.getByRole('button', { name: 'Dismiss' }).click();
    expect(await page.$('.servers__error')).toBeNull();
  });
});

describe('join links', () => {
  // The link is handed over once the page's clock is stopped, so the toasts it brings stay until
  // they are looked at.
  async function takeLink(opened: Opened, serverId: string): Promise<void> {
    await opened.bridge.waitForHeld('link');
    await stopClock(opened.page);
    await opened.bridge.release('link', { ok: serverId });
  }

  it('opens a server that only the next snapshot holds, after the refreshing toast', async () => {
    const target = serverRow({ id: '10.0.0.9:2302', name: 'Fresh From The Next Snapshot' });
    const opened = await openDesktop({
      take_pending_deep_link: [{ hold: 'link' }, { ok: null }],
      refresh_servers: { hold: 'refresh' },
      query_servers: [{ ok: serverPage(rows) }, { ok: serverPage([]) }, { ok: serverPage([target]) }],
      refresh_server: { ok: live(target) },
      mod_diff: { ok: vanillaDiff(target.id) },
    });
    const { page, bridge } = opened;
    await takeLink(opened, target.id);
    await page.waitForSelector('.itoast >> text=Server not in the list yet — refreshing');
    await bridge.release('refresh', { ok: snapshotStatus({ generatedAt: 1_700_000_500 }) });
    await page.waitForSelector('.drawer__title >> text=Fresh From The Next Snapshot');
    const lookups = (await bridge.calls('query_servers'))
      .map((call) => call.args.query as { limit?: number })
      .filter((query) => query.limit === 50);
    expect(lookups).toEqual([
      { text: target.id, offset: 0, limit: 50 },
      { text: target.id, offset: 0, limit: 50 },
    ]);
    expect(await bridge.calls('refresh_servers')).toHaveLength(1);
  });

  it('says "Server not found" for a server missing after one refresh', async () => {
    const opened = await openDesktop({
      take_pending_deep_link: [{ hold: 'link' }, { ok: null }],
      query_servers: [{ ok: serverPage(rows) }, { ok: serverPage([]) }],
    });
    const { page } = opened;
    await takeLink(opened, '10.9.9.9:2302');
    await page.waitForSelector('.itoast >> text=Server not found');
    expect(await page.$('.drawer')).toBeNull();
  });
});

describe('on the fake back end', () => {
  it('joins a server with missing mods to the end, with progress on the way', async () => {
    const opened = await h.open({ ready: '#srow-1 .c-name__text' });
    const { page } = opened;
    // The second server of the generated list needs mods that are not installed.
    await page.click('#srow-1');
    await page.waitForSelector(
      '.drawer .btn--cta:has-text("& join"), .drawer .btn--cta:has-text("Verify & prepare mods")',
    );
    // The fake back end's join runs on the page's clock, stopped here and moved 100 ms at a time
    // until the game runs; each mod's download takes several of those steps.
    await stopClock(page);
    await cta(page).click();
    let downloadShown = false;
    for (let step = 0; step < 300 && (await page.locator('.drawer .notice--ok').count()) === 0; step += 1) {
      downloadShown ||= (await page.locator('.jstep--active .jmods').count()) > 0;
      await passTime(page, 100);
    }
    expect(downloadShown).toBe(true);
    expect(await page.locator('.drawer .notice--ok').count()).toBe(1);
    expect(await stepStates(page)).toEqual(['done', 'done', 'done', 'done']);
    expectClean(opened);
  });
});
