#!/usr/bin/env node
// Reads the record declarations of the C++ sources (KW_RECORD, KW_RECORD_DEF and KW_ENUM, each with
// the struct or enum it describes) and writes the page's TypeScript types of them, or a table of
// what it read for the C++ test that holds this reading against the codec itself.
//   gen-records.mjs ts  SRC_DIR COMMAND_TABLE OUT.ts
//   gen-records.mjs cpp SRC_DIR OUT.inc
// Records declared in a .cpp file are that file's own (forms of outside services) and are left out.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// ---- reading the sources

/**
 * When a string or character literal starts at `i`, the index of its last character; else -1.
 * Raw strings are understood; a quote between digits is a digit separator, not a literal.
 */
function literalEnd(text, i) {
  const c = text[i];
  if (c === "'" && /[0-9A-Za-z_]/.test(text[i - 1] ?? '')) return -1;
  if (c === '"' && text[i - 1] === 'R') {
    const open = text.indexOf('(', i);
    const delimiter = text.slice(i + 1, open);
    return text.indexOf(`)${delimiter}"`, open) + delimiter.length + 1;
  }
  if (c !== '"' && c !== "'") return -1;
  let j = i + 1;
  while (j < text.length && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
  return j;
}

/** The text with comments blanked out (same length, line breaks kept), strings left as they are. */
function withoutComments(text) {
  let out = '';
  for (let i = 0; i < text.length; ) {
    const c = text[i];
    const end = literalEnd(text, i);
    if (end >= 0) {
      out += text.slice(i, end + 1);
      i = end + 1;
    } else if (text.startsWith('//', i)) {
      const end = text.indexOf('\n', i);
      const stop = end < 0 ? text.length : end;
      out += ' '.repeat(stop - i);
      i = stop;
    } else if (text.startsWith('/*', i)) {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? text.length : end + 2;
      out += text.slice(i, stop).replace(/[^\n]/g, ' ');
      i = stop;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

/** The index just past the bracket that closes the one at `open`. */
function closing(text, open) {
  const pairs = { '(': ')', '{': '}', '<': '>' };
  const stack = [];
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    const end = literalEnd(text, i);
    if (end >= 0) {
      i = end;
    } else if (c === '(' || c === '{' || (c === '<' && text[open] === '<')) {
      stack.push(pairs[c]);
    } else if (c === ')' || c === '}' || (c === '>' && text[open] === '<')) {
      if (stack.pop() !== c) throw new Error(`unbalanced ${c} at ${i}`);
      if (stack.length === 0) return i + 1;
    }
  }
  throw new Error('unclosed bracket');
}

/** Splits at the commas outside brackets (template arguments count as brackets). */
function splitTopLevel(text) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    const end = literalEnd(text, i);
    if (end >= 0) {
      i = end;
    } else if ('({[<'.includes(c)) depth++;
    else if (')}]>'.includes(c)) depth--;
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  const last = text.slice(start).trim();
  if (last !== '') parts.push(last);
  return parts;
}

const lastName = (qualified) => qualified.trim().split('::').pop();
const unquote = (s) => {
  const m = /^"((?:[^"\\]|\\.)*)"$/.exec(s.trim());
  if (!m) throw new Error(`expected a string literal, found ${s}`);
  return m[1];
};

/** The `// …` lines right above `index` in the original text, as one paragraph. */
function leadingComment(original, index) {
  const lines = original.slice(0, index).split('\n');
  lines.pop();
  const comment = [];
  while (lines.length > 0 && /^\s*\/\//.test(lines.at(-1))) comment.unshift(lines.pop().replace(/^\s*\/\/\s?/, ''));
  return comment.join(' ').trim();
}

function walk(dir) {
  return fs
    .readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]))
    .filter((f) => /\.(h|cpp)$/.test(f))
    .sort();
}

const RULES = {
  KW_REQUIRED: 'required',
  KW_DEFAULT: 'default',
  KW_OPTIONAL: 'optional',
  KW_OPTIONAL_DEFAULT_NONE: 'optional_default_none',
  KW_DEFAULT_ON_NULL: 'default_on_null',
};

function readField(entry, record) {
  let key = null;
  let m = /^KW_KEY\s*\(([\s\S]*)\)$/.exec(entry);
  if (m) {
    const [k, inner] = splitTopLevel(m[1]);
    key = unquote(k);
    entry = inner;
  }
  m = /^(KW_[A-Z_]+)\s*\(([\s\S]*)\)$/.exec(entry);
  if (!m || !(m[1] in RULES)) throw new Error(`${record}: cannot read the field ${entry}`);
  const member = splitTopLevel(m[2])[0];
  return { member, key: key ?? member, rule: RULES[m[1]] };
}

