// The application shell in the desktop mode, driven through the scripted bridge.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { expectClean, results, setUpHarness } from './harness';
import { passTime, settled, stoppedAtSecs, stopClock } from './pageTime';
import { operation, progression, quietDesktop, settingsView, updateStatus, type Script } from './scriptedBridge';
import type { CommandError } from '../../src/api/errors';
import type { CampaignView, OperationStatus } from '../../src/api/types';
import type { Page } from 'playwright-core';

const harness = setUpHarness();
const start = Date.UTC(2026, 5, 1, 12);
const startSecs = start / 1000;

const campaign = (over: Partial<CampaignView> = {}): CampaignView => ({
  id: 'c1',
  validUntil: startSecs + 3600,
  preview: false,
  advertiser: 'North Ridge Outfitters',
  title: 'Winter gear for long nights',
  body: 'Warm layers tested on the coast.',
  cta: 'See the range',
  destinationHost: 'shop.example',
  ...over,
});

const release = {
  releaseId: 'r-020',
  version: '0.2.0',
  publishedAt: null,
  notes: 'Faster joins.\nFewer crashes.',
  downloadBytes: 40_000_000,
};

const navButton = (label: string) => `.nav__item:has-text("${label}")`;

describe('navigation and frame', () => {
  it('switches screens, marks the current one, and skips to the content', async () => {
    const watched = await harness.open({ bridge: quietDesktop() });
    const { page } = watched;
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Skip to content');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('main');
    await page.click(navButton('Stats'));
    expect(await page.getAttribute(navButton('Stats'), 'aria-current')).toBe('page');
    expect(await page.getAttribute(navButton('Servers'), 'aria-current')).toBeNull();
    expect(await page.getAttribute('.logo', 'aria-label')).toBe('Skelvane logo');
    expectClean(watched);
  });

  it('marks the server list in the navigation at once, shows it a frame later, and lets the keys in after that', async () => {
    const watched = await harness.open({ bridge: quietDesktop() });
    const { page } = watched;
    await page.click(navButton('Mods'));
    await page.waitForSelector('.main__screen--away[aria-hidden="true"]');
    // Every state the page passes through, from the click until the list takes keys again.
    const states = await page.evaluate(
      () =>
        new Promise<string[]>((resolve) => {
          const list = document.querySelector('.main__screens > .main__screen') as HTMLElement;
          const seen: string[] = [];
          const note = () => {
            const state = [
              `marked ${document.querySelector('.nav__item[aria-current="page"]')?.textContent?.trim()}`,
              list.classList.contains('main__screen--away') ? 'list hidden' : 'list shown',
              list.hasAttribute('aria-hidden') ? 'out of reach' : 'in reach',
              document.querySelector('.main__screens > .screen') !== null ? 'Mods drawn' : 'Mods gone',
            ].join(', ');
            if (seen.at(-1) !== state) seen.push(state);
            if (state.includes('in reach')) resolve(seen);
          };
          note();
          new MutationObserver(note).observe(document.querySelector('.app') as HTMLElement, {
            subtree: true,
            childList: true,
            attributes: true,
            attributeFilter: ['class', 'aria-hidden', 'aria-current'],
          });
          const button = [...document.querySelectorAll('.nav__item')].find(
            (item) => item.textContent?.trim() === 'Servers',
          );
          (button as HTMLElement).click();
        }),
    );
    expect(states).toEqual([
      'marked Mods, list hidden, out of reach, Mods drawn',
      'marked Servers, list hidden, out of reach, Mods drawn',
      'marked Servers, list shown, out of reach, Mods gone',
      'marked Servers, list shown, in reach, Mods gone',
    ]);
    expectClean(watched);
  });

  it('never reloads on the refresh keys, on any screen, and leaves Ctrl+Alt+R alone', async () => {
    const watched = await harness.open({ bridge: quietDesktop() });
    const { page } = watched;
    await page.evaluate(() => {
      (window as unknown as { marker: number }).marker = 1;
      const seen: [string, boolean][] = [];
      (window as unknown as { seen: typeof seen }).seen = seen;
      window.addEventListener('keydown', (event) => seen.push([event.key, event.defaultPrevented]));
    });
    const keys = ['F5', 'Control+r', 'Control+Shift+R', 'Meta+r'];
    for (const screen of ['Servers', 'Mods', 'Stats', 'Settings']) {
      await page.click(navButton(screen));
      for (const key of keys) await page.keyboard.press(key);
    }
    await page.keyboard.press('Control+Alt+r');
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
    const seen = await page.evaluate(() => (window as unknown as { seen: [string, boolean][] }).seen);
    const decisive = seen.filter(([key]) => !['Control', 'Shift', 'Meta', 'Alt'].includes(key));
    expect(decisive.slice(0, -1).every(([, prevented]) => prevented)).toBe(true);
    expect(decisive).toHaveLength(17);
    expect(decisive.at(-1)).toEqual(['r', false]);
  });

  it('follows the system colour scheme in the system mode', async () => {
    const watched = await harness.open({ bridge: quietDesktop(), prefs: { theme: 'system' }, colorScheme: 'light' });
    const { page } = watched;
    const attrs = () =>
      page.evaluate(() => [
        document.documentElement.getAttribute('data-theme'),
        document.documentElement.getAttribute('data-mode'),
      ]);
    expect(await attrs()).toEqual([null, 'light']);
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(attrs).toEqual([null, 'dark']);
  });
});

