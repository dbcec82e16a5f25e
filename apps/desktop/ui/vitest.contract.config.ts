import { defineConfig } from 'vitest/config';
import { versionDefine } from './scripts/projectVersion.ts';

// The page contract: the fake back end against the real one (vextral_headless). Run by CTest,
// which passes the paths of vextral_headless and snapshot_gen in the environment.
export default defineConfig({
  define: versionDefine(),
  test: {
    environment: 'node',
    include: ['tests/contract/**/*.test.ts'],
    testTimeout: 60_000,
  },
});
