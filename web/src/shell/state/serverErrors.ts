// The last failure of each server's controls, wherever they were used (the title bar, a server's
// card on All Servers), kept by server folder.
import { createStore } from '../../ui/store';

/**
 * The last failure of each server's controls (a start, stop, restart or snapshot), by server
 * folder. It belongs to the server it came from: shown in the title bar only while that server is
 * selected, and on its card on All Servers, until that server's controls are used again.
 */
export const serverErrors = createStore<ReadonlyMap<string, string>>(new Map());

/** Keeps `text` as the server's last failure of its controls, or clears it (null). */
export function setServerError(folder: string, text: string | null): void {
  const all = serverErrors.get();
  if (text === null && !all.has(folder)) return;
  const next = new Map(all);
  if (text === null) next.delete(folder);
  else next.set(folder, text);
  serverErrors.set(next);
}

/** A failure that a change of the server's port answers: its port is taken, or meets another server's. */
export function isPortFailure(text: string): boolean {
  return /^Port \d+ is already in use by another /.test(text) || text.endsWith('Change one of their ports.');
}

/**
 * Told that a server's game port is now `port`: a failure saying that its old port was in use, or
 * that its ports met another server's, no longer holds, and goes.
 */
export function serverPortChanged(folder: string, port: number | string): void {
  const text = serverErrors.get().get(folder) ?? '';
  if (!isPortFailure(text)) return;
  const old = failedGamePort(text);
  if (old === null || old !== String(port).trim()) setServerError(folder, null);
}

/** The game port a port failure was about, as text; null when the text names none. */
function failedGamePort(text: string): string | null {
  const inUse = /^Port (\d+) is already in use/.exec(text);
  if (inUse) return inUse[1];
  // "Alpha's RCON port 25575 (its game port + 10) is the game port of ..." names Alpha's game port + 10.
  const meets = /^.*?'s (game|RCON) port (\d+) /s.exec(text);
  if (!meets) return null;
  return meets[1] === 'RCON' ? String(Number(meets[2]) - 10) : meets[2];
}
