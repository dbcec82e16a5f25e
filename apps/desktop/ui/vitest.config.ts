import { defineConfig } from 'vitest/config';
import { versionDefine } from './scripts/projectVersion.ts';
import react from '@vitejs/plugin-react';

export default defineConfig({
  define: versionDefine(),
  plugins: [react()],
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
