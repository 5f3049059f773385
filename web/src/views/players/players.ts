// What the Players page computes: the playtime summary, the ban durations, the console commands it
// sends and the avatar address.
import type { PlayerSession } from '../../ipc';

/** The roster as Refresh read it, said: who is online, or that nobody is. */
export function rosterSaid(online: readonly string[]): string {
  const names = [...online].sort((a, b) => a.localeCompare(b));
  return names.length === 0 ? 'No players online.' : `Online (${names.length}): ${names.join(', ')}.`;
}

/** The ban dialog's choices, the first being the default; null seconds is a permanent ban. */
export const BAN_DURATIONS: readonly { label: string; seconds: number | null }[] = [
  { label: 'Permanent', seconds: null },
  { label: '10 minutes', seconds: 600 },
  { label: '1 hour', seconds: 3600 },
  { label: '1 day', seconds: 86_400 },
  { label: '3 days', seconds: 259_200 },
  { label: '1 week', seconds: 604_800 },
];

const DAY_MS = 86_400_000;
/** The span of the playtime chart. */
export const PLAYTIME_SPAN_MS = 2_592_000_000;

export interface PlayerPlaytime {
  name: string;
  totalMs: number;
  sessions: number;
  /** The latest leave, or now for a player online. */
  lastSeen: number;
}

export interface PlaytimeSummary {
  /** By total playtime, largest first; ties keep the order of the players' first sessions. */
  leaderboard: PlayerPlaytime[];
  /** Midnight UTC of each day with sessions, oldest first, and its playtime in minutes. */
  days: { day: number; minutes: number }[];
}

/** The sessions of the history plus one running session per player online, summed per player and per day. */
export function summarizePlaytime(sessions: readonly PlayerSession[], online: ReadonlyMap<string, number>, now: number): PlaytimeSummary {
  const players = new Map<string, PlayerPlaytime>();
  const days = new Map<number, number>();
  const count = (name: string, join: number, leave: number) => {
    const duration = Math.max(0, leave - join);
    let p = players.get(name);
    if (!p) {
      p = { name, totalMs: 0, sessions: 0, lastSeen: leave };
      players.set(name, p);
    }
    p.totalMs += duration;
    p.sessions += 1;
    p.lastSeen = Math.max(p.lastSeen, leave);
    const day = Math.floor(join / DAY_MS) * DAY_MS;
    days.set(day, (days.get(day) ?? 0) + duration);
  };
  for (const s of sessions) count(s.name, s.join_ts, s.leave_ts);
  for (const [name, joined] of online) count(name, joined, now);
  const leaderboard = [...players.values()].sort((a, b) => b.totalMs - a.totalMs);
  const byDay = [...days.entries()].sort((a, b) => a[0] - b[0]).map(([day, ms]) => ({ day, minutes: ms / 60_000 }));
  return { leaderboard, days: byDay };
}

/** 2h 5m, 5m 7s or 42s. */
export function formatPlaytime(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${r}s`;
  return `${r}s`;
}

/** The ban command, with the reason only when one was typed. */
export function banCommand(name: string, reason: string = ''): string {
  const why = reason.trim();
  return why === '' ? `ban ${name}` : `ban ${name} ${why}`;
}

/** The end of a timed ban: whole Unix seconds at `nowMs`, plus the duration. */
export function unbanAt(nowMs: number, seconds: number): number {
  return Math.floor(nowMs / 1000) + seconds;
}

const AVATAR_SERVICE = 'https://mc-heads.net';

/** The player's avatar image; the size asked is always 32, whatever size is drawn. */
export function avatarUrl(name: string): string {
  return `${AVATAR_SERVICE}/avatar/${encodeURIComponent(name)}/32`;
}
