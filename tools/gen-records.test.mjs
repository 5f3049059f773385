// The reading of record declarations where the sources can trip it, and the page types it writes.
// (Every real declaration is also checked against the codec by tests/unit/record_shapes_test.cpp.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { readRecords, recordsTs } from './gen-records.mjs';

// Every folder the cases make, removed when they are done.
const made = [];
after(() => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});

function sources(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gen-records-'));
  made.push(dir);
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

const header = String.raw`#pragma once
namespace kw {
enum class Mode { A, B };
KW_ENUM(Mode, "Mode", (A, "a"), (B, "b-two"));

// A thing, with a comment that mentions } and ) and "quotes".
struct Thing {
  std::string name;  // trailing } comment
  std::uint64_t big = 2'592'000'000;
  std::optional<std::vector<std::uint8_t>> blob;
  std::vector<std::optional<Mode>> modes;
  float ratio = 0;
  json::Value extra;
  std::string text = R"(a } b)";
  bool operator==(const Thing&) const = default;
  void helper(int x) { if (x) { return; } }
};
KW_RECORD_DECL(Thing);

struct Holder {
  std::vector<Thing> things;
  std::optional<Thing> one;
};
KW_RECORD(Holder, "Holder", KW_REQUIRED(things), KW_OPTIONAL_DEFAULT_NONE(one));
}  // namespace kw
`;

const definitions = `#include "rec/thing.h"
namespace kw {
KW_RECORD_DEF(Thing, "Thing",
              KW_KEY("displayName", KW_REQUIRED(name)),
              KW_DEFAULT(big, 7),
              KW_OPTIONAL(blob),
              KW_REQUIRED(modes),
              KW_DEFAULT_ON_NULL(ratio, 1.5f),
              KW_REQUIRED(extra),
              KW_REQUIRED(text));
// A form of an outside service, private to this file.
struct Reply {
  std::string id;
};
KW_RECORD(Reply, "Reply", KW_REQUIRED(id));
}  // namespace kw
`;

test('reads keys, rules and types past literals, digit separators, comments and member functions', () => {
  const model = readRecords(sources({ 'rec/thing.h': header, 'rec/thing.cpp': definitions }));
  assert.deepEqual(
    model.records.map((r) => r.name),
    ['Thing', 'Holder'],
    'the record private to a .cpp file is left out',
  );
  const thing = model.records[0];
  assert.equal(thing.header, 'rec/thing.h');
  assert.equal(thing.scope, 'kw');
  assert.equal(thing.comment, 'A thing, with a comment that mentions } and ) and "quotes".');
  assert.deepEqual(
    thing.fields.map((f) => [f.key, f.type, f.rule]),
    [
      ['displayName', 'text', 'required'],
      ['big', 'u64', 'default'],
      ['blob', 'optional bytes', 'optional'],
      ['modes', 'list of optional Mode', 'required'],
      ['ratio', 'f32', 'default_on_null'],
      ['extra', 'json', 'required'],
      ['text', 'text', 'required'],
    ],
  );
  assert.deepEqual(model.enums.map((e) => [e.name, e.values]), [['Mode', ['a', 'b-two']]]);
});

test('writes each record as written, and an input form only where a command argument reads it differently', () => {
  const model = readRecords(sources({ 'rec/thing.h': header, 'rec/thing.cpp': definitions }));
  const ts = recordsTs(model, ['optional Holder']);
  assert.match(ts, /export type Mode = 'a' \| 'b-two';/);
  assert.match(
    ts,
    /export interface Thing \{\n {2}displayName: string;\n {2}big: number;\n {2}blob: number\[\] \| null;\n {2}modes: \(Mode \| null\)\[\];\n {2}ratio: number \| null;\n {2}extra: unknown;\n {2}text: string;\n\}/,
  );
  assert.match(ts, /export interface HolderInput \{\n {2}things: ThingInput\[\];\n {2}one\?: ThingInput \| null;\n\}/);
  assert.match(ts, /export interface ThingInput \{\n {2}displayName: string;\n {2}big\?: number;\n {2}blob\?: number\[\] \| null;/);
  assert.doesNotMatch(recordsTs(model, []), /interface \w+Input/, 'no argument reads a record: no input forms');
});

test('reads a lookup of text to values as a map, written as an object', () => {
  const model = readRecords(
    sources({ 'a.h': `namespace kw {\nstruct Pack {\n  json::TextMap<std::vector<std::string>> deps;\n};\nKW_RECORD(Pack, "Pack", KW_REQUIRED(deps));\n}\n` }),
  );
  assert.deepEqual(model.records[0].fields.map((f) => f.type), ['map of text to list of text']);
  assert.match(recordsTs(model), /deps: Record<string, string\[\]>;/);
});

test('refuses a member type it has no JSON form for, and a field the struct lacks', () => {
  const bad = (member, field) =>
    sources({ 'a.h': `namespace kw {\nstruct Bad {\n  ${member};\n};\nKW_RECORD(Bad, "Bad", KW_REQUIRED(${field}));\n}\n` });
  assert.throws(() => readRecords(bad('std::map<std::string, int> m', 'm')), /no JSON form known for the C\+\+ type/);
  assert.throws(() => readRecords(bad('std::string m', 'n')), /Bad has no member n/);
});
