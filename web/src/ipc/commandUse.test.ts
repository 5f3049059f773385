// Every command the table gives the page is used by the page: a command function that nothing
// imports and calls is a piece the user can never reach. The page's sources are read as the
// compiler reads them; a function counts as used where a file imports it from the command layer
// and names it outside the import (a call, or handed on as a value to be called).
/// <reference types="node" />
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = fileURLToPath(new globalThis.URL('..', import.meta.url));
const TABLE = fileURLToPath(new globalThis.URL('../../../src/lib/commands.json', import.meta.url));

interface Command {
  name: string;
  page: boolean;
}
const table = JSON.parse(readFileSync(TABLE, 'utf8')) as Command[];

/** Commands the dispatcher offers for the native side and the local API; the page may leave them. */
const NOT_THE_PAGES = [
  'clear_device_token',
  'get_device_token',
  'get_health_alert_threshold',
  'set_health_alert_threshold',
  'get_manual_mc_version',
  'get_server_id',
  'get_temp_bans',
  'record_automation_rule_run',
  'test_webhook',
  'resolve_fabric_download',
  'resolve_forge_download',
  'resolve_neoforge_download',
  'resolve_paper_download',
  'resolve_vanilla_download',
];

/**
 * Commands the page asks through another that answers them together, and that other: asked apart,
 * a restart that ends between the two answers would read as a crash.
 */
const ASKED_THROUGH: Record<string, string> = {
  is_restarting: 'get_server_run_state',
};

const camel = (s: string) => s.replace(/_([a-z0-9])/g, (_, ch: string) => ch.toUpperCase());

/** The page's own sources: everything under src/ but the command layer, the tests and their data. */
function pageSources(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    const rel = relative(SRC, path).split(sep).join('/');
    if (entry.isDirectory()) {
      if (rel !== 'ipc' && rel !== 'test') out.push(...pageSources(path));
    } else if (/\.tsx?$/.test(entry.name) && !/\.(test|fixture)\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts')) {
      out.push(path);
    }
  }
  return out;
}

const fromCommandLayer = (source: string) => /^(\.\.?\/)+ipc(\/index)?$/.test(source);

/** The command-layer functions that `text` imports and names outside its imports. */
function commandFunctionsUsed(fileName: string, text: string): Set<string> {
  const kind = fileName.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false, kind);
  const imported = new Map<string, string>(); // local name -> the layer's name
  const named = new Set<string>();
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node)) {
      const bindings = node.importClause?.namedBindings;
      if (
        ts.isStringLiteral(node.moduleSpecifier) &&
        fromCommandLayer(node.moduleSpecifier.text) &&
        bindings &&
        ts.isNamedImports(bindings)
      ) {
        for (const el of bindings.elements) if (!el.isTypeOnly) imported.set(el.name.text, (el.propertyName ?? el.name).text);
      }
      return;
    }
    if (ts.isIdentifier(node)) named.add(node.text);
    ts.forEachChild(node, visit);
  };
  visit(file);
  const used = new Set<string>();
  for (const [local, name] of imported) if (named.has(local)) used.add(name);
  return used;
}

/** Whether `text` may import from the command layer: only such a file is parsed (most of the page is not). */
const mayImportCommands = (text: string) => /\bfrom\s*['"](\.\.?\/)+ipc(\/index)?['"]/.test(text);

function usedByThePage(): Set<string> {
  const used = new Set<string>();
  for (const path of pageSources(SRC)) {
    const text = readFileSync(path, 'utf8');
    if (mayImportCommands(text)) for (const name of commandFunctionsUsed(path, text)) used.add(name);
  }
  return used;
}

describe('the page uses its commands', () => {
  it('calls every page command outside its tests, but those the native side serves', () => {
    const used = usedByThePage();
    const excused = new Set([...NOT_THE_PAGES, ...Object.keys(ASKED_THROUGH)]);
    const unused = table.filter((c) => c.page && !excused.has(c.name) && !used.has(camel(c.name))).map((c) => c.name);
    expect(unused).toEqual([]);
    for (const [name, through] of Object.entries(ASKED_THROUGH)) expect(used.has(camel(through)), `${name} through ${through}`).toBe(true);
  });

  it('names only commands the table has among those it excuses', () => {
    const names = new Set(table.map((c) => c.name));
    for (const name of [...NOT_THE_PAGES, ...Object.keys(ASKED_THROUGH), ...Object.values(ASKED_THROUGH)])
      expect(names.has(name), name).toBe(true);
  });

  it.each([
    ['a call', "import { getKnownServers } from '../../ipc';\ngetKnownServers();", ['getKnownServers']],
    ['a function handed on', "import { relaunchElevated } from '../ipc';\nuseAction(relaunchElevated);", ['relaunchElevated']],
    ['a renamed import', "import { startServer as start } from '../../../ipc';\nvoid start('/a');", ['startServer']],
    ['an import alone', "import { stopServer } from '../../ipc';\nexport const x = 1;", []],
    ['a name in a comment or text', "import { stopServer } from '../../ipc';\n// stopServer()\nconst s = 'stopServer';", []],
    ['a type import', "import { type ServerInfo, getServerInfo } from '../../ipc';\nlet i: ServerInfo;", []],
    ['a function of another module', "import { getKnownServers } from './elsewhere';\ngetKnownServers();", []],
  ])('counts %s as the page takes it', (_, text, expected) => {
    expect([...commandFunctionsUsed('x.tsx', text)]).toEqual(expected);
  });
});
