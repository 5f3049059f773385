// The page's lint rules, checked by the test command (`npm run lint`, no warning allowed).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import path from 'node:path';
import tseslint from 'typescript-eslint';
import { busyDisabled } from './lint/busyDisabled.js';

const SRC = path.join(import.meta.dirname, 'src');

// The layers of web/src (see src/README.md): each folder imports only from the ones below it, and
// one area of views/ reaches another only through that area's public file (`views/<area>/public.ts`).
const BELOW = {
  platform: ['platform'],
  ipc: ['ipc', 'platform'],
  ui: ['ui', 'ipc', 'platform'],
  shell: ['shell', 'ui', 'ipc', 'platform'],
  views: ['views', 'shell', 'ui', 'ipc', 'platform'],
};

/** The layer of a file under src/ and, for a view, its area ('views/server'); null outside src/. */
function placeOf(file) {
  const rel = path.relative(SRC, file);
  if (rel.startsWith('..') || path.isAbsolute(rel)) return null;
  const parts = rel.split(path.sep);
  return { layer: parts[0], area: parts[0] === 'views' && parts.length > 2 ? parts[1] : null, parts };
}

// The layers' rule: an import that reaches up, or into another area past its public file.
const layers = {
  meta: { type: 'problem', schema: [] },
  create(context) {
    const from = placeOf(context.filename);
    if (!from || !BELOW[from.layer]) return {};
    const check = (node, source) => {
      if (typeof source !== 'string' || !source.startsWith('.')) return;
      const to = placeOf(path.resolve(path.dirname(context.filename), source));
      if (!to) return;
      if (!BELOW[from.layer].includes(to.layer)) {
        const message = `${from.layer}/ may import only ${BELOW[from.layer].map((l) => `${l}/`).join(', ')} (see src/README.md).`;
        context.report({ node, message });
      } else if (from.layer === 'views' && to.layer === 'views' && to.area !== from.area) {
        const publicFile = to.parts.length === 3 && to.parts[2].replace(/\.tsx?$/, '') === 'public';
        if (!publicFile) context.report({ node, message: `Another area is imported through its public file: views/${to.area}/public.ts.` });
      }
    };
    const fromSource = (node) => node.source && check(node.source, node.source.value);
    return {
      ImportDeclaration: fromSource,
      ExportNamedDeclaration: fromSource,
      ExportAllDeclaration: fromSource,
      ImportExpression: (node) => node.source.type === 'Literal' && check(node.source, node.source.value),
    };
  },
};

const isEmptyFunction = (node) =>
  (node.type === 'ArrowFunctionExpression' || node.type === 'FunctionExpression') &&
  node.body.type === 'BlockStatement' &&
  node.body.body.length === 0;

// A failure is said or logged, never dropped: no empty function handed to a promise as its
// rejection handler (`.catch(() => {})`, `.then(ok, () => {})`).
const noEmptyHandler = {
  meta: { type: 'problem', schema: [] },
  create(context) {
    const message = 'A failure is shown (useAction) or logged (logFailure / failureAs from platform/log.ts), never dropped.';
    return {
      CallExpression(node) {
        const callee = node.callee;
        if (callee.type !== 'MemberExpression' || callee.property.type !== 'Identifier') return;
        const handler = { catch: node.arguments[0], then: node.arguments[1] }[callee.property.name];
        if (handler && isEmptyFunction(handler)) context.report({ node: handler, message });
      },
    };
  },
};

const page = { rules: { layers, 'no-empty-handler': noEmptyHandler, 'busy-disabled': busyDisabled } };
const TESTS = ['src/**/*.test.{ts,tsx}', 'src/**/*.fixture.{ts,tsx}', 'src/test/**'];

export default tseslint.config(
  { ignores: ['dist/', 'src/**/*.gen.ts'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks, page },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      'page/layers': 'error',
      'page/no-empty-handler': 'error',
      'page/busy-disabled': 'error',
    },
  },
  // Tests render the page whole and may reach any part of it; what they hand over is not the page's.
  { files: TESTS, rules: { 'page/layers': 'off', 'page/no-empty-handler': 'off', 'page/busy-disabled': 'off' } },
  // A view file stays short enough to read whole: its cards, hooks and dialogs are files of their own.
  { files: ['src/views/**/*.{ts,tsx}'], ignores: TESTS, rules: { 'max-lines': ['error', { max: 300 }] } },
  {
    files: ['*.{js,ts}'],
    languageOptions: { globals: globals.node },
  },
);
