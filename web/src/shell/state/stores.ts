// The shell's stores.
import type { GameType } from '../../ipc';
import { createStore } from '../../ui/store';

export type { GameType } from '../../ipc';

/** The absolute folder of the selected server, or null. An empty text counts as no server. */
export const selectedServer = createStore<string | null>(null);

/**
 * Whether the page has asked the core for the saved server once (answered or failed). The views
 * wait for it: a view shown before would be rebuilt for the server the answer names, losing what
 * was typed in it meanwhile.
 */
export const savedServerRead = createStore(false);

/** The signed-in account's display name, or null; filled in by the start-up checks. */
export const displayName = createStore<string | null>(null);

/** The game the application manages, as the page knows it; null until start-up has read it. */
export const activeGame = createStore<GameType | null>(null);

/** Whether the selected server runs; kept up to date by the selected-server polling loop. */
export const serverRunning = createStore(false);

/** A start asked for from the title bar is under way and the server has not been found ready. */
export const serverBooting = createStore(false);

/** A stop asked for from the title bar is under way. */
export const serverStopping = createStore(false);

/** The core is restarting the selected server. */
export const serverRestarting = createStore(false);

/**
 * The server the run flags above were last set for (by the polling loop's answer, or an action
 * that set them); null while none has. Chosen a moment ago, a server is not yet the one they
 * describe: what shows its state takes it from elsewhere (its summary) until they are set for it.
 */
export const runStateOf = createStore<string | null>(null);

// The requested-stop marks. Every page action that asks a server to stop marks it first, so that
// the polling loop does not take the stop for a crash. A mark names the server it is for: a stop of
// another server must not hide a later crash of the selected one. A mark without a folder holds for
// whichever server the loop next sees stop.
let requestedStopAny = false;
const requestedStops = new Set<string>();

export function markRequestedStop(folder?: string | null): void {
  if (folder) requestedStops.add(folder);
  else requestedStopAny = true;
}

/** Whether a stop of `folder` was asked for; the marks it answers from are removed. */
export function takeRequestedStop(folder?: string | null): boolean {
  const was = requestedStopAny || (!!folder && requestedStops.has(folder));
  requestedStopAny = false;
  if (folder) requestedStops.delete(folder);
  return was;
}

/** Whether a stop of `folder` was asked for and not yet taken; the marks stay. */
export function stopRequested(folder: string): boolean {
  return requestedStopAny || requestedStops.has(folder);
}

/** Forgets a mark of `folder` that no stop took (its stop failed, or it was started again). */
export function clearRequestedStop(folder: string): void {
  requestedStops.delete(folder);
}

const GAME_LABELS: Record<GameType, string> = { minecraft: 'Minecraft', rust: 'Rust' };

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
