// Shared set-up of the browser tests: one static server for dist/ and one Chromium per test file,
// each page in a browser context of its own, opened with stored preferences, an emulated colour
// scheme, an optional controlled clock and, for the desktop mode, a scripted bridge.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { launchBrowser, openWatched, type Browser, type Watched } from './chromium';
import { installScriptedBridge, type ScriptedBridge, type Script } from './scriptedBridge';
import { serveStatic, type StaticServer } from './server';

export const uiRoot = fileURLToPath(new URL('../..', import.meta.url));
export const dist = join(uiRoot, 'dist');
// Screenshots and other artefacts; ignored by git.
export const results = join(uiRoot, 'test-results');

export interface Prefs {
  theme?: 'system' | 'dark' | 'light';
  skin?: string;
  [key: string]: unknown;
}

export interface OpenOptions {
  query?: string;
  prefs?: Prefs;
  // A whole stored record, written as is (for tests of the stored form itself).
  storedText?: string;
  colorScheme?: 'light' | 'dark';
  // Desktop mode through a scripted bridge; without it the page runs on the fake back end.
  bridge?: Script;
  // Installs a controlled clock before the page loads, starting at this time (ms since 1970) and
  // running with the machine's clock until a test runs it by hand.
  clockAt?: number;
  // Makes `Date` read this time (ms since 1970) from the page's load on, whatever time passes; its
  // timers keep running. For ages ("just now", "2 h ago") that must not depend on the machine.
  fixedTime?: number;
  viewport?: { width: number; height: number };
  // Waits for this selector before answering; default the navigation.
  ready?: string;
}

export interface Opened extends Watched {
  bridge: ScriptedBridge;
}

export interface Harness {
  readonly origin: string;
  open(options?: OpenOptions): Promise<Opened>;
}

// Called once at the top of a test file: it registers the suite's hooks (server and browser for the
// file, every page's context closed after its test). Not a React hook, so not named like one.
export function setUpHarness(): Harness {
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
    for (const watched of open.splice(0)) await watched.page.context().close();
  });

  return {
    get origin() {
      return server.origin;
    },
    async open(options = {}) {
      let bridge: ScriptedBridge | undefined;
      const context = await browser.newContext(options.viewport ? { viewport: options.viewport } : {});
      const watched = await openWatched(context, async (page) => {
        await page.emulateMedia({ colorScheme: options.colorScheme ?? 'dark' });
        const stored =
          options.storedText ?? (options.prefs ? JSON.stringify({ state: options.prefs, version: 1 }) : null);
        await page.addInitScript((text) => {
          if (text === null) localStorage.removeItem('vextral-ui');
          else localStorage.setItem('vextral-ui', text);
        }, stored);
        if (options.clockAt !== undefined) await page.clock.install({ time: options.clockAt });
        if (options.fixedTime !== undefined) await page.clock.setFixedTime(options.fixedTime);
        if (options.bridge) bridge = await installScriptedBridge(page, options.bridge);
      });
      open.push(watched);
      await watched.page.goto(`${server.origin}/${options.query ?? ''}`);
      await watched.page.waitForSelector(options.ready ?? '.nav');
      await watched.page.evaluate(() => document.fonts.ready.then(() => undefined));
      return {
        ...watched,
        get bridge(): ScriptedBridge {
          if (!bridge) throw new Error('this page runs on the fake back end');
          return bridge;
        },
      };
    },
  };
}

export function expectClean(watched: Watched): void {
  expect(watched.errors).toEqual([]);
  expect(watched.violations).toEqual([]);
}
