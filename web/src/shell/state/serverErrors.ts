// The last failure of each server's controls, wherever they were used (the title bar, a server's
// card on All Servers), kept by server folder.
import { announce } from '../../ui/announce';
import { createStore, useStore } from '../../ui/store';

/**
 * The last failure of each server's controls (a start, stop, restart or snapshot), by server
 * folder. It belongs to the server it came from: shown in the title bar only while that server is
 * selected, and on its card on All Servers, until that server's controls are used again or the
 * user dismisses it. Each view says it once: where the title bar's own controls failed, at the
 * title bar in every view (All Servers too, whose card for the server may lie below the fold); a
 * card's failure on All Servers on the card alone.
 */
export const serverErrors = createStore<ReadonlyMap<string, string>>(new Map());

/** The servers whose last failure answered the title bar's controls. */
const fromTitleBar = createStore<ReadonlySet<string>>(new Set());

/**
 * Keeps `text` as the server's last failure of its controls, or clears it (null); `atTitleBar`
 * when the title bar's controls failed.
 */
export function setServerError(folder: string, text: string | null, atTitleBar = false): void {
  const all = serverErrors.get();
  const origins = fromTitleBar.get();
  if (origins.has(folder) !== (text !== null && atTitleBar)) {
    const marked = new Set(origins);
    if (text !== null && atTitleBar) marked.add(folder);
    else marked.delete(folder);
    fromTitleBar.set(marked);
  }
  if (text === null && !all.has(folder)) return;
  // Said once, as it comes, through the page's live region (the line that shows it is none).
  if (text !== null) announce(text);
  const next = new Map(all);
  if (text === null) next.delete(folder);
  else next.set(folder, text);
  serverErrors.set(next);
}

/** Whether the server's failure, if any, answered the title bar's controls. */
export function useSaidAtTitleBar(folder: string | null): boolean {
  return useStore(fromTitleBar).has(folder ?? '');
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

/** What a list of the servers says of each: its folder, its name (the folder's last part) and whether it runs. */
interface SeenServer {
  folder: string;
  name: string;
  running: boolean;
}

/** The server whose run a refusal names as its cause ("… you're running in Kettleway (Alpha). …", "… of Alpha (/srv/Alpha). Change one …"). */
function causeOf(text: string, servers: readonly SeenServer[]): SeenServer | undefined {
  if (text.endsWith('Change one of their ports.')) return servers.find((s) => text.endsWith(` (${s.folder}). Change one of their ports.`));
  const named = /^Port \d+ is already in use by another server you're running in Kettleway \((.*)\)\. Stop that server first/s.exec(
    text,
  )?.[1];
  return named === undefined ? undefined : servers.find((s) => s.name === named);
}

/**
 * Told the servers as the list saw them before (`was`) and sees them now: takes back a port failure
 * whose cause is gone, that is, its server started after all, or the other server whose run
 * refused the start stopped. Only a change seen between the two lists counts, so that a list read
 * before the failure was said does not take it back.
 */
export function serversSeen(was: readonly SeenServer[], now: readonly SeenServer[]): void {
  const ranBefore = new Set(was.filter((s) => s.running).map((s) => s.folder));
  const stopped = (s: SeenServer | undefined) => s !== undefined && ranBefore.has(s.folder) && !s.running;
  for (const [folder, text] of serverErrors.get()) {
    if (!isPortFailure(text)) continue;
    const own = now.find((s) => s.folder === folder);
    const started = own !== undefined && own.running && was.some((s) => s.folder === folder && !s.running);
    if (started || stopped(causeOf(text, now))) setServerError(folder, null);
  }
}
