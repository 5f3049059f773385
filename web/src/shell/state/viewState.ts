// The page's kept view state: values that views keep across navigation while the page stays
// loaded, by a text key (for example "logAnalyzer.contents"). A view that opens reads its initial
// values from here, and a view that is open follows a value written from elsewhere (the crash
// notice filling the log analyzer that is already in sight). Nothing of it is stored on disk.
import { useCallback, useSyncExternalStore } from 'react';

const kept = new Map<string, unknown>();
const listeners = new Map<string, Set<() => void>>();

/** The kept value, or undefined when the key was never written. */
export function getViewState<T>(key: string): T | undefined {
  return kept.get(key) as T | undefined;
}

export function setViewState(key: string, value: unknown): void {
  const had = kept.has(key);
  const old = kept.get(key);
  kept.set(key, value);
  if (had && Object.is(old, value)) return;
  for (const l of [...(listeners.get(key) ?? [])]) l();
}

function subscribeTo(key: string) {
  return (listener: () => void) => {
    let set = listeners.get(key);
    if (!set) listeners.set(key, (set = new Set()));
    const entry = () => listener();
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  };
}

/** A state that shows its kept value (`fallback` when never written) and keeps every change. */
export function useKeptState<T>(key: string, fallback: T): [T, (value: T) => void] {
  const subscribe = useCallback((listener: () => void) => subscribeTo(key)(listener), [key]);
  const read = () => (kept.has(key) ? (kept.get(key) as T) : fallback);
  const value = useSyncExternalStore(subscribe, read, read);
  const set = useCallback((next: T) => setViewState(key, next), [key]);
  return [value, set];
}