describe('level badge and unlock toasts', () => {
  it('shows the level and remainder, and opens the appearance settings', async () => {
    const watched = await harness.open({
      bridge: quietDesktop({
        progression: { ok: progression({ level: 3, totalSecs: 30_000, xpIntoLevel: 3600, xpForNext: 16_200 }) },
      }),
      ready: '.levelbadge',
    });
    const { page } = watched;
    expect(await page.getAttribute('.levelbadge', 'aria-label')).toBe(
      'Survivor Pass level 3, 3.5 h to level 4. Open appearance settings',
    );
    expect(await page.getAttribute('.levelbadge', 'title')).toBe('8.3 h played · 3.5 h to level 4');
    await page.click('.levelbadge');
    expect(await page.getAttribute(navButton('Settings'), 'aria-current')).toBe('page');
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('appearance');
    // The long settings screen scrolls inside the main area; the window itself never moves.
    await settled(page);
    expect(
      await page.evaluate(() => [document.scrollingElement?.scrollTop, document.querySelector('.app')?.clientHeight]),
    ).toEqual([0, 800]);
    expect(await page.evaluate(() => document.querySelector('.settings-screen')?.scrollTop)).toBeGreaterThan(0);
  });

  // The Game, Steam, Server list and Import sections appear only when the settings answer; the
  // badge's target must still be in view once they have pushed it down.
  it('lands on the appearance section after the settings have rendered', async () => {
    // The servers screen asks first (for Steam and DayZ); the settings screen's answer is held.
    const watched = await harness.open({
      bridge: quietDesktop({ get_settings: [{ ok: settingsView() }, { hold: 'settings' }] }),
      ready: '.levelbadge',
    });
    const { page, bridge } = watched;
    await page.click('.levelbadge');
    await bridge.waitForHeld('settings');
    await settled(page);
    await bridge.release('settings', { ok: settingsView() });
    await page.waitForSelector('#game');
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('appearance');
    const placed = await page.evaluate(() => {
      const screen = (document.querySelector('.settings-screen') as HTMLElement).getBoundingClientRect();
      const section = (document.getElementById('appearance') as HTMLElement).getBoundingClientRect();
      return {
        top: section.top >= screen.top - 1 && section.top < screen.bottom,
        scrolled: (document.querySelector('.settings-screen') as HTMLElement).scrollTop > 0,
      };
    });
    expect(placed).toEqual({ top: true, scrolled: true });
    expectClean(watched);
  });

  // The unlock comes once the page's clock is stopped, so the toast's time runs only as the test
  // lets it.
  async function openWithUnlock(): Promise<Page> {
    const watched = await harness.open({ bridge: quietDesktop({ progression: { hold: 'progression' } }) });
    const { page, bridge } = watched;
    await bridge.waitForHeld('progression');
    await stopClock(page);
    await bridge.release('progression', { ok: progression({ unlockedSkins: ['field', 'clean'] }) });
    await page.waitForSelector('.toast');
    return page;
  }

  it('keeps an unlock toast while hovered or focused, and closes it 9 s after', async () => {
    const page = await openWithUnlock();
    await page.hover('.toast');
    await passTime(page, 60_000);
    expect(await page.locator('.toast').count()).toBe(1);
    await page.mouse.move(10, 10);
    await passTime(page, 8_999);
    expect(await page.locator('.toast').count()).toBe(1);
    await passTime(page, 1);
    expect(await page.locator('.toast').count()).toBe(0);
    expect(await page.textContent('.nav')).toContain('Level');
  });

  it('restarts the full time when the focus leaves the toast, and applies the skin', async () => {
    const page = await openWithUnlock();
    expect(await page.textContent('.toast')).toContain('Clean · Temiz');
    await passTime(page, 5_000);
    await page.focus('.toast button:has-text("View themes")');
    await passTime(page, 30_000);
    await page.focus(navButton('Stats'));
    await passTime(page, 8_999);
    expect(await page.locator('.toast').count()).toBe(1);
    await page.click('.toast button:has-text("Apply")');
    expect(await page.locator('.toast').count()).toBe(0);
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme-skin'))).toBe('clean');
  });

  it('refreshes the progression on session-ended and every minute', async () => {
    const watched = await harness.open({ clockAt: start, bridge: quietDesktop(), ready: '.levelbadge' });
    const { page, bridge } = watched;
    await bridge.waitForListener('session-ended');
    const before = (await bridge.calls('progression')).length;
    await bridge.emit('session-ended', { serverId: '1.2.3.4:2302', secs: 60 });
    await bridge.waitForCall('progression', before + 1);
    await page.clock.runFor(60_000);
    await bridge.waitForCall('progression', before + 2);
  });
});

