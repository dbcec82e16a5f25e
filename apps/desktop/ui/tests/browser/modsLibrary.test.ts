// The Mods screen with a library of thousands of mods, its Steam actions on a machine that lacks
// what they need, and the accessibility checker on those states and on a server list that could
// not be loaded.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { InstalledModRow, SettingsView } from '../../src/api/types';
import { axeViolations } from './axe';
import { expectClean, setUpHarness, type Prefs } from './harness';
import { passTime, settled, stopClock } from './pageTime';
import { quietDesktop, settingsView, snapshotStatus, type Script } from './scriptedBridge';

const harness = setUpHarness();
const seen = { seenUnlocks: ['field', 'clean', 'cinematic'] };

const library = (count: number): InstalledModRow[] =>
  Array.from({ length: count }, (_, i) => ({
    workshopId: String(1_000_000 + i),
    name: `Library mod ${String(i).padStart(4, '0')}`,
    sizeBytes: (i + 1) * 1_000_000,
    usedByFavorites: i % 3,
    lastUsed: i % 4 === 0 ? null : '2026-05-01T10:00:00Z',
    outdated: i % 10 === 0,
    verified: i % 7 !== 0,
  }));

async function openMods(script: Script, prefs: Prefs = seen) {
  const watched = await harness.open({ bridge: quietDesktop(script), prefs });
  await watched.page.click('.nav__item:has-text("Mods")');
  await watched.page.waitForSelector('.mods-screen');
  return watched;
}

const drawnRows = (page: Page) => page.locator('.mods-table tbody tr.mods-table__row');
const toolbarButton = (page: Page, start: string) => page.locator(`.toolbar button:has-text("${start}")`);

describe('a library of 2,000 mods', () => {
  it('draws the rows in view only, scrolls to the last, and selects, sorts and counts the whole library', async () => {
    const mods = library(2000);
    const watched = await openMods({ list_installed_mods: { ok: mods } });
    const { page } = watched;
    await page.waitForSelector('.mods-table tbody tr.mods-table__row');
    expect(await page.getAttribute('.mods-table', 'aria-rowcount')).toBe('2001');
    expect(await drawnRows(page).count()).toBeLessThan(80);
    expect(await page.textContent('.cards')).toContain('2000');
    // Largest first: the last mod of the library leads; the smallest is drawn once scrolled to.
    expect(await page.textContent('.mods-table tbody tr.mods-table__row .mod-name')).toBe('Library mod 1999');
    await page.$eval('.mods-table-wrap', (wrap) => wrap.scrollTo(0, wrap.scrollHeight));
    await page.waitForSelector('tr.mods-table__row:has-text("Library mod 0000")');
    expect(await page.getAttribute('tr.mods-table__row:has-text("Library mod 0000")', 'aria-rowindex')).toBe('2001');
    expect(await drawnRows(page).count()).toBeLessThan(80);

    await page.click('.mods-table th button:has-text("Name")');
    await page.$eval('.mods-table-wrap', (wrap) => wrap.scrollTo(0, 0));
    await page.waitForSelector('tr.mods-table__row[aria-rowindex="2"]:has-text("Library mod 0000")');

    await page.check('[aria-label="Select all mods"]');
    expect(await toolbarButton(page, 'Update selected (2000)').isDisabled()).toBe(false);
    expect(await toolbarButton(page, 'Remove selected (2000)').isDisabled()).toBe(false);
    await page.uncheck('[aria-label="Select Library mod 0000"]');
    await toolbarButton(page, 'Update selected (1999)').waitFor();
    expect(await page.$eval('[aria-label="Select all mods"]', (box) => (box as HTMLInputElement).indeterminate)).toBe(
      true,
    );
    expectClean(watched);
  });

  it('takes a check that changed one mod, keeping the place in the list and the selection', async () => {
    const mods = library(2000);
    const watched = await openMods({ list_installed_mods: { ok: mods } });
    const { page, bridge } = watched;
    await page.waitForSelector('.mods-table tbody tr.mods-table__row');
    await page.$eval('.mods-table-wrap', (wrap) => wrap.scrollTo(0, 56 * 1000));
    await page.waitForSelector('tr.mods-table__row[aria-rowindex="1002"]');
    const row = 'tr.mods-table__row[aria-rowindex="1002"]';
    const name = (await page.textContent(`${row} .mod-name`)) as string;
    await page.check(`${row} input[type="checkbox"]`);
    const changed = mods.map((mod) => (mod.name === name ? { ...mod, outdated: true, verified: true } : mod));
    await bridge.setReply('list_installed_mods', { ok: changed });
    await bridge.emit('mods-updated', { revision: 5 });
    await page.waitForSelector(`${row} .badge--outdated`);
    expect(await page.textContent(`${row} .mod-name`)).toBe(name);
    expect(await page.$eval('.mods-table-wrap', (wrap) => wrap.scrollTop)).toBe(56 * 1000);
    expect(await page.isChecked(`${row} input[type="checkbox"]`)).toBe(true);
    expectClean(watched);
  });

  // A check sends mods-updated after its scan and again at its end, each time twice at once: every
  // answer of 2,000 rows held the window for tens of milliseconds, so a burst asks once.
  it('asks for the list once for a burst of changes', async () => {
    const mods = library(2000);
    const watched = await openMods({ list_installed_mods: { ok: mods } });
    const { page, bridge } = watched;
    await page.waitForSelector('.mods-table tbody tr.mods-table__row');
    const asked = (await bridge.calls('list_installed_mods')).length;
    await bridge.setReply('list_installed_mods', { ok: mods.map((mod) => ({ ...mod, verified: true })) });
    // A second request, at once or after a wait, would come within the second passed below.
    await stopClock(page);
    await page.evaluate(() => {
      const scripted = (window as unknown as { __scripted: { listeners: Record<string, ((p: unknown) => void)[]> } })
        .__scripted;
      for (const revision of [7, 8])
        for (const listener of [...(scripted.listeners['mods-updated'] ?? [])]) listener({ revision });
    });
    await passTime(page, 1_000);
    expect(await page.locator('.t-status .badge:has-text("Unverified")').count()).toBe(0);
    expect((await bridge.calls('list_installed_mods')).length).toBe(asked + 1);
    expectClean(watched);
  });

  it.each(['field', 'clean', 'cinematic'])('lays every row at one height in %s', async (skin) => {
    const watched = await openMods({ list_installed_mods: { ok: library(40) } }, { ...seen, skin });
    await watched.page.waitForSelector('.mods-table tbody tr.mods-table__row');
    const heights = await watched.page.$$eval('.mods-table tbody tr.mods-table__row', (rows) => [
      ...new Set(rows.map((row) => row.getBoundingClientRect().height)),
    ]);
    expect(heights).toEqual([56]);
  });

  it('explains an unverified mod', async () => {
    const watched = await openMods({ list_installed_mods: { ok: [library(1)[0] as InstalledModRow] } });
    const badge = watched.page.locator('.t-status .badge');
    expect(await badge.getAttribute('title')).toBe(
      'Steam has not confirmed this mod yet. Verify with Steam checks that it is fully downloaded and up to date.',
    );
    expect(await badge.innerText()).toContain('Unverified');
  });
});

