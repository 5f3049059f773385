// The shell's stores.
import { createStore } from './store';

/** The absolute folder of the selected server, or null. An empty text counts as no server. */
export const selectedServer = createStore<string | null>(null);

/** The signed-in account's display name, or null; filled in by the start-up checks. */
export const displayName = createStore<string | null>(null);

export type GameType = 'minecraft' | 'rust';

/** The game the application manages, as the page knows it; null until start-up has read it. */
export const activeGame = createStore<GameType | null>(null);

/** Whether the selected server runs; kept up to date by the selected-server polling loop. */
export const serverRunning = createStore(false);

const GAME_LABELS: Record<GameType, string> = { minecraft: 'Minecraft', rust: 'Rust' };

export function isGameType(value: unknown): value is GameType {
  return value === 'minecraft' || value === 'rust';
}

/** "Minecraft" or "Rust"; no game reads as Minecraft, the default. */
export function gameLabel(game: GameType | null): string {
  return GAME_LABELS[game ?? 'minecraft'];
}

/** The name of a server: the last component of its folder, trailing slashes ignored. */
export function serverDisplayName(folder: string): string {
  const trimmed = folder.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return trimmed.slice(cut + 1);
}