describe('global events', () => {
  it('opens a join link that arrived before the page subscribed', async () => {
    const watched = await harness.open({
      bridge: quietDesktop({ take_pending_deep_link: [{ ok: '10.1.1.1:2302' }, { ok: null }] }),
    });
    const { page, bridge } = watched;
    await bridge.waitForCall('take_pending_deep_link');
    await page.click(navButton('Mods'));
    await bridge.waitForListener('deep-link-join');
    await bridge.setReply('take_pending_deep_link', [{ ok: '10.2.2.2:2302' }, { ok: null }]);
    await bridge.emit('deep-link-join', { serverId: '10.2.2.2:2302' });
    await expect.poll(() => page.getAttribute(navButton('Servers'), 'aria-current')).toBe('page');
  });

  const toastCases: {
    name: string;
    script: Script;
    push?: { event: 'storage-error'; payload: CommandError };
    text: string;
  }[] = [
    {
      name: 'start-up warnings, one a line in words, their texts behind Details, an unknown text as it is',
      script: {
        get_startup_warnings: {
          ok: [
            'Could not recover settings: expected value at line 1 column 1',
            'Could not recover saved favorites and sessions: permission denied',
            'The cache folder could not be created.',
          ],
        },
      },
      text:
        'Your settings could not be read, so the defaults are in use. Check them in Settings and change what you had set before. Details ' +
        'Your saved favourites and play sessions could not be read, so they start empty. Mark your favourite servers again; play from now on is recorded as before. Details ' +
        'The cache folder could not be created.',
    },
    {
      name: 'a storage error event',
      script: {},
      push: {
        event: 'storage-error',
        payload: { code: 'storage_error', message: 'Could not save or read local data: disk full', retryable: true },
      },
      text: 'Could not save or read local data: disk full',
    },
    {
      name: 'a failed start-up command',
      script: { get_startup_warnings: { error: 'command failed to decode' } },
      text: 'command failed to decode',
    },
  ];
  it.each(toastCases)('shows $name as an error toast', async ({ script, push, text }) => {
    const watched = await harness.open({ bridge: quietDesktop(script) });
    const { page, bridge } = watched;
    if (push) {
      await bridge.waitForListener(push.event);
      await bridge.emit(push.event, push.payload);
    }
    const toast = page.locator('.itoast--error');
    await toast.waitFor();
    expect(await toast.getAttribute('role')).toBe('alert');
    expect((await toast.innerText()).replace(/\s+/g, ' ').trim()).toBe(text);
  });

  it('lets an operation-status event beat the pending initial fetch', async () => {
    const watched = await harness.open({ bridge: quietDesktop({ get_operation_status: { hold: 'op' } }) });
    const { page, bridge } = watched;
    await bridge.waitForHeld('op');
    await bridge.emit('operation-status', operation({ operationId: '8', message: 'Checking links' }));
    await bridge.release('op', { ok: operation({ operationId: '7', message: 'Older answer' }) });
    await page.waitForSelector('.operation-banner');
    await settled(page);
    expect(await page.textContent('.operation-banner')).toContain('Checking links');
  });
});

