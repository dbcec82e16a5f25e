// The mods, stats and settings screens and the appearance section, through the scripted bridge and
// the fake back end.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { InstalledModRow, PlayStatsRow } from '../../src/api/types';
import { expectClean, setUpHarness } from './harness';
import { passTime, stopClock } from './pageTime';
import {
  operation,
  outcome,
  progression,
  quietDesktop,
  settingsView,
  updateStatus,
  type Script,
} from './scriptedBridge';

const harness = setUpHarness();
const nav = (label: string) => `.nav__item:has-text("${label}")`;
const gb = 1024 ** 3;

const mod = (workshopId: string, over: Partial<InstalledModRow> = {}): InstalledModRow => ({
  workshopId,
  name: `Mod ${workshopId}`,
  sizeBytes: gb,
  usedByFavorites: 1,
  lastUsed: '2026-05-01T10:00:00Z',
  outdated: false,
  verified: true,
  ...over,
});

async function openScreen(label: string, script: Script, ready: string) {
  const watched = await harness.open({ bridge: quietDesktop(script) });
  await watched.page.click(nav(label));
  await watched.page.waitForSelector(ready);
  return watched;
}

const buttonText = (page: Page, start: string) => page.locator(`.toolbar button:has-text("${start}")`);

describe('mods screen', () => {
  it('offers nothing to update or remove when nothing is outdated or unused, and follows the selection', async () => {
    const { page } = await openScreen(
      'Mods',
      { list_installed_mods: { ok: [mod('1'), mod('2'), mod('3')] } },
      '.table tbody tr',
    );
    expect(await buttonText(page, 'Update all (0)').isDisabled()).toBe(true);
    expect(await buttonText(page, 'Remove unused (0)').isDisabled()).toBe(true);
    await page.check('[aria-label="Select Mod 1"]');
    await page.check('[aria-label="Select Mod 3"]');
    expect(await buttonText(page, 'Update selected (2)').isDisabled()).toBe(false);
    expect(await buttonText(page, 'Remove selected (2)').isDisabled()).toBe(false);
    const all = page.locator('[aria-label="Select all mods"]');
    expect(await all.evaluate((box: HTMLInputElement) => [box.checked, box.indeterminate])).toEqual([false, true]);
    await all.click();
    expect(await all.evaluate((box: HTMLInputElement) => [box.checked, box.indeterminate])).toEqual([true, false]);
    await all.click();
    expect(await page.locator('tbody tr.is-selected').count()).toBe(0);
  });

  it('shows the progress of its own update only, and a partial failure as a warning', async () => {
    const mods = [
      mod('1', { outdated: true, name: 'Alpha' }),
      mod('2', { outdated: true, name: 'Bravo' }),
      mod('3', { outdated: true, name: 'Charlie' }),
    ];
    const watched = await openScreen(
      'Mods',
      { list_installed_mods: { ok: mods }, update_mods: { hold: 'update' } },
      '.table tbody tr',
    );
    const { page, bridge } = watched;
    await buttonText(page, 'Update all (3)').click();
    expect((await bridge.waitForCall('update_mods')).args).toEqual({ workshopIds: ['1', '2', '3'] });
    await bridge.emit('operation-status', operation({ operationId: '9', workshopIds: ['1', '2', '3'] }));
    await page.waitForSelector('.toolbar__status:has-text("Updating 1 of 3…")');
    expect(await page.locator('.badge--queued').count()).toBe(3);
    await bridge.emit('download-progress', { operationId: '9', workshopId: '1', bytesDone: 500, bytesTotal: 500 });
    await bridge.emit('download-progress', { operationId: '9', workshopId: '2', bytesDone: 100, bytesTotal: 400 });
    // Another operation's progress and a mod outside the batch are ignored.
    await bridge.emit('download-progress', { operationId: '8', workshopId: '3', bytesDone: 1, bytesTotal: 2 });
    await bridge.emit('download-progress', { operationId: '9', workshopId: '77', bytesDone: 1, bytesTotal: 2 });
    await page.waitForSelector('.toolbar__status:has-text("Updating 2 of 3…")');
    const status = (name: string) => page.locator(`tr:has-text("${name}") .t-status`).innerText();
    expect(await status('Alpha')).toBe('Done');
    expect(await status('Bravo')).toBe('25%');
    expect(await status('Charlie')).toBe('Queued');
    expect(await buttonText(page, 'Verify with Steam').isDisabled()).toBe(true);
    // The clock stops before the outcome, so its toast cannot be gone before it is looked at.
    await stopClock(page);
    await bridge.release('update', {
      ok: outcome({
        done: ['1', '2'],
        failed: [{ workshopId: '3', message: 'Steam timed out' }],
        message: 'Updated 2 of 3 mods',
      }),
    });
    await page.waitForSelector('.itoast--warn:has-text("Updated 2 of 3 mods · Charlie: Steam timed out")');
    // The list is read again after the next frame.
    await passTime(page, 1_000);
    await expect.poll(() => page.locator('.badge--queued').count()).toBe(0);
  });

  it('confirms a removal with focus on its title, cancels with Escape, and keeps the choice when it is refused', async () => {
    const mods = [
      mod('1', { name: 'Used', usedByFavorites: 2 }),
      mod('2', { name: 'Spare', usedByFavorites: 0, sizeBytes: 1.5 * gb, lastUsed: null }),
    ];
    const watched = await openScreen(
      'Mods',
      {
        list_installed_mods: { ok: mods },
        remove_mods: [
          {
            error: {
              code: 'operation_busy',
              message: 'Another operation is running. Wait for it to finish or cancel it.',
              retryable: true,
            },
          },
          { ok: outcome({ done: ['1', '2'], failed: [], message: 'Removed 2 mods' }) },
        ],
      },
      '.table tbody tr',
    );
    const { page, bridge } = watched;
    await buttonText(page, 'Remove unused (1)').click();
    expect(await page.textContent('#remove-confirm-h')).toBe('Remove 1 mod and free 1.5 GB?');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('remove-confirm-h');
    expect(await page.textContent('#remove-confirm')).toContain('None of your favorite servers use these mods.');
    expect(await page.textContent('.confirm__item')).toContain('never used');
    await page.keyboard.press('Escape');
    expect(await page.locator('#remove-confirm').count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain('Remove unused (1)');

    await page.check('[aria-label="Select Used"]');
    await page.check('[aria-label="Select Spare"]');
    await buttonText(page, 'Remove selected (2)').click();
    expect(await page.textContent('#remove-confirm')).toContain('These are the mods you selected.');
    expect(await page.textContent('#remove-confirm .snote--warn')).toContain(
      '1 of these is used by your favorite servers.',
    );
    await stopClock(page);
    await page.click('button:has-text("Remove 2 mods (2.5 GB)")');
    expect((await bridge.waitForCall('remove_mods')).args).toEqual({ workshopIds: ['1', '2'] });
    // Refused while another operation runs: nothing was removed, so the choice stands for another try.
    await page.waitForSelector(
      '.itoast--error:has-text("Remove failed: Another operation is running. Wait for it to finish or cancel it.")',
    );
    // The list is read again after the refusal, which takes the page's frames.
    await passTime(page, 1_000);
    await page.waitForSelector('#remove-confirm button:has-text("Remove 2 mods (2.5 GB)"):enabled');
    expect(await page.locator('tbody tr.is-selected').count()).toBe(2);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('remove-confirm-h');
    await page.click('button:has-text("Remove 2 mods (2.5 GB)")');
    await page.waitForSelector('.itoast:has-text("Removed 2 mods")');
    await passTime(page, 1_000);
    expect((await bridge.calls('remove_mods')).map((call) => call.args)).toEqual([
      { workshopIds: ['1', '2'] },
      { workshopIds: ['1', '2'] },
    ]);
    expect(await page.locator('#remove-confirm').count()).toBe(0);
    expect(await page.locator('tbody tr.is-selected').count()).toBe(0);
  });

  it('retries a failed first load, and reloads on mods-updated keeping the selection that still exists', async () => {
    const watched = await openScreen(
      'Mods',
      {
        list_installed_mods: [
          { error: { code: 'storage_error', message: 'disk gone', retryable: true } },
          { ok: [mod('1'), mod('2')] },
        ],
      },
      '[role="alert"]',
    );
    const { page, bridge } = watched;
    expect(await page.textContent('[role="alert"]')).toContain('Failed to load mods: disk gone');
    await page.click('button:has-text("Retry")');
    await page.waitForSelector('.table tbody tr');
    await page.check('[aria-label="Select Mod 1"]');
    await page.check('[aria-label="Select Mod 2"]');
    await bridge.setReply('list_installed_mods', { ok: [mod('2'), mod('3')] });
    await bridge.emit('mods-updated', { revision: 4 });
    await page.waitForSelector('tr:has-text("Mod 3")');
    expect(await page.locator('tbody tr.is-selected').allInnerTexts()).toHaveLength(1);
    expect(await page.isChecked('[aria-label="Select Mod 2"]')).toBe(true);
  });

  it('runs repair and verify, and locks while another operation runs', async () => {
    const watched = await openScreen(
      'Mods',
      {
        list_installed_mods: { ok: [mod('1')] },
        repair_mods: {
          ok: outcome({ done: [], failed: [{ workshopId: '1', message: 'Link failed' }], message: 'Repair failed' }),
        },
        verify_installed_mods: {
          error: { code: 'helper_missing', message: 'Steam helper not found.', retryable: false },
        },
      },
      '.table tbody tr',
    );
    const { page, bridge } = watched;
    await stopClock(page);
    await buttonText(page, 'Repair my mods').click();
    await page.waitForSelector('.itoast--error:has-text("Repair failed · Mod 1: Link failed")');
    await passTime(page, 1_000);
    await buttonText(page, 'Verify with Steam').click();
    await page.waitForSelector('.itoast--error:has-text("Steam helper not found.")');
    await bridge.emit('operation-status', operation({ kind: 'join', serverId: '1.1.1.1:2302' }));
    await expect.poll(() => buttonText(page, 'Verify with Steam').isDisabled()).toBe(true);
    expect(await page.isDisabled('[aria-label="Select Mod 1"]')).toBe(true);
  });
});

describe('stats screen', () => {
  const row = (i: number, hours: number): PlayStatsRow => ({
    serverId: `10.0.0.${i}:2302`,
    serverName: `Server ${i}`,
    totalSecs: hours * 3600,
    sessions: i === 1 ? 1 : 3,
    lastPlayed: `2026-03-${String(i).padStart(2, '0')}T12:00:00Z`,
  });

  it('shows the empty state without cards', async () => {
    const { page } = await openScreen('Stats', {}, '.stats-screen p');
    expect(await page.textContent('.stats-screen')).toContain(
      'No play sessions recorded yet. Join a server to start tracking.',
    );
    expect(await page.locator('.card').count()).toBe(0);
  });

  it('draws ten bars of twelve servers in proportion, and reloads on session-ended', async () => {
    const rows = [row(2, 90), row(3, 9), row(1, 1), ...Array.from({ length: 9 }, (_, i) => row(i + 4, 0.5))];
    const watched = await openScreen('Stats', { play_stats: { ok: rows } }, '.bars__item');
    const { page, bridge } = watched;
    expect(await page.locator('.bars__item').count()).toBe(10);
    expect(await page.textContent('.card:has-text("Servers played") .card__value')).toBe('12');
    expect(await page.textContent('.card:has-text("Last played") .card__hint')).toBe('Server 12');
    const widths = await page
      .locator('.bars__fill')
      .evaluateAll((fills) => fills.slice(0, 3).map((fill) => (fill as HTMLElement).style.width));
    expect(widths).toEqual(['100%', '10%', '2%']);
    expect(await page.locator('.bars__item').nth(2).innerText()).toContain('1 session · last');
    await bridge.setReply('play_stats', { ok: [row(1, 2)] });
    await bridge.emit('session-ended', { serverId: '10.0.0.1:2302', secs: 60 });
    await expect.poll(() => page.locator('.bars__item').count()).toBe(1);
  });

  it('tells a short session’s time in minutes or seconds, never as 0.0 h', async () => {
    const rows = [
      { ...row(1, 0), totalSecs: 125 },
      { ...row(2, 0), totalSecs: 40 },
    ];
    const { page } = await openScreen('Stats', { play_stats: { ok: rows } }, '.bars__item');
    expect(await page.textContent('.card:has-text("Total played") .card__value')).toBe('2 min');
    expect(await page.locator('.bars__value').allInnerTexts()).toEqual(['2 min', '40 s']);
  });

  it('shows a failure', async () => {
    const { page } = await openScreen(
      'Stats',
      { play_stats: { error: { code: 'storage_error', message: 'unreadable', retryable: true } } },
      '.error',
    );
    expect(await page.textContent('.error')).toBe('Failed to load stats: unreadable');
  });
});

const field = (page: Page, label: string) => page.getByLabel(label, { exact: true });

describe('settings screen', () => {
  it('keeps the other sections working when the settings fail to load, and retries', async () => {
    const watched = await openScreen(
      'Settings',
      // The servers screen's own question comes first.
      {
        get_settings: [
          { ok: settingsView() },
          { error: { code: 'storage_error', message: 'settings unreadable', retryable: true } },
          { ok: settingsView() },
        ],
      },
      '.settings-error',
    );
    const { page } = watched;
    expect(await page.textContent('.settings-error')).toContain('Could not load settings: settings unreadable');
    expect(await page.locator('#game').count()).toBe(0);
    for (const id of ['appearance', 'updates', 'general']) expect(await page.locator(`#${id}`).count()).toBe(1);
    await page.check('input[name="theme"][value="light"]');
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('light');
    await page.click('.secnav__link:has-text("Game")');
    await page.click('.settings-error button:has-text("Retry")');
    await page.waitForSelector('#game');
    await page.click('.secnav__link:has-text("General")');
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('general');
  });

  it('saves a field once per change: Enter twice, blur without change, Escape reverting', async () => {
    const watched = await openScreen('Settings', { save_settings: { hold: 'save' } }, '#game');
    const { page, bridge } = watched;
    const name = field(page, 'In-game name');
    await name.focus();
    await name.blur();
    await name.fill('  Night Owl ');
    await name.press('Enter');
    await name.press('Enter');
    await bridge.waitForHeld('save');
    expect(await page.textContent('#game')).toContain('Saving…');
    // The "Saved" mark stays 2.2 s on the page's clock, stopped here.
    await stopClock(page);
    await bridge.release('save', { ok: settingsView({ profileName: 'Night Owl' }) });
    await page.waitForSelector('#game :text("Saved")');
    await name.blur();
    expect((await bridge.calls('save_settings')).map((call) => call.args)).toEqual([
      { patch: { profileName: 'Night Owl' } },
    ]);
    await name.fill('Other');
    await name.press('Escape');
    expect(await name.inputValue()).toBe('Night Owl');
    await name.blur();
    expect(await bridge.calls('save_settings')).toHaveLength(1);
  });

  it('checks the server list address before any call and shows the back end’s refusal under the field', async () => {
    const watched = await openScreen(
      'Settings',
      {
        save_settings: {
          error: { code: 'invalid_settings', message: 'The address must end in /v1/snapshot.', retryable: false },
        },
      },
      '#server-list',
    );
    const { page, bridge } = watched;
    const address = field(page, 'Server list address');
    await address.fill('ftp://a.example/v1/snapshot');
    await address.press('Enter');
    await page.waitForSelector('#server-list [role="alert"]:has-text("Use an http:// or https:// address.")');
    expect(await address.getAttribute('aria-invalid')).toBe('true');
    await address.fill('https://a.example/feed');
    await address.press('Enter');
    await page.waitForSelector('#server-list [role="alert"]:has-text("The address must end in /v1/snapshot.")');
    expect((await bridge.calls('save_settings')).map((call) => call.args)).toEqual([
      { patch: { snapshotUrl: 'https://a.example/feed' } },
    ]);
    expect(await address.inputValue()).toBe('https://a.example/feed');
  });

  it('says a save refused while another operation runs under its field, and keeps what was typed', async () => {
    const busy = 'Another operation is running. Wait for it to finish or cancel it.';
    const refused = { error: { code: 'operation_busy', message: busy, retryable: true } };
    const custom = 'https://lists.example/v1/snapshot';
    const watched = await openScreen(
      'Settings',
      {
        get_settings: { ok: settingsView({ snapshotUrl: custom }) },
        save_settings: [refused, refused, { ok: settingsView({ snapshotUrl: custom, profileName: 'Night Owl' }) }],
      },
      '#game',
    );
    const { page, bridge } = watched;
    await bridge.emit('operation-status', operation({ kind: 'update', workshopIds: ['1'] }));
    // A button's save refused: the address stays as it was, with the refusal under its field.
    await page.click('#server-list button:has-text("Default")');
    await page.waitForSelector(`#server-list [role="alert"]:has-text("${busy}")`);
    expect(await field(page, 'Server list address').inputValue()).toBe(custom);
    expect(await page.textContent('#server-list')).toContain('Custom');

    // A field's save refused: the same words, and the text typed stays in the field.
    const name = field(page, 'In-game name');
    await name.fill('Night Owl');
    await name.press('Enter');
    await page.waitForSelector(`#game [role="alert"]:has-text("${busy}")`);
    expect(await name.inputValue()).toBe('Night Owl');
    expect(await name.getAttribute('aria-invalid')).toBe('true');
    expect(await page.locator('#game :text("Saved")').count()).toBe(0);

    // Once the other operation has ended its refusals go by themselves, the text typed stays, and
    // the same text saves.
    await bridge.emit('operation-status', operation({ kind: 'update', workshopIds: ['1'], state: 'cancelled' }));
    await page.waitForSelector('.settings-screen [role="alert"]', { state: 'detached' });
    expect(await name.inputValue()).toBe('Night Owl');
    expect(await name.getAttribute('aria-invalid')).toBeNull();
    await name.press('Enter');
    await page.waitForSelector('#game :text("Saved")');
    expect((await bridge.calls('save_settings')).map((call) => call.args)).toEqual([
      { patch: { snapshotUrl: null } },
      { patch: { profileName: 'Night Owl' } },
      { patch: { profileName: 'Night Owl' } },
    ]);
    expect(await page.locator('#game [role="alert"]').count()).toBe(0);
    expectClean(watched);
  });

  // A new DayZ folder is refused while DayZ runs; the refusal goes when the page hears that the game
  // has closed, and the folder typed is still there to save.
  it('drops a refusal because DayZ runs once the game has closed, keeping the folder typed', async () => {
    const refusal = 'Close DayZ before changing mods or starting another game.';
    const folder = '/games/steamapps/common/DayZ';
    const watched = await openScreen(
      'Settings',
      {
        get_settings: { ok: settingsView({ gameRunning: true }) },
        save_settings: [
          { error: { code: 'game_running', message: refusal, retryable: true } },
          { ok: settingsView({ dayzPath: folder, effectiveDayzPath: folder, gameRunning: false }) },
        ],
      },
      '#game',
    );
    const { page, bridge } = watched;
    const path = field(page, 'DayZ folder');
    await path.fill(folder);
    await path.press('Enter');
    await page.waitForSelector(`#game [role="alert"]:has-text("${refusal}")`);
    expect(await path.getAttribute('aria-invalid')).toBe('true');

    await bridge.emit('session-ended', { serverId: null, secs: 0 });
    await page.waitForSelector('#game [role="alert"]', { state: 'detached' });
    expect(await path.inputValue()).toBe(folder);
    await path.press('Enter');
    await page.waitForSelector('#game :text("Saved")');
    expect((await bridge.calls('save_settings')).map((call) => call.args)).toEqual([
      { patch: { dayzPath: folder } },
      { patch: { dayzPath: folder } },
    ]);
    expectClean(watched);
  });

  it('browses for the DayZ folder, and ignores a cancelled dialog', async () => {
    const chosen = 'D:\\Games\\DayZ';
    const watched = await openScreen(
      'Settings',
      {
        pickFolder: [{ ok: null }, { ok: chosen }],
        save_settings: { ok: settingsView({ dayzPath: chosen, effectiveDayzPath: chosen, dayzPathValid: false }) },
      },
      '#game',
    );
    const { page, bridge } = watched;
    await page.click('button:has-text("Browse…")');
    await bridge.waitForCall('pickFolder');
    await stopClock(page);
    await page.click('button:has-text("Browse…")');
    await page.waitForSelector('.itoast:has-text("DayZ folder saved")');
    expect((await bridge.calls('pickFolder')).map((call) => call.args)).toEqual([
      {
        title: 'Select the DayZ folder (steamapps/common/DayZ)',
        defaultPath: '/home/survivor/.local/share/Steam/steamapps/common/DayZ',
      },
      {
        title: 'Select the DayZ folder (steamapps/common/DayZ)',
        defaultPath: '/home/survivor/.local/share/Steam/steamapps/common/DayZ',
      },
    ]);
    expect((await bridge.calls('save_settings')).map((call) => call.args)).toEqual([{ patch: { dayzPath: chosen } }]);
    const game = await page.textContent('#game');
    expect(game).toContain('Custom');
    expect(game).toContain('DayZ_x64.exe missing');
    expect(game).toContain('This folder has no DayZ_x64.exe, so joining will fail.');
    expect(await page.locator('button:has-text("Use auto-detected")').count()).toBe(1);
  });

  it('normalises launch parameters and flags -filePatching', async () => {
    const watched = await openScreen(
      'Settings',
      { save_settings: { ok: settingsView({ extraLaunchArgs: '-FILEPATCHING -cpuCount=4' }) } },
      '#game',
    );
    const { page, bridge } = watched;
    const args = field(page, 'Extra launch parameters');
    await args.fill('  -FILEPATCHING    -cpuCount=4 ');
    await args.blur();
    await page.waitForSelector('.snote.is-hit:has-text("It is in your list and will be skipped.")');
    expect((await bridge.calls('save_settings'))[0]?.args).toEqual({
      patch: { extraLaunchArgs: '-FILEPATCHING -cpuCount=4' },
    });
  });

  const steamCases: { name: string; view: Parameters<typeof settingsView>[0]; texts: string[] }[] = [
    {
      name: 'no Steam account and no helper',
      view: {
        steamAccount: null,
        steamAccounts: [],
        helperAvailable: false,
        helper: { state: 'missing', code: null, detail: null },
      },
      texts: [
        'No Steam account found on this computer. Sign in to Steam once, then restart Skelvane.',
        'Skelvane’s Steam helper is missing.',
        'Mods cannot be checked, downloaded, updated or removed. Reinstall Skelvane to restore it.',
      ],
    },
    {
      name: 'three accounts',
      view: {
        steamAccounts: [
          { steamId: '76561190000000001', persona: 'Dusty Boots', accountName: 'dustyboots', mostRecent: true },
          { steamId: '2', persona: 'Quiet Fox', accountName: 'quietfox', mostRecent: false },
          { steamId: '3', persona: 'Red Kite', accountName: 'redkite', mostRecent: false },
        ],
      },
      texts: [
        'Steam will log in with',
        'Also on this computer: Quiet Fox (quietfox), Red Kite (redkite)',
        'Steam helper ready.',
      ],
    },
  ];
  it.each(steamCases)('shows the Steam section with $name', async ({ view, texts }) => {
    const { page } = await openScreen('Settings', { get_settings: { ok: settingsView(view) } }, '#steam');
    const text = (await page.locator('#steam').innerText()).replace(/\s+/g, ' ');
    for (const expected of texts) expect(text).toContain(expected);
  });

  it('imports pasted addresses, keeping the text and listing twelve when some are unknown', async () => {
    const unknown = Array.from({ length: 15 }, (_, i) => `192.0.2.${i + 1}:2302`);
    const watched = await openScreen(
      'Settings',
      {
        import_servers: [
          { ok: { added: 1, alreadyFavorite: 0, notFound: unknown } },
          { ok: { added: 2, alreadyFavorite: 1, notFound: [] } },
        ],
      },
      '#import',
    );
    const { page, bridge } = watched;
    const box = page.locator('#import-box');
    const text = ['198.51.100.1:2302', ...unknown].join('\n');
    await box.fill(text);
    await page.click('button:has-text("Import 16 lines")');
    await page.waitForSelector('.import__result');
    expect(await page.locator('.import__chip').count()).toBe(12);
    expect(await page.textContent('#import')).toContain('and 3 more');
    expect(await box.inputValue()).toBe(text);
    expect((await bridge.calls('import_servers'))[0]?.args).toEqual({ text });
    await box.press('Control+Enter');
    await expect.poll(() => box.inputValue()).toBe('');
    expect(await page.isDisabled('#import button.btn--accent')).toBe(true);
  });

  it('names no version before the back end reports one, then the one it reports, in the panel and About', async () => {
    const { page, bridge } = await openScreen(
      'Settings',
      { get_update_status: { hold: 'status' } },
      '#updates .update-panel',
    );
    const panel = page.locator('#updates .update-panel');
    const about = page.locator('#general .settings-group:has-text("About") p');
    const text = await panel.innerText();
    expect(text).not.toContain('Installed:');
    expect(text).toContain('Check for a newer Skelvane release.');
    expect(text).not.toContain('Windows');
    expect(await about.innerText()).toBe('Skelvane · desktop app');
    expect(await page.locator('.update-panel--compact').count()).toBe(0);

    await bridge.release('status', { ok: updateStatus({ currentVersion: '3.7.1', channel: 'preview' }) });
    await page.waitForSelector('#updates .update-panel:has-text("Installed: 3.7.1 · preview channel")');
    expect(await about.innerText()).toBe('Skelvane 3.7.1 · desktop app');
  });

  it('says a refused update once, as the alert, with its error code only behind Details', async () => {
    const refused =
      'The update package was refused: it is damaged or cut short. Skelvane stays at 2.0.0; the next release will be offered when it is published.';
    const { page } = await openScreen(
      'Settings',
      {
        get_update_status: {
          ok: updateStatus({
            state: 'error',
            message: refused,
            error: { code: 'update_install_failed', message: refused, retryable: false },
          }),
        },
      },
      '#updates .update-panel [role="alert"]',
    );
    const text = await page.locator('#updates .update-panel').innerText();
    expect(text.split(refused)).toHaveLength(2);
    expect(text).not.toContain('update_install_failed');
    await page.click('#updates .update-panel [role="alert"] summary');
    expect(await page.textContent('#updates .update-panel [role="alert"] .disclosure__body')).toBe(
      'Error code: update_install_failed',
    );
  });

  // Every build reports the channel "preview"; only one without an update signing key is a test build.
  it.each([
    { enabled: true, note: false },
    { enabled: false, note: true },
  ])('shows the test-build note only when updates are off (enabled $enabled)', async ({ enabled, note }) => {
    const { page } = await openScreen(
      'Settings',
      { get_update_status: { ok: updateStatus({ channel: 'preview', enabled }) } },
      '#updates .update-panel:has-text("Installed:")',
    );
    const text = await page.locator('#updates .update-panel').innerText();
    expect(text.includes('Personal test build: release signing is not configured.')).toBe(note);
    expect(text).not.toContain('separate');
  });
});

describe('appearance section', () => {
  const skinsInOrder = ['field', 'clean', 'cinematic'];
  const bg: Record<string, string> = { field: '#161a17', clean: '#0d0e11', cinematic: '#070a10' };
  const cases = skinsInOrder.map((page) => ({ page }));

  it.each(cases)('draws every preview in its own skin inside a $page page', async ({ page: pageSkin }) => {
    const watched = await harness.open({
      prefs: { skin: pageSkin, theme: 'dark' },
      bridge: quietDesktop({ progression: { ok: progression({ unlockedSkins: skinsInOrder }) } }),
    });
    const { page } = watched;
    await page.click(nav('Settings'));
    await page.waitForSelector('.tpreview');
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme-skin'))).toBe(pageSkin);
    const looks = await page.locator('.tpreview').evaluateAll((previews) =>
      previews.map((preview) => ({
        skin: preview.getAttribute('data-theme-skin'),
        bg: getComputedStyle(preview).getPropertyValue('--bg').trim(),
        tagHeight: getComputedStyle(preview.querySelector('.maptag') as Element).height,
        band: getComputedStyle(preview.querySelector('.tpreview__head') as Element).backgroundImage !== 'none',
      })),
    );
    expect(looks).toEqual(
      skinsInOrder.map((skin) => ({ skin, bg: bg[skin], tagHeight: '13px', band: skin === 'cinematic' })),
    );
    expectClean(watched);
  });

  it('draws the clean preview light in a field page with the light mode, marks the switch skin active, and has no demo row', async () => {
    const watched = await harness.open({ prefs: { theme: 'light', skin: 'field' }, bridge: quietDesktop() });
    const { page } = watched;
    await page.click(nav('Settings'));
    await page.waitForSelector('.tpreview');
    expect(
      await page
        .locator('.tpreview[data-theme-skin="clean"]')
        .evaluate((el) => getComputedStyle(el).getPropertyValue('--bg').trim()),
    ).toBe('#f6f6f8');
    expect(await page.locator('.appearance__demo').count()).toBe(0);
    const clean = page.locator('.skin:has-text("Clean")');
    expect(await clean.getAttribute('class')).toContain('is-locked');
    expect(await clean.getAttribute('title')).toBe('Unlocks at 5 h played');
    expect((await page.locator('#skin-clean-status').innerText()).replace(/\s+/g, ' ')).toContain(
      'Unlocks at 5 h played · 4 h to go',
    );
    expect(await page.isDisabled('.skin:has-text("Clean") input')).toBe(true);
  });

  it('unlocks through the fake back end’s demo switch and applies a skin', async () => {
    const watched = await harness.open({ query: '?hours=4.9', prefs: { theme: 'dark' } });
    const { page } = watched;
    await page.click(nav('Settings'));
    await page.waitForSelector('#skin-clean-status');
    expect((await page.locator('#skin-clean-status').innerText()).replace(/\s+/g, ' ')).toContain('0.1 h to go');
    await page.click('button:has-text("+5 h played")');
    await page.waitForSelector('#skin-clean-status:has-text("Unlocked · click to apply")');
    await page.click('.skin:has-text("Clean")');
    await expect
      .poll(() => page.evaluate(() => document.documentElement.getAttribute('data-theme-skin')))
      .toBe('clean');
    expect(await page.locator('#skin-clean-status').innerText()).toContain('Active');
    expectClean(watched);
  });

  it('marks the address’s skin active even while it is locked', async () => {
    const watched = await harness.open({ query: '?skin=cinematic&hours=1' });
    const { page } = watched;
    await page.click(nav('Settings'));
    await page.waitForSelector('#skin-cinematic-status:has-text("Active")');
  });
});
