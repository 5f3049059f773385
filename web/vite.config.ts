/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import pkg from './package.json' with { type: 'json' };

// The page is served from the application's own scheme origin and, for the end-to-end tests, from
// the loopback test host: both serve index.html at "/" and the bundle under "/assets/".
export default defineConfig({
  base: '/',
  plugins: [react()],
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The content-security policy allows no inline script; keep the module preload helper out too.
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    setupFiles: ['src/test/setup.ts'],
    // The failures the page only logs (ui/log.ts) are expected in the tests that cause them.
    onConsoleLog: (log) => !log.includes('[kettleway]'),
    // A test's time limit only stops a hang: on a busy two-core machine a page test may take many
    // seconds without anything being wrong.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
