import { readFile, readdir, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Watched } from './chromium';
import { dist, expectClean, results, setUpHarness, type Prefs } from './harness';
import { quietDesktop } from './scriptedBridge';

const harness = setUpHarness();

// Opens the page on the fake back end (or on a quiet scripted desktop) and waits for the
// navigation's level badge, which needs an answer from the back end.
async function load(query = '', prefs?: Prefs, colorScheme: 'light' | 'dark' = 'dark', bridge = false) {
  return harness.open({
    query,
    ...(prefs ? { prefs } : {}),
    colorScheme,
    ...(bridge ? { bridge: quietDesktop() } : {}),
    ready: '.levelbadge',
  });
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

describe('page in a plain browser', () => {
  it('runs on the fake back end with no console error and no policy violation', async () => {
    const watched = await load();
    expect(await watched.page.textContent('.nav__mock')).toBe('Mock backend');
    expect(watched.infos.some((line) => line.startsWith('[skelvane]'))).toBe(true);
    expect(watched.requests.some((url) => /\/assets\/fakeBackend-[^/]+\.js$/.test(url))).toBe(true);
    expect(watched.requests.every((url) => url.startsWith(harness.origin))).toBe(true);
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
    expect(watched.requests.some((url) => url.includes('fakeBackend'))).toBe(false);
    expect(watched.infos.some((line) => line.startsWith('[skelvane]'))).toBe(false);
    expect(await watched.page.locator('.nav__mock').count()).toBe(0);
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
      expect: {
        skin: 'field',
        mode: 'dark',
        bg: '#161a17',
        accent: '#f26b2a',
        radius: '3px',
        scheme: 'dark',
        bodyBg: 'rgb(22, 26, 23)',
      },
    },
    {
      name: 'clean, dark',
      query: '?skin=clean',
      prefs: { theme: 'dark' },
      expect: {
        skin: 'clean',
        mode: 'dark',
        theme: 'dark',
        bg: '#0d0e11',
        accent: '#6367df',
        radius: '10px',
        bodyBg: 'rgb(13, 14, 17)',
      },
    },
    {
      name: 'clean, light',
      query: '?skin=clean',
      prefs: { theme: 'light' },
      expect: {
        skin: 'clean',
        mode: 'light',
        bg: '#f6f6f8',
        accent: '#5a5fe0',
        radius: '10px',
        scheme: 'light',
        bodyBg: 'rgb(246, 246, 248)',
      },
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
      expect: {
        skin: 'cinematic',
        mode: 'light',
        bg: '#070a10',
        accent: '#e9a23b',
        radius: '6px',
        scheme: 'dark',
        bodyBg: 'rgb(7, 10, 16)',
      },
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
      light.innerHTML =
        '<div id="preview" data-theme-skin="clean"></div><div id="preview-cine" data-theme-skin="cinematic"></div>';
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
    for (const marker of ['Preview only: no sponsor website was opened.', 'DayZ-Expansion-Licensed']) {
      expect(mockText).toContain(marker);
      expect(entryText).not.toContain(marker);
    }
    expect(html).not.toMatch(/modulepreload[^>]*fakeBackend/);
  });

  it('reaches the fake back end only through the access layer’s one dynamic import', async () => {
    const assets = await readdir(join(dist, 'assets'));
    const mockChunk = assets.find((name) => /^fakeBackend-.*\.js$/.test(name)) as string;
    const scripts = assets.filter((name) => name.endsWith('.js') && name !== mockChunk);
    const references: string[] = [];
    for (const name of scripts) {
      const text = await readFile(join(dist, 'assets', name), 'utf8');
      for (const match of text.matchAll(/.{0,40}fakeBackend.{0,40}/g)) references.push(`${name}: ${match[0]}`);
    }
    expect(references).toHaveLength(1);
    expect(references[0]).toMatch(new RegExp(`import\\(\\s*[\`'"]\\./${mockChunk.replace('.', '\\.')}[\`'"]\\s*\\)`));
    // The demo switch and the page's own screens go through the access layer, never the module.
    const html = await readFile(join(dist, 'index.html'), 'utf8');
    expect(html).not.toContain('fakeBackend');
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
