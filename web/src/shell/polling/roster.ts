// The players on the selected server, as its log lines tell (join and leave lines, the reply of a
// `list` typed into the server's own console) and as the reply of a `list` sent over RCON tells (the
// game answers that only to the sender, never in its log). A player who leaves (or drops out of a
// `list` reply) has the session recorded in the server's player history.
import { recordPlayerSession } from '../../ipc';
import { logFailure } from '../../platform/log';
import { createStore } from '../../ui/store';

/** Online player name → the moment the player joined, in milliseconds since the Unix epoch. */
export type Roster = ReadonlyMap<string, number>;

/** The one roster of the page; it always describes the selected server. Replaced on every change. */
export const playerRoster = createStore<Roster>(new Map());

/** Grows by one each time a recorded session has been stored; the players view reloads on it. */
export const sessionsRevision = createStore(0);

// A player name as the game allows it. Only such a name, written by the server's logger right
// after the line's bracketed prefix, makes a join or leave: a chat message ending in "joined the
// game" carries its sender's "<name>" before the text and so is never taken for one.
const NAME = '([A-Za-z0-9_]{3,16})';
const TIMED_PREFIX = String.raw`^\[(\d{2}):(\d{2}):(\d{2})\](?:\s*\[[^\]]*\])*\s*: `;
const PLAIN_PREFIX = String.raw`^(?:\[[^\]]*\]\s*)+: `;

const TIMED_JOIN = new RegExp(`${TIMED_PREFIX}${NAME} joined the game$`);
const PLAIN_JOIN = new RegExp(`${PLAIN_PREFIX}${NAME} joined the game$`);
const TIMED_LEAVE = new RegExp(`${TIMED_PREFIX}${NAME} left the game$`);
const PLAIN_LEAVE = new RegExp(`${PLAIN_PREFIX}${NAME} left the game$`);
// The counts are taken as written, whatever their sign or size: a server saves `max-players` as
// typed, so "of a max of -5" is a reply the game really gives.
const COUNT = String.raw`[+-]?\d+`;
const LIST = String.raw`There are ${COUNT}(?:\/${COUNT})? of a max of ${COUNT} players online:?\s*(.*)$`;
const LIST_REPLY = new RegExp(String.raw`^\[(\d{2}):(\d{2}):(\d{2})\][^:]*: ` + LIST, 'i');
const RCON_LIST_REPLY = new RegExp(`^${LIST}`, 'i');

/**
 * The moment of a line's clock time: today at that time, local time. A time later than `now` was
 * written before midnight and is read after it, so it belongs to the day before.
 */
export function lineMoment(hours: string, minutes: string, seconds: string, now: number = Date.now()): number {
  const at = new Date(now);
  at.setHours(Number(hours), Number(minutes), Number(seconds), 0);
  if (at.getTime() > now) at.setDate(at.getDate() - 1);
  return at.getTime();
}

export interface Join {
  name: string;
  /** When the player joined, in milliseconds since the Unix epoch. */
  at: number;
}

export function parseJoinLine(line: string, now: number = Date.now()): Join | null {
  const timed = TIMED_JOIN.exec(line);
  if (timed) return { name: timed[4], at: lineMoment(timed[1], timed[2], timed[3], now) };
  const plain = PLAIN_JOIN.exec(line);
  return plain ? { name: plain[1], at: now } : null;
}

/** The name of the player who left, or null. */
export function parseLeaveLine(line: string): string | null {
  return TIMED_LEAVE.exec(line)?.[4] ?? PLAIN_LEAVE.exec(line)?.[1] ?? null;
}

function recordSession(folder: string, name: string, joinTs: number, leaveTs: number): void {
  recordPlayerSession(folder, name, joinTs, leaveTs).then(
    () => sessionsRevision.set(sessionsRevision.get() + 1),
    logFailure('recording the play session'),
  );
}

/**
 * Updates the roster from one log line of the server in `folder`. A `replay` line is one of the
 * log read again from its start after the selection changed: it rebuilds the roster but records
 * no session, as its sessions were recorded when the line was first read (or, having happened
 * before the page watched, are not known in full).
 */
export function trackRosterLine(folder: string, line: string, replay = false, now: number = Date.now()): void {
  const list = LIST_REPLY.exec(line);
  if (list) {
    takeList(folder, list[4], lineMoment(list[1], list[2], list[3], now), replay);
    return;
  }
  const join = parseJoinLine(line, now);
  if (join) {
    playerRoster.set(new Map(playerRoster.get()).set(join.name, join.at));
    return;
  }
  const left = parseLeaveLine(line);
  if (left === null) return;
  const old = playerRoster.get();
  const joined = old.get(left);
  if (joined === undefined) return;
  if (!replay) recordSession(folder, left, joined, now);
  const next = new Map(old);
  next.delete(left);
  playerRoster.set(next);
}

/**
 * Takes the reply of a `list` command sent to the server in `folder` (over RCON: no log prefix, no
 * clock) as the whole roster, at `now`. Answers whether the reply was the list; any other reply
 * changes nothing.
 */
export function trackListReply(folder: string, reply: string, now: number = Date.now()): boolean {
  const list = RCON_LIST_REPLY.exec(reply.trim());
  if (!list) return false;
  takeList(folder, list[1], now, false);
  return true;
}

/** The players of a list reply (`names`, comma-separated) as the roster; the known keep their join moment. */
function takeList(folder: string, names: string, at: number, replay: boolean): void {
  const old = playerRoster.get();
  const next = new Map<string, number>();
  for (const piece of names.split(',')) {
    const name = piece.trim();
    if (name) next.set(name, old.get(name) ?? at);
  }
  if (!replay) {
    for (const [name, joined] of old) if (!next.has(name)) recordSession(folder, name, joined, at);
  }
  playerRoster.set(next);
}

/** Empties the roster; an empty roster stays as it is and nobody is told. */
export function clearRoster(): void {
  if (playerRoster.get().size > 0) playerRoster.set(new Map());
}
