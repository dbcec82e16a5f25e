import { defineConfig } from 'vitest/config';

// Drives Debian's Chromium through playwright-core against the built page; never a downloaded browser.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
