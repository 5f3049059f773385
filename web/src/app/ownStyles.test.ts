// Each view's script, and its stylesheets, load the first time its place opens. A component one view
// offers another (through its `public.ts`) must then bring the stylesheets its classes are defined
// in: else it shows unstyled in the other view until its own view has been opened once. Here every
// such component, with all it imports, is checked for classes whose only definitions lie in
// stylesheets it does not import. The frame's own stylesheets (and the page's app.css) are always
// loaded and count for everyone.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = fileURLToPath(new globalThis.URL('..', import.meta.url));

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

const all = filesUnder(SRC);
const text = new Map(all.map((f) => [f, readFileSync(f, 'utf8')]));

/** Class name → the stylesheets that define it. */
const definedIn = new Map<string, Set<string>>();
for (const sheet of all.filter((f) => f.endsWith('.css'))) {
  const rules = text.get(sheet)!.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const [, name] of rules.matchAll(/\.([a-zA-Z][\w-]*)/g)) {
    if (!definedIn.has(name)) definedIn.set(name, new Set());
    definedIn.get(name)!.add(sheet);
  }
}

/** The files a module imports by a relative path (scripts and stylesheets), resolved. */
function imports(file: string): string[] {
  const found: string[] = [];
  for (const [, spec] of text.get(file)!.matchAll(/^(?:import|export)\s[^;]*?['"](\.[^'"]+)['"]/gms)) {
    const base = resolve(dirname(file), spec);
    const hit = [base, `${base}.tsx`, `${base}.ts`].find((p) => existsSync(p) && statSync(p).isFile());
    if (hit) found.push(hit);
  }
  return found;
}

/** The module and everything it imports, through every level. */
function reach(file: string, seen = new Set<string>()): Set<string> {
  if (seen.has(file)) return seen;
  seen.add(file);
  if (!file.endsWith('.css')) for (const next of imports(file)) reach(next, seen);
  return seen;
}

/** The class names a script names in a `className`. */
function classesUsed(file: string): Set<string> {
  const source = text.get(file)!;
  const used = new Set<string>();
  for (const [, attr] of source.matchAll(/className=(?:"([^"]*)"|\{([^}]*)\})/g)) {
    const literal = attr ?? '';
    for (const piece of literal.match(/[a-z][\w-]*/g) ?? []) used.add(piece);
  }
  return used;
}

const always = new Set([...reach(join(SRC, 'app/Frame.tsx')), join(SRC, 'styles/app.css')].filter((f) => f.endsWith('.css')));
const offered = all.filter((f) => f.endsWith('public.ts')).flatMap((f) => imports(f).filter((m) => m.endsWith('.tsx')));

describe('components one view offers another', () => {
  it('are found', () => {
    expect(offered.length).toBeGreaterThan(3);
  });

  it.each(offered.map((f) => [relative(SRC, f), f]))('%s brings the stylesheets of its classes', (_, module) => {
    const brought = reach(module);
    const missing: string[] = [];
    for (const script of [...brought].filter((f) => f.endsWith('.tsx'))) {
      for (const name of classesUsed(script)) {
        const sheets = definedIn.get(name);
        if (!sheets || [...sheets].some((s) => always.has(s) || brought.has(s))) continue;
        missing.push(`${relative(SRC, script)}: .${name} (in ${[...sheets].map((s) => relative(SRC, s)).join(', ')})`);
      }
    }
    expect(missing).toEqual([]);
  });
});
