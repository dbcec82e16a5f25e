// Screenshots of each screen in each skin on the fake back end, and of the clean skin in light mode.
import { stat } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { expectClean, results, setUpHarness } from './harness';

const harness = setUpHarness();

const screens = [
  { label: 'Mods', ready: '.table tbody tr' },
  { label: 'Stats', ready: '.bars__item' },
  { label: 'Settings', ready: '#game' },
];
const looks = [
  { name: 'field', query: '?skin=field', theme: 'dark' as const },
  { name: 'clean', query: '?skin=clean', theme: 'dark' as const },
  { name: 'clean-light', query: '?skin=clean', theme: 'light' as const },
  { name: 'cinematic', query: '?skin=cinematic', theme: 'dark' as const },
];

describe('screens on the fake back end', () => {
  const cases = looks.flatMap((look) => screens.map((screen) => ({ ...look, ...screen })));
  it.each(cases)('saves $label in $name', async ({ label, ready, name, query, theme }) => {
    const watched = await harness.open({ query, prefs: { theme, seenUnlocks: ['field', 'clean', 'cinematic'] } });
    await watched.page.click(`.nav__item:has-text("${label}")`);
    await watched.page.waitForSelector(ready);
    await watched.page.evaluate(() => document.fonts.ready.then(() => undefined));
    const file = join(results, `screen-${label.toLowerCase()}-${name}.png`);
    await watched.page.screenshot({ path: file });
    expect((await stat(file)).size).toBeGreaterThan(10_000);
    expect(await watched.page.locator('[data-testid="placeholder"]').count()).toBe(0);
    expectClean(watched);
  });
});
