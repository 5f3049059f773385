// Where the configuration editors find a file, and how they write its size.
import type { ConfigIndexEntry } from '../../../ipc';

export interface FileRef {
  subdir: string;
  filename: string;
}

/** A plugin configuration's path under plugins/: its folder and its name. */
export function locatePluginConfig(relativePath: string): FileRef {
  const cut = relativePath.lastIndexOf('/');
  if (cut < 0) return { subdir: 'plugins', filename: relativePath };
  return { subdir: `plugins/${relativePath.slice(0, cut)}`, filename: relativePath.slice(cut + 1) };
}

export function fileSizeText(bytes: number): string {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

export const MAX_HITS = 200;
export const PLAIN_TEXT_KEY = '(plain text match)';

export function searchIndex(index: readonly ConfigIndexEntry[], query: string): ConfigIndexEntry[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const hits: ConfigIndexEntry[] = [];
  for (const e of index) {
    const hay = e.key === PLAIN_TEXT_KEY ? e.value : e.key;
    if (hay.toLowerCase().includes(q)) hits.push(e);
    if (hits.length === MAX_HITS) break;
  }
  return hits;
}

/** Where a search hit's file may lie: directly under plugins, else directly under config. */
export const hitCandidates = (file: string): FileRef[] => [
  { subdir: 'plugins', filename: file },
  { subdir: 'config', filename: file },
];
