import { defineConfig } from 'vitest/config';

// Drives Debian's Chromium through playwright-core against the built page; never a downloaded browser.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // `expect.poll` waits for a state of the page; its time limit only ends a test that would
    // never pass, as Playwright's 30 s waits do. The default of one second failed on a loaded
    // machine where the page took longer to get there.
    expect: { poll: { timeout: 30_000 } },
    fileParallelism: false,
  },
});
