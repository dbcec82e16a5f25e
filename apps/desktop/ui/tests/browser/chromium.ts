// Debian's Chromium driven through playwright-core. Never a downloaded browser. Each page gets a
// browser context of its own (its own storage, permissions and clock), so no test leaves anything
// behind for the next.
import { chromium, type BrowserContext, type Page } from 'playwright-core';

export const chromiumPath = '/usr/bin/chromium';

const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const defaultViewport = { width: 1280, height: 800 };

export interface Browser {
  newContext(options?: { viewport?: { width: number; height: number } }): Promise<BrowserContext>;
  close(): Promise<void>;
}

export async function launchBrowser(): Promise<Browser> {
  const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs, headless: true });
  return {
    async newContext(options = {}) {
      const context = await browser.newContext({ viewport: options.viewport ?? defaultViewport });
      // Before any other script, so before a controlled clock replaces them: the waits of
      // `pageTime.ts` need the browser's own frames and idle periods.
      await context.addInitScript(keepBrowserScheduling);
      return context;
    },
    close: () => browser.close(),
  };
}

// Runs in the page before its scripts; it may use nothing from this module's scope.
function keepBrowserScheduling() {
  const own = window as unknown as {
    __browserFrame: typeof requestAnimationFrame;
    __browserIdle: typeof requestIdleCallback;
  };
  own.__browserFrame = window.requestAnimationFrame.bind(window);
  own.__browserIdle = window.requestIdleCallback.bind(window);
}

export interface Watched {
  page: Page;
  errors: string[];
  infos: string[];
  violations: string[];
  requests: string[];
}

// Opens a page that records console errors, uncaught exceptions, policy violations and requests.
// The violation listener is installed by the browser before any script of the page runs, so it is
// not itself subject to the policy.
export async function openWatched(context: BrowserContext, setup?: (page: Page) => Promise<void>): Promise<Watched> {
  const page = await context.newPage();
  const watched: Watched = { page, errors: [], infos: [], violations: [], requests: [] };
  page.on('console', (message) => {
    if (message.type() === 'error') watched.errors.push(message.text());
    if (message.type() === 'info') watched.infos.push(message.text());
  });
  page.on('pageerror', (error) => watched.errors.push(`uncaught: ${error.message}`));
  page.on('request', (request) => watched.requests.push(request.url()));
  await page.exposeBinding('__reportViolation', (_source, text: string) => {
    watched.violations.push(text);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      const report = (window as unknown as { __reportViolation: (text: string) => void }).__reportViolation;
      void report(`${event.violatedDirective} blocked ${event.blockedURI}`);
    });
  });
  if (setup) await setup(page);
  return watched;
}
