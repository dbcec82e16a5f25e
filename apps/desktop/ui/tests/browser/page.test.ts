import { mkdir, readFile, readdir, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openWatched, type Browser, type Watched } from './chromium';
import { serveStatic, type StaticServer } from './server';

const root = fileURLToPath(new URL('../..', import.meta.url));
const dist = join(root, 'dist');
const results = join(root, 'test-results');

let server: StaticServer;
let browser: Browser;
const open: Watched[] = [];

beforeAll(async () => {
  await mkdir(results, { recursive: true });
  server = await serveStatic(dist);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  for (const watched of open.splice(0)) await watched.page.close();
});

interface Prefs {
  theme?: 'system' | 'dark' | 'light';
  skin?: string;
}

// Opens the page, optionally with stored preferences and an emulated system colour scheme, and
// waits until the placeholder has its figures from the back end.
async function load(query = '', prefs?: Prefs, colorScheme: 'light' | 'dark' = 'dark', bridge = false) {
  const watched = await openWatched(browser.context, async (page) => {
    await page.emulateMedia({ colorScheme });
    await page.addInitScript((stored) => {
      if (stored) {
        localStorage.setItem('vextral-ui', JSON.stringify({ state: stored, version: 1 }));
      } else {
        localStorage.removeItem('vextral-ui');
      }
    }, prefs ?? null);
    if (bridge) {
      await page.addInitScript(() => {
        const answers: Record<string, unknown> = {
          snapshot_info: { total: 42, generatedAt: 0, scope: 'all', source: 'file', lastCheckedAt: null, nextCheckAt: null, error: null },
          progression: { totalSecs: 0, level: 1, xpIntoLevel: 0, xpForNext: 7200, unlockedSkins: ['field'], nextUnlock: null },
        };
        (window as unknown as { __SKELVANE__: unknown }).__SKELVANE__ = {
          invoke: (cmd: string) =>
            cmd in answers
              ? Promise.resolve(answers[cmd])
              : Promise.reject({ code: 'operation_failed', message: `no ${cmd}`, retryable: true }),
          listen: () => () => undefined,
          pickFolder: () => Promise.resolve(null),
        };
      });
    }
  });
  open.push(watched);
  await watched.page.goto(`${server.origin}/${query}`);
  await watched.page.waitForFunction(() => {
    const value = document.querySelector('.card__value');
    return value !== null && value.textContent !== '—';
  });
  await watched.page.evaluate(() => document.fonts.ready.then(() => undefined));
  return watched;
}

function tokens(watched: Watched, selector = ':root') {
  return watched.page.evaluate((sel) => {
    const element = document.querySelector(sel) as HTMLElement;
    const style = getComputedStyle(element);
    const root = document.documentElement;
    return {
      skin: root.getAttribute('data-theme-skin'),
      mode: root.getAttribute('data-mode'),
      theme: root.getAttribute('data-theme'),
      bg: style.getPropertyValue('--bg').trim(),
      accent: style.getPropertyValue('--accent').trim(),
      radius: style.getPropertyValue('--radius').trim(),
      font: style.getPropertyValue('--font').trim(),
      scheme: style.colorScheme,
      bodyBg: getComputedStyle(document.body).backgroundColor,
    };
  }, selector);
}

function expectClean(watched: Watched) {
  expect(watched.errors).toEqual([]);
  expect(watched.violations).toEqual([]);
}

describe('page in a plain browser', () => {
  it('runs on the fake back end with no console error and no policy violation', async () => {
    const watched = await load();
    expect(await watched.page.textContent('.card__value')).toBe('3,000');
    expect(watched.infos.some((line) => line.startsWith('[skelvane]'))).toBe(true);
    expect(watched.requests.some((url) => /\/assets\/fakeBackend-[^/]+\.js$/.test(url))).toBe(true);
    expect(watched.requests.every((url) => url.startsWith(server.origin))).toBe(true);
    expectClean(watched);
  });

  it('sees a policy violation when one happens, so a clean run means something', async () => {
    const watched = await load();
    await watched.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true';
      document.body.appendChild(script);
    });
    await expect.poll(() => watched.violations.length).toBeGreaterThan(0);
    expect(await watched.page.evaluate(() => (window as unknown as { inlineRan?: boolean }).inlineRan)).toBeUndefined();
  });
});

describe('page in the desktop program', () => {
  it('talks to the bridge and never fetches the fake back end', async () => {
    const watched = await load('', undefined, 'dark', true);
    expect(await watched.page.textContent('.card__value')).toBe('42');
    expect(watched.requests.some((url) => url.includes('fakeBackend'))).toBe(false);
    expect(watched.infos.some((line) => line.startsWith('[skelvane]'))).toBe(false);
    expect(await watched.page.textContent('.nav')).not.toContain('Browser preview');
    expectClean(watched);
  });

  it('ignores the skin switch of the address', async () => {
    const watched = await load('?skin=cinematic', undefined, 'dark', true);
    expect((await tokens(watched)).skin).toBe('field');
  });
});

