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

/**
 * Told that a server's game port is now `port`: a failure saying that its old port was in use no
 * longer holds, and goes.
 */
export function serverPortChanged(folder: string, port: number | string): void {
  const inUse = /^Port (\d+) is already in use/.exec(serverErrors.get().get(folder) ?? '');
  if (inUse && inUse[1] !== String(port).trim()) setServerError(folder, null);
}
