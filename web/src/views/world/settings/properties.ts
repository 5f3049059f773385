// Edits of the server.properties list as the Settings tab makes them.
import type { PropertyEntry } from '../../../ipc';

export const valueOf = (list: readonly PropertyEntry[], key: string): string => list.find((e) => e.key === key)?.value ?? '';

/** Every entry of `key` takes `value`; a key not in the list is appended. */
export function setValue(list: readonly PropertyEntry[], key: string, value: string): PropertyEntry[] {
  if (!list.some((e) => e.key === key)) return [...list, { key, value }];
  return list.map((e) => (e.key === key ? { key, value } : e));
}

/** Appends a new key, trimmed; a blank or existing key changes nothing (null). */
export function addEntry(list: readonly PropertyEntry[], key: string, value: string): PropertyEntry[] | null {
  const k = key.trim();
  if (k === '' || list.some((e) => e.key === k)) return null;
  return [...list, { key: k, value: value.trim() }];
}