describe('skins and colour modes', () => {
  const cases: {
    name: string;
    query: string;
    prefs?: Prefs;
    system?: 'light' | 'dark';
    expect: Partial<Awaited<ReturnType<typeof tokens>>>;
  }[] = [
    {
      name: 'field',
      query: '?skin=field',
      expect: { skin: 'field', mode: 'dark', bg: '#161a17', accent: '#f26b2a', radius: '3px', scheme: 'dark', bodyBg: 'rgb(22, 26, 23)' },
    },
    {
      name: 'clean, dark',
      query: '?skin=clean',
      prefs: { theme: 'dark' },
      expect: { skin: 'clean', mode: 'dark', theme: 'dark', bg: '#0d0e11', accent: '#6a6ff0', radius: '10px', bodyBg: 'rgb(13, 14, 17)' },
    },
    {
      name: 'clean, light',
      query: '?skin=clean',
      prefs: { theme: 'light' },
      expect: { skin: 'clean', mode: 'light', bg: '#f6f6f8', accent: '#5a5fe0', radius: '10px', scheme: 'light', bodyBg: 'rgb(246, 246, 248)' },
    },
    {
      name: 'clean following a light system',
      query: '?skin=clean',
      prefs: { theme: 'system' },
      system: 'light',
      expect: { skin: 'clean', mode: 'light', theme: null, bg: '#f6f6f8' },
    },
    {
      name: 'field stays dark in light mode',
      query: '?skin=field',
      prefs: { theme: 'light' },
      expect: { skin: 'field', mode: 'light', bg: '#161a17', scheme: 'dark' },
    },
    {
      name: 'cinematic stays dark in light mode, locked or not',
      query: '?skin=cinematic',
      prefs: { theme: 'light' },
      expect: { skin: 'cinematic', mode: 'light', bg: '#070a10', accent: '#e9a23b', radius: '6px', scheme: 'dark', bodyBg: 'rgb(7, 10, 16)' },
    },
    {
      name: 'an unlocked stored skin without the switch',
      query: '',
      prefs: { skin: 'clean', theme: 'dark' },
      expect: { skin: 'clean', bg: '#0d0e11' },
    },
    {
      name: 'an unknown switch is ignored',
      query: '?skin=neon',
      expect: { skin: 'field', bg: '#161a17' },
    },
  ];

  it.each(cases)('applies the tokens: $name', async ({ query, prefs, system, expect: expected }) => {
    const watched = await load(query, prefs, system ?? 'dark');
    expect(await tokens(watched)).toMatchObject(expected);
    expectClean(watched);
  });

  it('draws a subtree in its own skin and follows its nearest mode', async () => {
    const watched = await load('?skin=field');
    await watched.page.evaluate(() => {
      const light = document.createElement('div');
      light.id = 'preview-light';
      light.setAttribute('data-mode', 'light');
      light.innerHTML = '<div id="preview" data-theme-skin="clean"></div><div id="preview-cine" data-theme-skin="cinematic"></div>';
      document.body.appendChild(light);
    });
    expect(await tokens(watched, '#preview')).toMatchObject({ bg: '#f6f6f8', radius: '10px' });
    expect(await tokens(watched, '#preview-cine')).toMatchObject({ bg: '#070a10' });
    expect(await tokens(watched, 'body')).toMatchObject({ bg: '#161a17' });
  });

  it.each(['field', 'clean', 'cinematic'])('saves a screenshot of %s', async (skin) => {
    const watched = await load(`?skin=${skin}`);
    const file = join(results, `skin-${skin}.png`);
    await watched.page.screenshot({ path: file });
    expect((await stat(file)).size).toBeGreaterThan(10_000);
    expectClean(watched);
  });
});

describe('built page', () => {
  it('keeps the fake back end out of the entry chunk', async () => {
    const html = await readFile(join(dist, 'index.html'), 'utf8');
    const entry = /<script type="module"[^>]*src="\/assets\/([^"]+\.js)"/.exec(html)?.[1];
    expect(entry).toBeDefined();
    const assets = await readdir(join(dist, 'assets'));
    const mockChunk = assets.find((name) => /^fakeBackend-.*\.js$/.test(name));
    expect(mockChunk).toBeDefined();
    const entryText = await readFile(join(dist, 'assets', entry as string), 'utf8');
    const mockText = await readFile(join(dist, 'assets', mockChunk as string), 'utf8');
    // Texts only the fake back end holds.
    for (const marker of ['Test fixture unavailable', 'DayZ-Expansion-Licensed']) {
      expect(mockText).toContain(marker);
      expect(entryText).not.toContain(marker);
    }
    expect(html).not.toMatch(/modulepreload[^>]*fakeBackend/);
  });

  it('has no inline script and no asset as a data address, which the policy would refuse', async () => {
    const html = await readFile(join(dist, 'index.html'), 'utf8');
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
    const assets = await readdir(join(dist, 'assets'));
    const css = await readFile(join(dist, 'assets', assets.find((name) => name.endsWith('.css')) as string), 'utf8');
    expect(css).not.toMatch(/url\(["']?data:font/);
    expect(assets.filter((name) => /\.woff2?$/.test(name)).length).toBeGreaterThan(0);
  });
});
