// The shell's stores.
import { createStore } from './store';

/** The absolute folder of the selected server, or null. An empty text counts as no server. */
export const selectedServer = createStore<string | null>(null);

/** The signed-in account's display name, or null; filled in by the start-up checks. */
export const displayName = createStore<string | null>(null);

/** The name of a server: the last component of its folder, trailing slashes ignored. */
export function serverDisplayName(folder: string): string {
  const trimmed = folder.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return trimmed.slice(cut + 1);
}
