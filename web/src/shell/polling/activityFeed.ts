// The activity feed: notable events per server, newest first, kept in the page's memory only.
// The polling loop writes the selected server's joins, leaves, advancements, errors, crashes and
// restarts; the automation engine writes its own entries.
import { parseJoinLine, parseLeaveLine } from './roster';
import { createStore } from '../../ui/store';

export type ActivityType = 'join' | 'leave' | 'advancement' | 'restart' | 'error' | 'crash' | 'automation';

export interface ActivityEntry {
  id: string;
  /** When the entry was added, in milliseconds since the Unix epoch. */
  timestamp: number;
  /** The server's name as the writer gives it. */
  server: string;
  type: ActivityType;
  message: string;
}

/** At most this many entries are kept per server. */
export const ACTIVITY_LIMIT = 300;

/** Server folder → its entries, newest first. The map and the changed list are replaced on every change. */
export const activityFeed = createStore<ReadonlyMap<string, readonly ActivityEntry[]>>(new Map());

const NONE: readonly ActivityEntry[] = Object.freeze([]);
let counter = 0;

export function addActivity(folder: string, server: string, type: ActivityType, message: string): void {
  const entry: ActivityEntry = { id: String(counter++), timestamp: Date.now(), server, type, message };
  const old = activityFeed.get();
  const list = [entry, ...(old.get(folder) ?? NONE)].slice(0, ACTIVITY_LIMIT);
  activityFeed.set(new Map(old).set(folder, list));
}

/** The folder's entries; for none, or a folder without entries, the same empty list every time. */
export function activityFor(folder: string | null | undefined): readonly ActivityEntry[] {
  if (!folder) return NONE;
  return activityFeed.get().get(folder) ?? NONE;
}

export function clearActivity(folder: string | null | undefined): void {
  if (!folder) return;
  const old = activityFeed.get();
  if (!old.has(folder)) return;
  activityFeed.set(new Map(old).set(folder, []));
}

const ADVANCEMENT =
  /^\[(?:\d{2}:\d{2}:\d{2})\][^:]*: (.+?) has (?:made the advancement|reached the goal|completed the challenge) \[(.+)\]$/;
const ACHIEVEMENT = /^\[(?:\d{2}:\d{2}:\d{2})\][^:]*: (.+?) has just earned the achievement \[(.+)\]$/;
const ERROR_WORD = /\bERROR\b/;
const LOG_STAMP = /^\[[^\]]*\]\s*(\[[^\]]*\])?:?\s*/;

/** Modded servers log harmless ERROR lines by the hundred; their error lines make no entries. */
function logsErrorsAsNoise(platform: string | null | undefined): boolean {
  const p = (platform ?? '').toLowerCase();
  return p.includes('fabric') || p.includes('forge') || p.includes('neoforge');
}

/** Adds at most one entry for one log line of the server in `folder`. */
export function classifyActivityLine(folder: string, server: string, line: string, platform: string | null | undefined): void {
  const join = parseJoinLine(line);
  if (join) return addActivity(folder, server, 'join', `${join.name} joined the game`);
  const left = parseLeaveLine(line);
  if (left !== null) return addActivity(folder, server, 'leave', `${left} left the game`);
  const earned = ADVANCEMENT.exec(line) ?? ACHIEVEMENT.exec(line);
  if (earned) return addActivity(folder, server, 'advancement', `${earned[1]} earned [${earned[2]}]`);
  if (!logsErrorsAsNoise(platform) && ERROR_WORD.test(line)) addActivity(folder, server, 'error', line.replace(LOG_STAMP, ''));
}
