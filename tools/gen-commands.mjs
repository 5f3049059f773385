#!/usr/bin/env node
// Generates, from the one command table (src/lib/commands.json), the C++ table the dispatcher is
// built on and the page's command functions, their arguments and replies typed with the records
// that the C++ sources declare (tools/gen-records.mjs reads them).
//   gen-commands.mjs cpp TABLE OUT.inc
//   gen-commands.mjs ts  TABLE SRC_DIR OUT.ts
import fs from 'node:fs';
import { namedTypes, readRecords, tsType, typeTable, writeIfChanged } from './gen-records.mjs';

const [kind, tablePath, ...rest] = process.argv.slice(2);
const table = JSON.parse(fs.readFileSync(tablePath, 'utf8'));

// What an argument's text is, for the checks the binder makes before any body runs (the C++
// `ArgKind`, src/lib/command.h); an argument without a kind is plain text, which holds no NUL.
const argKinds = {
  server_folder: 'ServerFolder',
  folder: 'Folder',
  folder_or_none: 'FolderOrNone',
  folder_or_blank: 'FolderOrBlank',
  new_name: 'NewName',
  free_text: 'FreeText',
  console_line: 'ConsoleLine',
  player_name: 'PlayerName',
};

// A page command function takes its arguments one by one up to this many, and one object of them
// by key beyond (the call sends the same keys either way).
const maxPositional = 4;

const names = new Set();
for (const c of table) {
  if (!/^[a-z0-9_]{7,32}$/.test(c.name)) throw new Error(`bad command name ${c.name}`);
  if (names.has(c.name)) throw new Error(`duplicate command ${c.name}`);
  names.add(c.name);
  if (c.mode !== 'sync' && c.mode !== 'async') throw new Error(`bad mode for ${c.name}`);
  // `returns` is the reply's JSON form in the words of the argument types, plus "nothing" (null)
  // and "pair of A and B" (a JSON array of the two); `reply` says the same for people.
  if (typeof c.returns !== 'string' || !/^(nothing|pair of .+ and .+|((optional |list of )*[A-Za-z0-9]+))$/.test(c.returns))
    throw new Error(`bad returns for ${c.name}: ${c.returns}`);
  for (const [key, type, kind, ...more] of c.args) {
    if (more.length) throw new Error(`bad argument ${key} of ${c.name}`);
    if (kind === undefined) continue;
    if (!(kind in argKinds)) throw new Error(`unknown kind ${kind} of ${c.name}.${key}`);
    if (!/^(optional |list of )?text$/.test(type)) throw new Error(`kind ${kind} on ${type} of ${c.name}.${key}: kinds are for text`);
  }
}

if (kind === 'cpp') {
  const [outPath] = rest;
  let out = '// Generated from src/lib/commands.json by tools/gen-commands.mjs. Do not edit.\n';
  for (const c of table) {
    const args = c.args
      .map(([k, t, kind]) => `{${JSON.stringify(k)}, ${JSON.stringify(t)}, ArgKind::${kind ? argKinds[kind] : 'Text'}}`)
      .join(', ');
    out += `KW_COMMAND(${JSON.stringify(c.name)}, ${c.mode === 'async' ? 'Async' : 'Sync'}, ` +
      `${JSON.stringify(c.owner)}, ${JSON.stringify(c.reply)}, ${JSON.stringify(c.returns)}, ${c.page ? 'true' : 'false'}, ` +
      `${c.args.length}, {${args}})\n`;
  }
  writeIfChanged(outPath, out);
} else if (kind === 'ts') {
  const [srcDir, outPath] = rest;
  const model = readRecords(srcDir);
  const known = typeTable(model, table.flatMap((c) => c.args.map((a) => a[1])));
  const camel = (s) => s.replace(/_([a-z0-9])/g, (_, ch) => ch.toUpperCase());
  const used = new Set();
  const typeOf = (t, input) => {
    for (const n of namedTypes(t)) used.add(input ? known.get(n)?.inputName ?? n : n);
    return tsType(t, known, input);
  };
  let body = 'export type CommandName =\n' + table.map((c) => `  | '${c.name}'`).join('\n') + ';\n\n' +
    'export const COMMANDS: readonly { name: CommandName; mode: "sync" | "async"; keys: readonly string[]; page: boolean }[] = [\n' +
    table.map((c) => `  { name: '${c.name}', mode: '${c.mode}', keys: ${JSON.stringify(c.args.map((a) => a[0]))}, page: ${c.page} },`).join('\n') +
    '\n];\n\n';
  for (const c of table) {
    if (!c.page) continue;
    const reply = typeOf(c.returns, false);
    let params;
    let args;
    if (c.args.length > maxPositional) {
      // Many arguments: one object of them all, by key; an optional one may be left out and is
      // still sent, as an explicit null. The call's argument object keeps the table's order.
      params = `args: { ${c.args.map(([k, t]) => `${k}${t.startsWith('optional ') ? '?' : ''}: ${typeOf(t, true)}`).join('; ')} }`;
      args = c.args.map(([k, t]) => `${k}: args.${k}${t.startsWith('optional ') ? ' ?? null' : ''}`).join(', ');
    } else {
      // Optional arguments at the end of the list may be left out by the caller; they are still
      // sent, as explicit nulls.
      let firstTrailingOptional = c.args.length;
      while (firstTrailingOptional > 0 && c.args[firstTrailingOptional - 1][1].startsWith('optional ')) firstTrailingOptional--;
      params = c.args.map(([k, t], i) => `${k}${i >= firstTrailingOptional ? '?' : ''}: ${typeOf(t, true)}`).join(', ');
      args = c.args.map(([k], i) => (i >= firstTrailingOptional ? `${k}: ${k} ?? null` : k)).join(', ');
    }
    body += `/** \`${c.name}\` (${c.mode}): ${c.reply}. */\n` +
      `export function ${camel(c.name)}(${params}): Promise<${reply}> {\n` +
      `  return invoke<${reply}>('${c.name}', ${args ? `{ ${args} }` : '{}'});\n}\n\n`;
  }
  const out = '// Generated from src/lib/commands.json by tools/gen-commands.mjs. Do not edit.\n' +
    "import { invoke } from '../platform/bridge';\n" +
    (used.size ? `import type {\n${[...used].sort().map((n) => `  ${n},\n`).join('')}} from './records.gen';\n` : '') + '\n' + body;
  writeIfChanged(outPath, out);
} else {
  console.error('usage: gen-commands.mjs cpp TABLE OUT.inc | ts TABLE SRC_DIR OUT.ts');
  process.exit(2);
}
