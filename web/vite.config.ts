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
 * The entry's stylesheet goes into index.html itself, after the frame's own style: the first paint
 * still waits for index.html alone, and the page's first render waits for no stylesheet (a
 * stylesheet file it asked for held WebKit's paint, and waiting for it held React's first render).
 */
function inlineEntryStylesheet(): Plugin {
  return {
    name: 'kettleway-inline-entry-stylesheet',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        return html.replace(/<link rel="stylesheet"(?: crossorigin)? href="\/([^"]+\.css)">/g, (link, file: string) => {
          const asset = ctx.bundle?.[file];
          if (!asset || asset.type !== 'asset') throw new Error(`the entry stylesheet ${file} is not in the bundle`);
          delete ctx.bundle![file];
          // Nothing in a stylesheet may end the element early.
          const css = String(asset.source).replace(/<\/style/gi, '<\\/style');
          return `<style>${css}</style>`;
        });
      },
    },
  };
}

// The page is served from the application's own scheme origin and, for the end-to-end tests, from
// the loopback test host: both serve index.html at "/" and the bundle under "/assets/".
export default defineConfig({
  base: '/',
  plugins: [react(), dependencyFile(), inlineEntryStylesheet()],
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
