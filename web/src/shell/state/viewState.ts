// The page's kept view state: values that views keep across navigation while the page stays
// loaded, by a text key (for example "logAnalyzer.contents"). A view that opens reads its initial
// values from here. Nothing of it is stored on disk.
const kept = new Map<string, unknown>();

/** The kept value, or undefined when the key was never written. */
export function getViewState<T>(key: string): T | undefined {
  return kept.get(key) as T | undefined;
}

export function setViewState(key: string, value: unknown): void {
  kept.set(key, value);
}