describe('operation banner', () => {
  const failed = (over: Partial<OperationStatus>) =>
    operation({
      state: 'error',
      cancellable: false,
      message: 'Failed',
      error: { code: 'operation_failed', message: 'Failed', retryable: true },
      ...over,
    });

  const retries: { kind: string; button: string; call?: string; args?: object; screen?: string }[] = [
    { kind: 'update', button: 'Retry', call: 'update_mods', args: { workshopIds: ['11', '12'] } },
    { kind: 'remove', button: 'Retry', call: 'remove_mods', args: { workshopIds: ['11', '12'] } },
    { kind: 'repair', button: 'Retry', call: 'repair_mods', args: {} },
    { kind: 'verify', button: 'Retry', call: 'verify_installed_mods', args: {} },
    { kind: 'join', button: 'Review and retry join', screen: 'Servers' },
  ];
  it.each(retries)('retries a failed $kind operation', async ({ kind, button, call, args, screen }) => {
    const status = failed({ kind, workshopIds: ['11', '12'], serverId: '10.0.0.1:2302' });
    const watched = await harness.open({
      bridge: quietDesktop({ get_operation_status: { ok: status } }),
      ready: '.operation-banner',
    });
    const { page, bridge } = watched;
    if (screen) await page.click(navButton('Stats'));
    expect(await page.getAttribute('.operation-banner', 'class')).toContain('operation-banner--error');
    await page.click(`.operation-banner button:has-text("${button}")`);
    if (call) expect((await bridge.waitForCall(call as never)).args).toEqual(args);
    if (screen) await expect.poll(() => page.getAttribute(navButton(screen), 'aria-current')).toBe('page');
    if (kind === 'join') {
      expect(await bridge.calls('join_server')).toEqual([]);
    }
  });

  // The settings screen shows the refusal under the field that saved it; the banner does not
  // repeat it on every screen.
  it('leaves a refused settings change to the settings screen', async () => {
    const status = failed({ kind: 'settings', message: 'That folder must contain DayZ_x64.exe and DayZ_BE.exe.' });
    const watched = await harness.open({ bridge: quietDesktop({ get_operation_status: { ok: status } }) });
    const { page, bridge } = watched;
    await bridge.waitForCall('get_operation_status');
    await page.click(navButton('Stats'));
    await settled(page);
    expect(await page.locator('.operation-banner').count()).toBe(0);
  });

  it('cancels a running operation, lists its progress, and shows a failed action as a toast', async () => {
    const running = operation({
      progress: [
        { workshopId: '11', bytesDone: 1_048_576, bytesTotal: 0 },
        { workshopId: '12', bytesDone: 0, bytesTotal: 2_097_152 },
      ],
    });
    const watched = await harness.open({
      bridge: quietDesktop({
        get_operation_status: { ok: running },
        cancel_operation: { error: { code: 'not_cancellable', message: 'Too late to cancel.', retryable: false } },
      }),
      ready: '.operation-banner',
    });
    const { page, bridge } = watched;
    // One line sums the batch up; each mod's line is behind it.
    expect(await page.textContent('.operation-banner__sum')).toBe('0 of 2 mods · 1.0 MB / size not known yet');
    await page.click('.operation-banner__sum');
    const lines = await page.locator('.operation-banner__progress li').allInnerTexts();
    expect(lines).toHaveLength(2);
    expect(lines[0]).toMatch(/^Workshop 11: .+ \/ size not known yet$/);
    // The clock stops first, so the refusal's toast cannot be gone before it is looked at.
    await stopClock(page);
    await page.click('button:has-text("Cancel preparation")');
    expect((await bridge.waitForCall('cancel_operation')).args).toEqual({ operationId: '1' });
    await page.waitForSelector('.itoast--error:has-text("Too late to cancel.")');
  });

  it('keeps a finished join until dismissed, and shows the next one', async () => {
    const done = operation({
      kind: 'join',
      state: 'done',
      stage: 'gameRunning',
      cancellable: false,
      message: 'DayZ is running.',
    });
    const watched = await harness.open({
      bridge: quietDesktop({ get_operation_status: { ok: done } }),
      ready: '.operation-banner',
    });
    const { page, bridge } = watched;
    expect(await page.textContent('.operation-banner [role="status"]')).toBe('Join · DayZ is running.');
    expect(await page.locator('.operation-banner button').allInnerTexts()).toEqual(['Dismiss']);
    await page.click('button:has-text("Dismiss")');
    expect(await page.locator('.operation-banner').count()).toBe(0);
    await bridge.emit(
      'operation-status',
      operation({ operationId: '2', stage: 'launching', kind: 'join', cancellable: false, message: 'Starting DayZ' }),
    );
    await page.waitForSelector('.operation-banner:has-text("Launch requested.")');
  });
});

