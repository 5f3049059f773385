// The page's kept view state: values that views keep across navigation while the page stays
// loaded, by a text key (for example "logAnalyzer.contents"). A view that opens reads its initial
// values from here. Nothing of it is stored on disk.
import { useCallback, useState } from 'react';

const kept = new Map<string, unknown>();

/** The kept value, or undefined when the key was never written. */
export function getViewState<T>(key: string): T | undefined {
  return kept.get(key) as T | undefined;
}

export function setViewState(key: string, value: unknown): void {
  kept.set(key, value);
}

/** A state that starts from its kept value (`fallback` when never written) and keeps every change. */
export function useKeptState<T>(key: string, fallback: T): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(() => (kept.has(key) ? (kept.get(key) as T) : fallback));
  const set = useCallback(
    (next: T) => {
      kept.set(key, next);
      setValue(next);
    },
    [key],
  );
  return [value, set];
}
