// What the Modrinth browser remembers of each content type while the page lives (not on disk, not
// per server): the query, the last results, both filters and the sort.
import type { ContentType, ModrinthHit, SearchSort } from './modrinth';

export interface TypeMemory {
  query: string;
  /** The last search's hits (those a server can run), or null before the first search. */
  results: ModrinthHit[] | null;
  version: string | null;
  tag: string | null;
  sort: SearchSort;
}

const memory = new Map<ContentType, TypeMemory>();

const fresh = (): TypeMemory => ({ query: '', results: null, version: null, tag: null, sort: 'relevance' });

export function recall(type: ContentType): TypeMemory {
  return memory.get(type) ?? fresh();
}

export function remember(type: ContentType, change: Partial<TypeMemory>): TypeMemory {
  const next = { ...recall(type), ...change };
  memory.set(type, next);
  return next;
}

/** Forgets everything (tests). */
export function forgetBrowserMemory(): void {
  memory.clear();
}