describe('update panel', () => {
  it('is hidden on the screens until a release is offered, and Later puts that release off', async () => {
    const watched = await harness.open({ bridge: quietDesktop() });
    const { page, bridge } = watched;
    await bridge.waitForCall('get_update_status');
    expect(await page.locator('.update-panel').count()).toBe(0);
    await bridge.emit('update-status', updateStatus({ revision: 2, state: 'available', release }));
    await page.waitForSelector('.update-panel--compact:has-text("Skelvane 0.2.0 is available")');
    expect(await page.textContent('.update-panel')).toContain('Downloads, verifies and installs the update');
    await page.click('button:has-text("Later")');
    expect(await page.locator('.update-panel').count()).toBe(0);
    await bridge.emit(
      'update-status',
      updateStatus({
        revision: 3,
        updateId: 'u7',
        state: 'downloading',
        release,
        downloadedBytes: 10_000_000,
        cancellable: true,
      }),
    );
    await page.waitForSelector('.update-panel--compact progress[aria-label="Update download"]');
    expect(await page.getAttribute('.update-panel progress', 'max')).toBe('40000000');
    await page.click('button:has-text("Cancel update")');
    expect((await bridge.waitForCall('cancel_update')).args).toEqual({ updateId: 'u7' });
  });

  it('keeps the newest status whichever arrives first, and applies the offered release', async () => {
    const offered = updateStatus({ revision: 5, state: 'available', release });
    const watched = await harness.open({
      bridge: quietDesktop({
        get_update_status: { hold: 'status' },
        apply_update: { error: { code: 'game_running', message: 'Close the game, then update.', retryable: true } },
      }),
    });
    const { page, bridge } = watched;
    await bridge.waitForHeld('status');
    await bridge.emit('update-status', offered);
    await bridge.release('status', { ok: updateStatus({ revision: 4 }) });
    await page.waitForSelector('.update-panel--compact');
    await page.click('button:has-text("Update and restart")');
    expect((await bridge.waitForCall('apply_update')).args).toEqual({ releaseId: 'r-020' });
    await page.waitForSelector('.update-panel [role="alert"]:has-text("Close the game, then update.")');
  });

  it('blocks the update while another operation runs', async () => {
    const watched = await harness.open({
      bridge: quietDesktop({
        get_update_status: { ok: updateStatus({ state: 'available', release }) },
        get_operation_status: { ok: operation() },
      }),
      ready: '.update-panel',
    });
    const { page } = watched;
    await page.waitForSelector('.operation-banner');
    expect(await page.isDisabled('button:has-text("Update and restart")')).toBe(true);
    expect(await page.textContent('.update-panel')).toContain(
      'Finish the current game or mod operation before updating.',
    );
  });
});

