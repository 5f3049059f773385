#!/usr/bin/env node
// The window bench's page: the built page (DIST) copied to OUT with the bench's probe script added
// before its own. Usage: make-page.mjs DIST OUT
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [dist, out] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
fs.rmSync(out, { recursive: true, force: true });
fs.cpSync(dist, out, { recursive: true });
fs.copyFileSync(path.join(here, 'probe.js'), path.join(out, 'kw-bench-probe.js'));
const index = path.join(out, 'index.html');
const html = fs.readFileSync(index, 'utf8');
// Before the page's own script: module scripts run in their order, and the probe must see the
// page's first calls to the core.
const entry = html.indexOf('<script type="module"');
if (entry < 0) {
  console.error(`make-page: ${index} has no module script`);
  process.exit(1);
}
fs.writeFileSync(
  index,
  `${html.slice(0, entry)}<script type="module" src="/kw-bench-probe.js"></script>\n    ${html.slice(entry)}`,
);
