// The update panel after an update was gone back from, driven through the scripted bridge: the
// player pressed "Update and restart" on the banner above every screen, Skelvane restarted into the
// new version, which did not start, and the version before runs again. The screen the player comes
// back to says so once, where the offer was.
import { describe, expect, it } from 'vitest';
import { expectClean, setUpHarness } from './harness';
import { quietDesktop, updateStatus } from './scriptedBridge';
import type { CommandError } from '../../src/api/errors';

const harness = setUpHarness();
const navButton = (label: string) => `.nav__item:has-text("${label}")`;

const wentBack: CommandError = {
  code: 'update_rolled_back',
  message:
    'Skelvane 0.2.0 closed soon after it started, so Skelvane went back to 0.1.4. The next release will be offered when it is published.',
  retryable: false,
};
const detail = 'it ended within its settling time, after it had confirmed its start: exit status 1';
// As the start of the version gone back to publishes it (the reconciliation, before any attempt).
const atStart = updateStatus({
  revision: 1,
  updateId: '0',
  state: 'error',
  message: wentBack.message,
  error: wentBack,
  errorDetail: detail,
});

describe('update panel after a way back', () => {
  it('says it once above the screen the player returns to, with Details, until dismissed', async () => {
    const watched = await harness.open({
      bridge: quietDesktop({
        get_update_status: { ok: atStart },
        check_for_updates: { ok: updateStatus({ revision: 2, updateId: '2', state: 'checking', cancellable: true }) },
      }),
      ready: '.update-panel--compact',
    });
    const { page, bridge } = watched;
    const banner = page.locator('.update-panel--compact');
    expect(await banner.locator('.update-panel__title').textContent()).toBe('The update was undone');
    // Said once: the words in the alert, not again as the status line, and no offer or Later.
    expect(await banner.locator('[role="alert"]').count()).toBe(1);
    expect(await banner.locator('[role="alert"]').textContent()).toContain(wentBack.message);
    expect(await banner.innerText()).not.toContain('update_rolled_back');
    expect(await banner.locator('.update-panel__status').textContent()).toBe('');
    expect(await banner.locator('button:has-text("Update and restart")').count()).toBe(0);
    expect(await banner.locator('button:has-text("Later")').count()).toBe(0);
    await banner.locator('.disclosure__summary').click();
    expect(await banner.locator('.disclosure__body').textContent()).toContain(detail);

    // Every screen but Settings shows it in the banner's place; Settings says it in its own panel.
    await page.click(navButton('Stats'));
    await page.waitForSelector('.update-panel--compact');
    await page.click(navButton('Settings'));
    await page.waitForSelector(`.update-panel [role="alert"]:has-text("${wentBack.message}")`);
    expect(await page.locator('.update-panel--compact').count()).toBe(0);

    // Dismissed, it stays away on every screen, also when a later check finds the same package and
    // says the same words again.
    await page.click(navButton('Servers'));
    await page.click('.update-panel--compact button:has-text("Dismiss")');
    await expect.poll(() => page.locator('.update-panel').count()).toBe(0);
    await page.click(navButton('Stats'));
    await page.click(navButton('Servers'));
    await bridge.emit(
      'update-status',
      updateStatus({ revision: 3, updateId: '2', state: 'error', message: wentBack.message, error: wentBack }),
    );
    await page.click(navButton('Settings'));
    await page.waitForSelector(`.update-panel [role="alert"]:has-text("${wentBack.message}")`);
    await page.click(navButton('Servers'));
    // The list is drawn a frame after the click.
    await page.waitForSelector('.settings-screen', { state: 'detached' });
    expect(await page.locator('.update-panel').count()).toBe(0);
    expectClean(watched);
  });
});
