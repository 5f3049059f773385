// Names every loop between the folders of a source tree: folders that include each other, however
// indirectly, through `#include "folder/file.h"` lines. Exits 1 when there is one, naming the
// include lines that close it; 0 when the folders stack.
//   node tools/folder-loops.mjs [SRC_DIR]   (default: src next to this script)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src'));

// folder -> folder -> ["file:line -> include", ...]
const edges = new Map();
function walk(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full);
    else if (/\.(h|cpp|inc)$/.test(entry.name)) scan(full);
  }
}
function scan(file) {
  const rel = path.relative(root, file).split(path.sep);
  if (rel.length < 2) return;
  const from = rel[0];
  fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
    const m = /^\s*#\s*include\s+"([^"]+)"/.exec(line);
    if (!m || !m[1].includes('/')) return;
    const to = m[1].split('/')[0];
    if (to === from || !fs.existsSync(path.join(root, m[1]))) return;
    if (!edges.has(from)) edges.set(from, new Map());
    const out = edges.get(from);
    if (!out.has(to)) out.set(to, []);
    out.get(to).push(`${rel.join('/')}:${i + 1} -> ${m[1]}`);
  });
}
walk(root);

// Strongly connected components (Tarjan): a component of more than one folder is a loop.
let counter = 0;
const index = new Map(), low = new Map(), stack = [], onStack = new Set(), loops = [];
function connect(v) {
  index.set(v, counter);
  low.set(v, counter++);
  stack.push(v);
  onStack.add(v);
  for (const w of edges.get(v)?.keys() ?? []) {
    if (!index.has(w)) {
      connect(w);
      low.set(v, Math.min(low.get(v), low.get(w)));
    } else if (onStack.has(w)) {
      low.set(v, Math.min(low.get(v), index.get(w)));
    }
  }
  if (low.get(v) === index.get(v)) {
    const component = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      component.push(w);
    } while (w !== v);
    if (component.length > 1) loops.push(component.sort());
  }
}
for (const v of [...edges.keys()].sort()) if (!index.has(v)) connect(v);

for (const loop of loops) {
  console.log(`folders that include each other: ${loop.join(', ')}`);
  for (const a of loop)
    for (const b of loop) for (const line of edges.get(a)?.get(b) ?? []) console.log(`  ${line}`);
}
if (loops.length === 0) console.log(`no loop between the folders of ${root}`);
process.exit(loops.length ? 1 : 0);