describe('update panel after an attempt ends', () => {
  const refusal: CommandError = {
    code: 'update_install_failed',
    message:
      'The update package was refused: it is damaged or cut short. Skelvane stays at 0.1.4; the next release will be offered when it is published.',
    retryable: false,
  };
  const noOffer = async (page: Page) => {
    expect(await page.locator('text=is available').count()).toBe(0);
    expect(await page.locator('button:has-text("Update and restart")').count()).toBe(0);
  };

  // As the back end publishes it: the refusal withdraws the release, and a check that finds the
  // same release says the refusal again instead of offering it.
  it('offers a refused release nowhere, before and after a check that finds it again', async () => {
    const watched = await harness.open({
      bridge: quietDesktop({
        get_update_status: { ok: updateStatus({ revision: 2, updateId: '2', state: 'available', release }) },
        apply_update: {
          ok: updateStatus({ revision: 3, updateId: '3', state: 'downloading', release, cancellable: true }),
        },
        check_for_updates: { ok: updateStatus({ revision: 5, updateId: '5', state: 'checking', cancellable: true }) },
      }),
      ready: '.update-panel--compact',
    });
    const { page, bridge } = watched;
    await page.click('button:has-text("Update and restart")');
    await bridge.waitForCall('apply_update');
    await bridge.emit(
      'update-status',
      updateStatus({ revision: 4, updateId: '3', state: 'error', message: refusal.message, error: refusal }),
    );
    // No banner above the screens, and in Settings no title or button for that release.
    await expect.poll(() => page.locator('.update-panel').count()).toBe(0);
    await page.click(navButton('Settings'));
    await page.waitForSelector(`.update-panel [role="alert"]:has-text("${refusal.message}")`);
    await noOffer(page);
    await page.click('button:has-text("Check for updates")');
    await bridge.waitForCall('check_for_updates');
    await bridge.emit(
      'update-status',
      updateStatus({
        revision: 6,
        updateId: '5',
        state: 'error',
        message: refusal.message,
        error: refusal,
        lastCheckedAt: startSecs,
      }),
    );
    await page.waitForSelector(`.update-panel [role="alert"]:has-text("${refusal.message}")`);
    await noOffer(page);
    expect(await page.textContent('.update-panel__title')).toBe('Application updates');
    await page.click(navButton('Servers'));
    // The list is drawn a frame after the click.
    await page.waitForSelector('.settings-screen', { state: 'detached' });
    expect(await page.locator('.update-panel').count()).toBe(0);
    expectClean(watched);
  });

  it('tells a cancel as information and keeps what lies behind a failed check in Details', async () => {
    const cancelled = 'Update cancelled. The installed version has not changed.';
    const checkFailed = 'The update check failed: the update server answered with an error. Try again later.';
    const watched = await harness.open({
      bridge: quietDesktop({
        get_update_status: {
          ok: updateStatus({
            revision: 3,
            updateId: '3',
            state: 'cancelled',
            release,
            message: cancelled,
            error: { code: 'update_cancelled', message: cancelled, retryable: true },
          }),
        },
      }),
      ready: '.update-panel--compact',
    });
    const { page, bridge } = watched;
    await page.click(navButton('Settings'));
    await page.waitForSelector(`.update-panel__status:has-text("${cancelled}")`);
    expect(await page.locator('.update-panel [role="alert"]').count()).toBe(0);
    expect(await page.textContent('.update-panel')).not.toContain('update_cancelled');

    await bridge.emit(
      'update-status',
      updateStatus({
        revision: 5,
        updateId: '4',
        state: 'error',
        message: checkFailed,
        error: { code: 'update_network', message: checkFailed, retryable: true },
        errorDetail: 'HTTP 500 from https://updates.skelvane.invalid/updates/preview/linux-x86_64.json',
      }),
    );
    const alert = '.update-panel [role="alert"]';
    await page.waitForSelector(`${alert}:has-text("${checkFailed}")`);
    expect(await page.isVisible(`${alert} .disclosure__body`)).toBe(false);
    await page.click(`${alert} .disclosure__summary`);
    expect(await page.textContent(`${alert} .disclosure__body`)).toBe(
      'HTTP 500 from https://updates.skelvane.invalid/updates/preview/linux-x86_64.json\nError code: update_network',
    );
    expectClean(watched);
  });

  // Each button of the panel, above the screens and in Settings, keeps its label inside it.
  it.each([
    { width: 1000, height: 640 },
    { width: 1280, height: 800 },
    { width: 1920, height: 1080 },
  ])('keeps every button label inside its button at $width×$height', async (viewport) => {
    const offered = updateStatus({ revision: 2, state: 'available', release });
    const states = [
      offered,
      updateStatus({
        revision: 3,
        updateId: '3',
        state: 'downloading',
        release,
        downloadedBytes: 1_000_000,
        cancellable: true,
      }),
      updateStatus({
        revision: 4,
        updateId: '3',
        state: 'cancelled',
        release,
        message: 'Update cancelled. The installed version has not changed.',
      }),
    ];
    const watched = await harness.open({ viewport, bridge: quietDesktop({ get_update_status: { ok: offered } }) });
    const { page, bridge } = watched;
    const spilled: string[] = [];
    for (const screen of ['Servers', 'Settings']) {
      await page.click(navButton(screen));
      for (const status of states) {
        await bridge.emit('update-status', { ...status, revision: status.revision + (screen === 'Settings' ? 10 : 0) });
        await page.waitForSelector('.update-panel button');
        spilled.push(
          ...(
            await page.$$eval('.update-panel button', (buttons) =>
              buttons
                .filter((b) => b.scrollHeight > b.clientHeight || b.scrollWidth > b.clientWidth)
                .map((b) => b.textContent ?? ''),
            )
          ).map((label) => `${screen} ${status.state}: ${label}`),
        );
      }
    }
    expect(spilled).toEqual([]);
  });
});

