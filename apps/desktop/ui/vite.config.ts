import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  // The desktop program loads development builds from this address.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The page's security policy allows fonts and scripts only from 'self': an asset inlined as a
    // data: address would be refused, so every asset stays a file.
    assetsInlineLimit: 0,
    // Chromium and WebKitGTK support modulepreload; the polyfill would only add code to the entry.
    modulePreload: { polyfill: false },
  },
});
