// The page's lint rules, checked by the test command (`npm run lint`, no warning allowed).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The layers of web/src (see src/README.md): each folder imports only from the ones below it.
const restrict = (files, patterns) => ({
  files,
  rules: { 'no-restricted-imports': ['error', { patterns }] },
});
const forbid = (group, message) => ({ group, message });

export default tseslint.config(
  { ignores: ['dist/', 'src/**/*.gen.ts'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['*.{js,ts}'],
    languageOptions: { globals: globals.node },
  },
  restrict(['src/ipc/**', 'src/platform/**'], [
    forbid(['**/shell/**', '**/views/**', '**/ui/**'], 'The command layer and the transport import nothing of the page.'),
  ]),
  restrict(['src/ui/**'], [forbid(['**/shell/**', '**/views/**'], 'Shared parts know no shell state and no view.')]),
  restrict(['src/shell/**'], [forbid(['**/views/**'], 'Only shell/frame (the routes) imports views.')]),
  { files: ['src/shell/frame/**'], rules: { 'no-restricted-imports': 'off' } },
);