describe('sponsor panel', () => {
  it('never shows an expired campaign', async () => {
    const watched = await harness.open({
      clockAt: start,
      bridge: quietDesktop({ get_sponsorship: { ok: campaign({ validUntil: startSecs - 1 }) } }),
    });
    await watched.bridge.waitForCall('get_sponsorship');
    await settled(watched.page);
    expect(await watched.page.locator('.sponsor').count()).toBe(0);
  });

  it('hides a campaign when it expires, and shows the next poll’s answer', async () => {
    const watched = await harness.open({ bridge: quietDesktop({ get_sponsorship: { hold: 'campaign' } }) });
    const { page, bridge } = watched;
    // The campaign comes once the page's clock is stopped: its 90 s run only as the test lets them.
    await bridge.waitForHeld('campaign');
    await stopClock(page);
    await bridge.setReply('get_sponsorship', {
      ok: campaign({ id: 'c2', title: 'Second', validUntil: stoppedAtSecs + 9000 }),
    });
    await bridge.release('campaign', { ok: campaign({ validUntil: stoppedAtSecs + 90, preview: true }) });
    await page.waitForSelector('.sponsor');
    expect(await page.textContent('.sponsor__head')).toContain('Advertisement · Preview');
    expect(await page.getAttribute('.sponsor__link', 'aria-label')).toBe(
      'See the range — shop.example (opens in your browser)',
    );
    await passTime(page, 89_999);
    expect(await page.locator('.sponsor').count()).toBe(1);
    await passTime(page, 1);
    expect(await page.locator('.sponsor').count()).toBe(0);
    await passTime(page, 300_000);
    await page.waitForSelector('.sponsor__title:has-text("Second")');
  });

  it('opens the destination, shows a refusal, and on close returns the focus and stops polling', async () => {
    const watched = await harness.open({
      clockAt: start,
      bridge: quietDesktop({
        get_sponsorship: { ok: campaign() },
        open_sponsorship: {
          error: { code: 'sponsor_preview', message: 'Preview only: no sponsor website was opened.', retryable: false },
        },
      }),
      ready: '.sponsor',
    });
    const { page, bridge } = watched;
    await page.click('.sponsor__link');
    expect((await bridge.waitForCall('open_sponsorship')).args).toEqual({
      campaignId: 'c1',
      validUntil: startSecs + 3600,
    });
    await page.waitForSelector('.sponsor__error:has-text("Preview only")');
    await page.click(navButton('Mods'));
    await page.click('.sponsor__close');
    expect(await page.locator('.sponsor').count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Mods');
    const polls = (await bridge.calls('get_sponsorship')).length;
    await page.clock.runFor(900_000);
    expect((await bridge.calls('get_sponsorship')).length).toBe(polls);
  });

  it('is hidden by the style sheet in a short window', async () => {
    const watched = await harness.open({
      // The campaign is valid at this time, whatever the machine's calendar says.
      clockAt: start,
      viewport: { width: 1280, height: 640 },
      bridge: quietDesktop({ get_sponsorship: { ok: campaign() } }),
    });
    await watched.bridge.waitForCall('get_sponsorship');
    await watched.page.waitForSelector('.sponsor', { state: 'attached' });
    expect(await watched.page.isVisible('.sponsor')).toBe(false);
  });
});

describe('shell screenshots', () => {
  it.each(['field', 'clean', 'cinematic'])('saves the shell in %s', async (skin) => {
    const watched = await harness.open({
      clockAt: start,
      prefs: { skin, theme: 'dark' },
      bridge: quietDesktop({
        progression: { ok: progression({ level: 9, unlockedSkins: ['field', 'clean', 'cinematic'] }) },
        get_sponsorship: { ok: campaign() },
        get_update_status: { ok: updateStatus({ state: 'available', release }) },
        get_operation_status: {
          ok: operation({ progress: [{ workshopId: '1559212036', bytesDone: 52_428_800, bytesTotal: 209_715_200 }] }),
        },
        get_startup_warnings: {
          ok: ['Could not recover settings: EOF while parsing a value at line 1 column 0'],
        },
      }),
      ready: '.sponsor',
    });
    await watched.page.waitForSelector('.update-panel');
    await watched.page.screenshot({ path: join(results, `shell-${skin}.png`) });
    expectClean(watched);
  });
});