describe('mod actions this machine cannot do', () => {
  const somewhat = library(3).map((mod) => ({ ...mod, outdated: true, usedByFavorites: 0 }));
  const cases: { name: string; view: Partial<SettingsView>; says: string }[] = [
    {
      name: 'without Steam',
      view: { steamFound: false, detectedDayzPath: null, effectiveDayzPath: null, dayzPathValid: false },
      says: 'Steam is not installed on this computer.',
    },
    {
      name: 'without DayZ',
      view: { detectedDayzPath: null, effectiveDayzPath: null, dayzPathValid: false },
      says: 'DayZ was not found, so its Workshop mods cannot be checked or changed.',
    },
    {
      name: 'without Steam’s library beside the helper',
      view: { helper: { state: 'noLibrary', code: null, detail: '/opt/skelvane/libsteam_api.so' } },
      says: 'Skelvane’s Steam helper cannot start: Steam’s library is missing.',
    },
  ];
  it.each(cases)('$name: Verify, Update, Remove and Repair are off, with the reason', async ({ view, says }) => {
    const watched = await openMods({
      list_installed_mods: { ok: somewhat },
      get_settings: { ok: settingsView(view) },
    });
    const { page, bridge } = watched;
    await page.waitForSelector('#mods-unavailable');
    expect(await page.textContent('#mods-unavailable')).toContain(says);
    for (const start of ['Verify with Steam', 'Update all (3)', 'Remove unused (3)', 'Repair my mods']) {
      const button = toolbarButton(page, start);
      expect(await button.isDisabled()).toBe(true);
      expect(await button.getAttribute('aria-describedby')).toBe('mods-unavailable');
    }
    await toolbarButton(page, 'Verify with Steam').click({ force: true });
    await settled(page);
    expect(await bridge.calls('verify_installed_mods')).toHaveLength(0);
    expect(await page.locator('.itoast--ok').count()).toBe(0);
    expect(await axeViolations(page)).toEqual([]);
    expectClean(watched);
  });

  it('offers them again once the machine has what they need, as Settings left it', async () => {
    const watched = await openMods({
      list_installed_mods: { ok: somewhat },
      get_settings: { ok: settingsView({ helper: { state: 'noLibrary', code: null, detail: null } }) },
    });
    const { page, bridge } = watched;
    await page.waitForSelector('#mods-unavailable');
    await bridge.setReply('get_settings', { ok: settingsView() });
    await page.click('.nav__item:has-text("Settings")');
    await page.click('.nav__item:has-text("Mods")');
    await page.waitForSelector('.mods-screen');
    await page.waitForSelector('#mods-unavailable', { state: 'detached' });
    expect(await toolbarButton(page, 'Verify with Steam').isDisabled()).toBe(false);
  });
});

describe('the accessibility checker', () => {
  it('finds nothing on a server list that could not be loaded', async () => {
    const down = snapshotStatus({
      total: 0,
      generatedAt: 0,
      source: 'empty',
      lastCheckedAt: 1_700_000_000,
      error: 'Could not reach server list: Connection refused',
      errorKind: 'unreachable',
    });
    for (const script of [
      {
        snapshot_info: { ok: down },
        refresh_servers: { error: { code: 'snapshot_refresh', message: down.error as string, retryable: true } },
      },
      { query_servers: { error: { code: 'storage_error', message: 'disk unreadable', retryable: true } } },
    ] satisfies Script[]) {
      const watched = await harness.open({ bridge: quietDesktop(script), prefs: seen, ready: '.grid__failure' });
      expect(await axeViolations(watched.page)).toEqual([]);
      await watched.page.close();
    }
  });
});
