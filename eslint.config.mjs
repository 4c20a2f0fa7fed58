// ESLint's rules for the project's JavaScript, which the lint step runs
// (checks/steps.sh): ESLint's recommended rules, with no variable left
// unused, on every script of the project and the inline scripts of its
// pages; Node's globals for the scripts, the browser's for what runs in a
// page (the pages, and tests/web/page.mjs, which the browser driver sends
// there). Its npm packages are those checks/eslint/package.json pins, which
// the lint step installs into build/eslint/ (never into the source tree).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, 'build/eslint/package.json'));
const js = require('@eslint/js');
const globals = require('globals');
const html = require('eslint-plugin-html');

const inPage = 'tests/web/page.mjs';

export default [
  { ignores: ['build/'] },
  js.configs.recommended,
  { rules: { 'no-unused-vars': 'error' } },
  { files: ['**/*.mjs'], ignores: [inPage], languageOptions: { globals: globals.node } },
  { files: [inPage], languageOptions: { globals: globals.browser } },
  {
    files: ['**/*.html'],
    plugins: { html },
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
  // The emscripten runtime's settings, which the page makes (window.Module).
  { files: ['platforms/web/index.html'], languageOptions: { globals: { Module: 'readonly' } } },
];
