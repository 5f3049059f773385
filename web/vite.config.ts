/// <reference types="vitest/config" />
import { readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import pkg from './package.json' with { type: 'json' };

const here = fileURLToPath(new URL('.', import.meta.url));

/** Every file under `dir`, as absolute paths; generated files (`*.gen.ts`) left out. */
function filesUnder(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(path));
    else if (!entry.name.endsWith('.gen.ts')) out.push(path);
  }
  return out;
}

/** A path as a Makefile rule writes it. */
const makeEscape = (path: string) => path.replace(/([ #\\])/g, '\\$1').replace(/\$/g, '$$$$');

/**
 * When the native build asks for it (KW_PAGE_DEPFILE and KW_PAGE_STAMP), names the files the page
 * was built from in a Makefile-style dependency file, so that the build tool knows the page's inputs
 * without listing them itself: it rebuilds the page when one of them changes or goes away, and does
 * nothing when none did.
 */
function dependencyFile(): Plugin {
  return {
    name: 'kettleway-dependency-file',
    apply: 'build',
    closeBundle() {
      const depfile = process.env.KW_PAGE_DEPFILE;
      const target = process.env.KW_PAGE_STAMP;
      if (!depfile || !target) return;
      const inputs = [...filesUnder(resolve(here, 'src')), ...filesUnder(resolve(here, 'public'))].sort();
      writeFileSync(depfile, `${makeEscape(target)}: \\\n  ${inputs.map(makeEscape).join(' \\\n  ')}\n`);
    },
  };
}

/**
 * The entry's stylesheet holds back no paint: index.html's own frame is drawn as soon as the file is
 * parsed, and main.tsx applies the stylesheet (and waits for it) before the page draws itself. It is
 * named as a prefetch, not a preload: WebKit holds a page's first paint while a stylesheet it has
 * asked for is still on its way, whatever the link's use.
 */
function stylesheetAfterFirstPaint(): Plugin {
  return {
    name: 'kettleway-stylesheet-after-first-paint',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (html) =>
        html.replace(/<link rel="stylesheet"((?: crossorigin)?) href="([^"]+\.css)">/g, '<link rel="prefetch" as="style"$1 href="$2">'),
    },
  };
}

// The page is served from the application's own scheme origin and, for the end-to-end tests, from
// the loopback test host: both serve index.html at "/" and the bundle under "/assets/".
export default defineConfig({
  base: '/',
  plugins: [react(), dependencyFile(), stylesheetAfterFirstPaint()],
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
    // Each test file in its own VM context in a few worker processes: a fresh jsdom per file in its
    // own process took four times the processor time for the same isolation of the page's globals.
    // Processes, not threads: a worker thread ends only when it has torn its heap down, which on a
    // busy machine outlasts the pool's time limit for the end, and the run then failed after every
    // test had passed ("Failed to terminate worker"); a process is ended by a signal.
    pool: 'vmForks',
    include: ['src/**/*.test.{ts,tsx}', 'lint/**/*.test.ts'],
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
