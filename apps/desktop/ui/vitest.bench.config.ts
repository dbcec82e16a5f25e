import { defineConfig } from 'vitest/config';

// Browser benchmarks: run on request (`npm run bench:grid`); the test scripts run them once on a
// small list (`npm run bench:grid:smoke`) so that they keep working. They print figures and check
// no timing.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['bench/**/*.bench.ts'],
    testTimeout: 300_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
