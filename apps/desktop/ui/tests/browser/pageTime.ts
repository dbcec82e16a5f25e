// Time in the browser tests: a test never sleeps for a guessed while. It waits for the event itself,
// or it stops the page's clock and moves it by exactly the time the behaviour needs. On a loaded
// machine a guessed sleep is too short, and a state that lasts a while (a toast, a "just now", the
// wait of a debounce) can be over before the test looks at it.
import type { Page } from 'playwright-core';

// Where a test stops the page's clock. Any fixed instant does: the page never compares its clock
// with the machine's.
export const stoppedAt = Date.UTC(2026, 5, 1, 12);
export const stoppedAtSecs = stoppedAt / 1000;

// Stops the page's clock at `at`: from now on `Date` reads `at`, and every timer and animation frame
// the page asks for fires only when `passTime` lets its time pass. Timers set before keep running on
// the machine's clock. For a page opened without `clockAt` (whose clock must move forward to `at`).
export async function stopClock(page: Page, at = stoppedAt): Promise<void> {
  await page.clock.pauseAt(at);
}

// Lets `ms` of the page's stopped clock pass, firing every timer due meanwhile in order. It waits
// for the page to finish what it was doing first (an effect that sets a timer), and again after.
export async function passTime(page: Page, ms: number): Promise<void> {
  await settled(page);
  await page.clock.runFor(ms);
  await settled(page);
}

interface BrowserScheduling {
  __browserFrame: typeof requestAnimationFrame;
  __browserIdle: typeof requestIdleCallback;
}

// Resolves once the page has drawn two frames and then found its main thread idle: every task queued
// before (a render, an effect, the rest of an answer's handling) has run by then. The browser's own
// frames and idle periods, never the controlled clock's.
export async function settled(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        const own = window as unknown as BrowserScheduling;
        own.__browserFrame(() => own.__browserFrame(() => own.__browserIdle(() => resolve())));
      }),
  );
}

// Resolves once the page has settled and every animation and transition with an end has ended (an
// entering toast, the drawer sliding in); endless ones (a spinner, a placeholder's shimmer) are left
// running. Animations run on the browser's clock, whatever the page's clock does.
export async function stillPage(page: Page): Promise<void> {
  await settled(page);
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ).then(() => undefined),
  );
}
