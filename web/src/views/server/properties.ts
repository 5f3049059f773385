// server.properties as the core answers it: a list of {key, value} in the file's order.
import type { PropertyEntry } from '../../ipc';

export function propertyValue(entries: readonly PropertyEntry[], key: string): string | undefined {
  return entries.find((e) => e.key === key)?.value;
}

/** The list with the entry's value replaced, or the entry appended when the list has none. */
export function withProperty(entries: readonly PropertyEntry[], key: string, value: string): PropertyEntry[] {
  return entries.some((e) => e.key === key) ? entries.map((e) => (e.key === key ? { key, value } : e)) : [...entries, { key, value }];
}
