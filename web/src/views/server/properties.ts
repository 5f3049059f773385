// server.properties as the core answers it: a list of {key, value} in the file's order.

export interface PropertyEntry {
  key: string;
  value: string;
}

/** The entries of an answer; anything that is not an entry is left out. */
export function readEntries(answer: unknown): PropertyEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((e): e is PropertyEntry => typeof e?.key === 'string' && typeof e?.value === 'string').map((e) => ({ key: e.key, value: e.value }));
}

export function propertyValue(entries: readonly PropertyEntry[], key: string): string | undefined {
  return entries.find((e) => e.key === key)?.value;
}

/** The list with the entry's value replaced, or the entry appended when the list has none. */
export function withProperty(entries: readonly PropertyEntry[], key: string, value: string): PropertyEntry[] {
  return entries.some((e) => e.key === key) ? entries.map((e) => (e.key === key ? { key, value } : e)) : [...entries, { key, value }];
}
