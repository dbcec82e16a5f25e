import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { versionDefine } from './scripts/projectVersion.ts';

// The Latin faces the default skin draws the shell and the first server rows with. Fonts are only
// asked for once a layout needs them, which put their loading (and a second layout and paint) after
// the first frame; preloaded from the page's head, they are in before React's first render.
const firstScreenFonts =
  /^assets\/(ibm-plex-sans-latin-(400|500|600)|ibm-plex-mono-latin-400|barlow-condensed-latin-(500|600|700))-normal-[\w-]+\.woff2$/;

function preloadFirstScreenFonts(): Plugin {
  return {
    name: 'preload-first-screen-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        return Object.keys(context.bundle ?? {})
          .filter((file) => firstScreenFonts.test(file))
          .sort()
          .map((file) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `/${file}`, crossorigin: '' },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), preloadFirstScreenFonts()],
  define: versionDefine(),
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
