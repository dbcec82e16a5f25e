import { defineConfig } from 'vitest/config';

// Browser benchmarks: run on request (`npm run bench:grid`), never by the test scripts. They print
// figures and check no timing.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['bench/**/*.bench.ts'],
    testTimeout: 300_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
