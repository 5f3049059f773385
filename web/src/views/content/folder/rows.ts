// The order of a file manager's rows. Every file added or brought back while the page runs gets the
// next rank; ranked files come first, by rank, then the rest in the order of the listing. A row
// being uploaded stands in its file's place until its bar has filled.
import type { FileEntry } from '../compat/modCompat';

let lastRank = 0;

/** The next rank of the page (never reused while it runs). */
export function nextRank(): number {
  lastRank += 1;
  return lastRank;
}

export interface UploadingRow {
  name: string;
  size: number;
  durationMs: number;
  delayMs: number;
  rank: number;
}

export type Row = { kind: 'file'; entry: FileEntry } | { kind: 'upload'; row: UploadingRow };

/**
 * A new listing over the current list: names still there keep their place and take the new data,
 * names that are gone leave, new names come last in the order listed. Names in `pending` (deleted,
 * waiting behind the undo bar) stay out.
 */
export function mergeListing(
  current: readonly FileEntry[] | null,
  listed: readonly FileEntry[],
  pending: ReadonlySet<string> = new Set(),
): FileEntry[] {
  const fresh = new Map(listed.filter((f) => !pending.has(f.name)).map((f) => [f.name, f]));
  const kept = (current ?? []).flatMap((f) => fresh.get(f.name) ?? []);
  const known = new Set(kept.map((f) => f.name));
  return [...kept, ...[...fresh.values()].filter((f) => !known.has(f.name))];
}

/** The rows in the order shown: ranked rows by rank, then the unranked files in list order. */
export function arrangeRows(files: readonly FileEntry[], ranks: ReadonlyMap<string, number>, uploading: readonly UploadingRow[]): Row[] {
  const inFlight = new Set(uploading.map((u) => u.name));
  const ranked: { rank: number; row: Row }[] = uploading.map((u) => ({ rank: u.rank, row: { kind: 'upload', row: u } }));
  const rest: Row[] = [];
  for (const entry of files) {
    if (inFlight.has(entry.name)) continue;
    const rank = ranks.get(entry.name);
    if (rank === undefined) rest.push({ kind: 'file', entry });
    else ranked.push({ rank, row: { kind: 'file', entry } });
  }
  ranked.sort((a, b) => a.rank - b.rank);
  return [...ranked.map((r) => r.row), ...rest];
}

export const rowName = (r: Row) => (r.kind === 'file' ? r.entry.name : r.row.name);
export const rowKey = (r: Row) => (r.kind === 'file' ? `file:${r.entry.name}` : `upload:${r.row.rank}`);