/** The data members of a struct body: member name → C++ type. */
function readMembers(body) {
  const members = new Map();
  let depth = 0;
  let statement = '';
  for (let i = 0; i < body.length; i++) {
    const end = literalEnd(body, i);
    if (end >= 0) {
      statement += body.slice(i, end + 1);
      i = end;
      continue;
    }
    const c = body[i];
    if (c === '{') depth++;
    if (c === '}') depth--;
    if (depth === 0 && c === ';') {
      const s = statement.replace(/\s+/g, ' ').trim();
      statement = '';
      if (s === '' || /^(using|static|friend|template|enum|struct|class|public|private)\b/.test(s) || /\boperator\b/.test(s)) continue;
      const decl = s.replace(/\s*(=[^=].*|\{.*\})$/, '');
      if (decl.includes('(')) continue;
      const m = /^(.*[\s>*&])([A-Za-z_]\w*)$/.exec(decl);
      if (m) members.set(m[2], m[1].trim());
    } else if (depth === 0 && c === '}') {
      statement = '';
    } else {
      statement += c;
    }
  }
  return members;
}

/** Every record and enum declared in the sources under `srcDir`. */
export function readRecords(srcDir) {
  const files = walk(srcDir);
  const structs = new Map(); // C++ name → [{ file, body, comment }]
  const enumTypes = new Map(); // C++ name → [{ file, comment }]
  const declarations = [];
  for (const file of files) {
    const original = fs.readFileSync(file, 'utf8');
    const text = withoutComments(original);
    const namespaces = [...text.matchAll(/\bnamespace\s+([A-Za-z_][\w:]*)\s*\{/g)].map((m) => {
      const open = m.index + m[0].length - 1;
      let to;
      try {
        to = closing(text, open);
      } catch (e) {
        throw new Error(`${file}: ${e.message}`);
      }
      return { name: m[1], from: open, to };
    });
    const scopeAt = (index) =>
      namespaces
        .filter((n) => n.from < index && index < n.to)
        .map((n) => n.name)
        .join('::');
    for (const m of text.matchAll(/\bstruct\s+([A-Za-z_]\w*)\s*(?:final\s*)?\{/g)) {
      const open = m.index + m[0].length - 1;
      const body = text.slice(open + 1, closing(text, open) - 1);
      const list = structs.get(m[1]) ?? [];
      list.push({ file, body, scope: scopeAt(m.index), comment: leadingComment(original, m.index) });
      structs.set(m[1], list);
    }
    for (const m of text.matchAll(/\benum\s+class\s+([A-Za-z_]\w*)[^{;]*\{/g)) {
      const list = enumTypes.get(m[1]) ?? [];
      list.push({ file, scope: scopeAt(m.index), comment: leadingComment(original, m.index) });
      enumTypes.set(m[1], list);
    }
    if (path.basename(file) === 'json.h' && path.basename(path.dirname(file)) === 'records') continue;
    for (const m of text.matchAll(/\bKW_(RECORD|RECORD_DEF|ENUM)\s*\(/g)) {
      const open = m.index + m[0].length - 1;
      const args = splitTopLevel(text.slice(open + 1, closing(text, open) - 1));
      declarations.push({ macro: m[1], file, args });
    }
  }

  // The struct a declaration describes: the one of its own file, else of the header of the same
  // name, else the only one of that name.
  const definitionOf = (table, cppName, file) => {
    const found = table.get(cppName) ?? [];
    const header = file.replace(/\.cpp$/, '.h');
    const pick = found.find((s) => s.file === file) ?? found.find((s) => s.file === header) ?? (found.length === 1 ? found[0] : null);
    if (!pick) throw new Error(`${path.relative(srcDir, file)}: ${found.length ? 'several' : 'no'} definitions of ${cppName}`);
    return pick;
  };

  // The qualified C++ name and the header to include for it.
  const cppPlace = (def) => ({ scope: def.scope, header: path.relative(srcDir, def.file) });

  const records = [];
  const enums = [];
  for (const d of declarations) {
    const [cppType, nameLiteral, ...entries] = d.args;
    const cppName = lastName(cppType);
    const name = unquote(nameLiteral);
    const own = d.file.endsWith('.cpp') && d.macro !== 'RECORD_DEF';
    if (d.macro === 'ENUM') {
      const values = entries.map((e) => {
        const m = /^\(\s*[A-Za-z_]\w*\s*,\s*("(?:[^"\\]|\\.)*")\s*\)$/.exec(e);
        if (!m) throw new Error(`${name}: cannot read the value ${e}`);
        return unquote(m[1]);
      });
      const def = definitionOf(enumTypes, cppName, d.file);
      enums.push({ name, cppName, values, own, where: path.relative(path.dirname(srcDir), def.file), ...cppPlace(def), comment: def.comment });
      continue;
    }
    const def = definitionOf(structs, cppName, d.file);
    const members = readMembers(def.body);
    const fields = entries.map((e) => {
      const f = readField(e, name);
      const type = members.get(f.member);
      if (!type) throw new Error(`${name}: ${cppName} has no member ${f.member}`);
      return { ...f, cppType: type };
    });
    records.push({ name, cppName, fields, own, where: path.relative(path.dirname(srcDir), def.file), ...cppPlace(def), comment: def.comment });
  }

  // C++ types to their JSON form, in the codec's own names ("optional u64", "list of text", …).
  const byCpp = new Map([...records, ...enums].map((r) => [r.cppName, r.name]));
  const scalars = {
    'std::string': 'text', bool: 'bool', 'std::uint8_t': 'u8', 'std::uint16_t': 'u16', 'std::uint32_t': 'u32',
    'std::uint64_t': 'u64', 'std::int32_t': 'i32', 'std::int64_t': 'i64', float: 'f32', double: 'f64',
    'json::Value': 'json', 'kw::json::Value': 'json', 'Value': 'json',
  };
  const typeName = (cpp, owner) => {
    const t = cpp.replace(/\s+/g, '').replace(/^const/, '');
    const scalar = scalars[t] ?? scalars[t.replace(/^::/, '')] ?? scalars[t.replace(/^std::/, 'std::').replace(/^(u?int\d+_t)$/, 'std::$1')];
    if (scalar) return scalar;
    let m = /^(?:::)?std::optional<(.*)>$/.exec(t);
    if (m) return `optional ${typeName(m[1], owner)}`;
    m = /^(?:::)?std::vector<(.*)>$/.exec(t);
    if (m) {
      const inner = typeName(m[1], owner);
      return inner === 'u8' ? 'bytes' : `list of ${inner}`;
    }
    m = /^(?:(?:::)?kw::)?json::TextMap<(.*)>$/.exec(t);
    if (m) return `map of text to ${typeName(m[1], owner)}`;
    const named = byCpp.get(lastName(t));
    if (named && /^[A-Za-z_:]+$/.test(t)) return named;
    throw new Error(`${owner}: no JSON form known for the C++ type ${cpp}`);
  };
  for (const r of records) for (const f of r.fields) f.type = typeName(f.cppType, r.name);

  const names = new Set();
  for (const r of [...records, ...enums]) {
    if (r.own) continue;
    if (names.has(r.name)) throw new Error(`record ${r.name} is declared twice`);
    names.add(r.name);
  }
  return { records: records.filter((r) => !r.own), enums: enums.filter((e) => !e.own) };
}

// ---- writing

const orNull = (t) => (t.endsWith('| null') ? t : `${t} | null`);

/** The record or enum names a JSON form mentions ("pair of A and list of B" mentions A and B). */
export function namedTypes(type) {
  return type
    .split(/^pair of | and /)
    .filter(Boolean)
    .map((t) => t.replace(/^(optional |list of |map of text to )+/, ''))
    .filter((t) => /^[A-Z]/.test(t));
}

/**
 * Name → { name, inputName } of every record and enum. A record's input form (what the page may
 * send) gets a name of its own only when reading it differs from what is written and a command
 * argument (`argTypes`, the table's argument types) reaches it.
 */
export function typeTable({ records, enums }, argTypes = []) {
  const known = new Map();
  for (const e of enums) known.set(e.name, { name: e.name, inputName: e.name });
  const byName = new Map(records.map((r) => [r.name, r]));
  const inner = (f) => byName.get(f.type.replace(/^(optional |list of |map of text to )+/, ''));
  const differs = new Map();
  const readsDifferently = (r) => {
    if (differs.has(r.name)) return differs.get(r.name);
    differs.set(r.name, false);
    const result = r.fields.some((f) => f.rule !== 'required' || (inner(f) !== undefined && readsDifferently(inner(f))));
    differs.set(r.name, result);
    return result;
  };
  const sent = new Set();
  const reach = (r) => {
    if (!r || sent.has(r.name)) return;
    sent.add(r.name);
    for (const f of r.fields) reach(inner(f));
  };
  for (const t of argTypes) for (const n of namedTypes(t)) reach(byName.get(n));
  for (const r of records) {
    const own = sent.has(r.name) && readsDifferently(r);
    known.set(r.name, { name: r.name, inputName: own ? `${r.name}Input` : r.name });
  }
  return known;
}

/** The TypeScript type of a JSON form as the core writes it (`input`: as the page may send it). */
export function tsType(type, known, input = false) {
  const pair = /^pair of (.+?) and (.+)$/.exec(type);
  if (pair) return `[${tsType(pair[1], known, input)}, ${tsType(pair[2], known, input)}]`;
  if (type.startsWith('optional ')) return orNull(tsType(type.slice(9), known, input));
  if (type.startsWith('list of ')) {
    const item = tsType(type.slice(8), known, input);
    return /[ |]/.test(item) ? `(${item})[]` : `${item}[]`;
  }
  if (type.startsWith('map of text to ')) return `Record<string, ${tsType(type.slice(15), known, input)}>`;
  const builtin = {
    text: 'string', bool: 'boolean', u8: 'number', u16: 'number', u32: 'number', u64: 'number', i32: 'number',
    i64: 'number', f32: 'number | null', f64: 'number | null', json: 'unknown', bytes: 'number[]', nothing: 'null',
  }[type];
  if (builtin) return builtin;
  const named = known.get(type);
  if (!named) throw new Error(`unknown type ${type}: declare the record in C++ (KW_RECORD) first`);
  return input ? named.inputName : named.name;
}

const doc = (comment, where) => `/** ${comment ? `${comment.replace(/\*\//g, '* /')} ` : ''}(${where}) */\n`;

export function recordsTs(model, argTypes = []) {
  const known = typeTable(model, argTypes);
  let out = '// Generated from the record declarations of the C++ sources by tools/gen-records.mjs. Do not edit.\n' +
    '// Each record as the core writes it: every key present, an absent optional value null, a number\n' +
    '// that is not finite null. Where a command argument reads a record differently, its input form\n' +
    '// (`…Input`) says what the page may send: keys with a default may be left out.\n\n';
  for (const e of [...model.enums].sort((a, b) => a.name.localeCompare(b.name))) {
    out += doc(e.comment, e.where) + `export type ${e.name} = ${e.values.map((v) => `'${v}'`).join(' | ')};\n\n`;
  }
  for (const r of [...model.records].sort((a, b) => a.name.localeCompare(b.name))) {
    const names = known.get(r.name);
    out += doc(r.comment, r.where) + `export interface ${r.name} {\n`;
    for (const f of r.fields) out += `  ${f.key}: ${tsType(f.type, known)};\n`;
    out += '}\n\n';
    if (names.inputName !== r.name) {
      out += `/** ${r.name} as the page may send it. */\nexport interface ${names.inputName} {\n`;
      for (const f of r.fields) {
        const type = tsType(f.type, known, true);
        if (f.rule === 'required') out += `  ${f.key}: ${type};\n`;
        else if (f.rule === 'default') out += `  ${f.key}?: ${type};\n`;
        else out += `  ${f.key}?: ${orNull(type)};\n`;
      }
      out += '}\n\n';
    }
  }
  return out;
}

/**
 * The C++ test's table: for each record and enum, its type as the codec describes it and what this
 * generator read of its declaration, so that the test can hold the two against each other.
 */
export function recordsCpp(model) {
  const str = (v) => JSON.stringify(v);
  const all = [...model.records, ...model.enums].sort((a, b) => a.name.localeCompare(b.name));
  const headers = [...new Set(all.map((r) => r.header))].sort();
  let out = '// Generated from the record declarations of the C++ sources by tools/gen-records.mjs. Do not edit.\n' +
    headers.map((h) => `#include ${str(h)}\n`).join('') +
    '\n#define KW_GENERATED_RECORD_SHAPES \\\n';
  for (const r of all) {
    const type = `::${r.scope ? `${r.scope}::` : ''}${r.cppName}`;
    const parts = r.fields
      ? r.fields.map((f) => `{${str(f.key)}, ${str(f.type)}, ${str(f.rule)}}`)
      : r.values.map((v) => `{${str(v)}, "", ""}`);
    out += `  KW_RECORD_SHAPE(${type}, ${str(r.name)}, ${r.fields ? 'true' : 'false'}, {${parts.join(', ')}}) \\\n`;
  }
  return out + '\n';
}

export function writeIfChanged(file, text) {
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.writeFileSync(file, text);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const [kind, srcDir, ...rest] = process.argv.slice(2);
  if (kind === 'ts' && rest.length === 2) {
    const table = JSON.parse(fs.readFileSync(rest[0], 'utf8'));
    writeIfChanged(rest[1], recordsTs(readRecords(srcDir), table.flatMap((c) => c.args.map((a) => a[1]))));
  } else if (kind === 'cpp' && rest.length === 1) {
    writeIfChanged(rest[0], recordsCpp(readRecords(srcDir)));
  } else {
    console.error('usage: gen-records.mjs ts SRC_DIR COMMAND_TABLE OUT.ts | cpp SRC_DIR OUT.inc');
    process.exit(2);
  }
}
