#!/usr/bin/env node
// Generates, from the one command table (src/lib/commands.json), the C++ table the dispatcher is
// built on and the page's command functions.
//   gen-commands.mjs cpp TABLE OUT.inc
//   gen-commands.mjs ts  TABLE OUT.ts
import fs from 'node:fs';

const [kind, tablePath, outPath] = process.argv.slice(2);
const table = JSON.parse(fs.readFileSync(tablePath, 'utf8'));

const names = new Set();
for (const c of table) {
  if (!/^[a-z0-9_]{7,32}$/.test(c.name)) throw new Error(`bad command name ${c.name}`);
  if (names.has(c.name)) throw new Error(`duplicate command ${c.name}`);
  names.add(c.name);
  if (c.mode !== 'sync' && c.mode !== 'async') throw new Error(`bad mode for ${c.name}`);
}

function writeIfChanged(file, text) {
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.writeFileSync(file, text);
}

if (kind === 'cpp') {
  let out = '// Generated from src/lib/commands.json by tools/gen-commands.mjs. Do not edit.\n';
  for (const c of table) {
    const args = c.args.map(([k, t]) => `{${JSON.stringify(k)}, ${JSON.stringify(t)}}`).join(', ');
    out += `KW_COMMAND(${JSON.stringify(c.name)}, ${c.mode === 'async' ? 'Async' : 'Sync'}, ` +
      `${JSON.stringify(c.owner)}, ${JSON.stringify(c.reply)}, ${c.page ? 'true' : 'false'}, ${c.args.length}, {${args}})\n`;
  }
  writeIfChanged(outPath, out);
} else if (kind === 'ts') {
  const camel = (s) => s.replace(/_([a-z0-9])/g, (_, ch) => ch.toUpperCase());
  const tsType = (t) => {
    if (t.startsWith('optional ')) return `${tsType(t.slice(9))} | null`;
    if (t.startsWith('list of ')) {
      const inner = tsType(t.slice(8));
      return inner.includes(' ') ? `(${inner})[]` : `${inner}[]`;
    }
    return ({
      text: 'string', bool: 'boolean', u16: 'number', u32: 'number', u64: 'number', bytes: 'number[]',
      nothing: 'null', GameType: "'minecraft' | 'rust'",
    })[t] ?? 'unknown';
  };
  // The reply column reads like "optional text (null when none), or error": the part before any
  // explanation in parentheses names the type. Records stay `unknown`; callers name their own.
  const replyType = (r) => tsType(r.replace(/, or error$/, '').replace(/\s*\(.*\)$/, '').trim());
  let out = '// Generated from src/lib/commands.json by tools/gen-commands.mjs. Do not edit.\n' +
    "import { invoke } from '../platform/bridge';\n\n" +
    'export type CommandName =\n' + table.map((c) => `  | '${c.name}'`).join('\n') + ';\n\n' +
    'export const COMMANDS: readonly { name: CommandName; mode: "sync" | "async"; keys: readonly string[]; page: boolean }[] = [\n' +
    table.map((c) => `  { name: '${c.name}', mode: '${c.mode}', keys: ${JSON.stringify(c.args.map((a) => a[0]))}, page: ${c.page} },`).join('\n') +
    '\n];\n\n';
  for (const c of table) {
    if (!c.page) continue;
    // Optional arguments at the end of the list may be left out by the caller; they are still
    // sent, as explicit nulls.
    let firstTrailingOptional = c.args.length;
    while (firstTrailingOptional > 0 && c.args[firstTrailingOptional - 1][1].startsWith('optional ')) firstTrailingOptional--;
    const params = c.args.map(([k, t], i) => `${k}${i >= firstTrailingOptional ? '?' : ''}: ${tsType(t)}`).join(', ');
    const body = c.args.map(([k, t], i) => (i >= firstTrailingOptional ? `${k}: ${k} ?? null` : k)).join(', ');
    out += `/** \`${c.name}\` (${c.mode}): ${c.reply}. */\n` +
      `export function ${camel(c.name)}<T = ${replyType(c.reply)}>(${params}): Promise<T> {\n` +
      `  return invoke<T>('${c.name}', ${body ? `{ ${body} }` : '{}'});\n}\n\n`;
  }
  writeIfChanged(outPath, out);
} else {
  console.error('usage: gen-commands.mjs cpp|ts TABLE OUT');
  process.exit(2);
}
