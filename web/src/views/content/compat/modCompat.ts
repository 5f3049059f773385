// The compatibility cache of the Mods tab: for each server folder and file name, the last verdict
// and the file's size when it was checked. It lives as long as the page (not on disk).

import type { FileEntry, ModCompatResult } from '../../../ipc';

export type { FileEntry, ModCompatResult } from '../../../ipc';

interface Cached {
  result: ModCompatResult;
  size: number;
}

const cache = new Map<string, Map<string, Cached>>();
const listeners = new Set<() => void>();

const of = (folder: string) => cache.get(folder) ?? new Map<string, Cached>();

export function cachedVerdict(folder: string, name: string): ModCompatResult | undefined {
  return cache.get(folder)?.get(name)?.result;
}

export function hasVerdicts(folder: string): boolean {
  return (cache.get(folder)?.size ?? 0) > 0;
}

/** The files whose verdict is missing or was taken at another size. */
export function filesToCheck(folder: string, files: readonly FileEntry[]): FileEntry[] {
  const known = cache.get(folder);
  return files.filter((f) => known?.get(f.name)?.size !== f.size_bytes);
}

/** Keeps the verdicts of the files in `files` (as listed when the check began), with their sizes. */
export function storeVerdicts(folder: string, files: readonly FileEntry[], results: readonly ModCompatResult[]): void {
  const sizes = new Map(files.map((f) => [f.name, f.size_bytes]));
  const next = new Map(of(folder));
  for (const r of results) {
    const size = sizes.get(r.filename);
    if (size !== undefined) next.set(r.filename, { result: r, size });
  }
  cache.set(folder, next);
  for (const l of [...listeners]) l();
}

export function subscribeVerdicts(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function compatProgressText(checked: number, total: number): string {
  return `Checking mod compatibility: ${checked} / ${total}`;
}

/** Forgets every verdict (tests). */
export function forgetVerdicts(): void {
  cache.clear();
}
