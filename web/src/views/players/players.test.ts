import { describe, expect, it } from 'vitest';
import { avatarUrl, banCommand, formatPlaytime, summarizePlaytime, unbanAt } from './players';

const DAY = 86_400_000;
const D0 = 20_000 * DAY; // a midnight UTC

it.each([
  [0, '0s'],
  [-5000, '0s'],
  [42_999, '42s'],
  [5 * 60_000 + 7000, '5m 7s'],
  [2 * 3_600_000 + 5 * 60_000 + 59_000, '2h 5m'],
  [3_600_000, '1h 0m'],
])('formatPlaytime(%d) is %s', (ms, text) => {
  expect(formatPlaytime(ms)).toBe(text);
});

describe('summarizePlaytime', () => {
  it('sums per player and per UTC day, counts online players up to now, and ranks by total', () => {
    const now = D0 + DAY + 10 * 3_600_000;
    const sessions = [
      { name: 'Alex', join_ts: D0 + 1000, leave_ts: D0 + 1000 + 600_000 },
      { name: 'Steve', join_ts: D0 + 5000, leave_ts: D0 + 5000 + 3_600_000 },
      // Begun before midnight, its whole length counts on the first day.
      { name: 'Alex', join_ts: D0 + DAY - 60_000, leave_ts: D0 + DAY + 60_000 },
      // Leave before join: a session of nothing.
      { name: 'Zed', join_ts: D0 + DAY + 1000, leave_ts: D0 + DAY },
    ];
    const online = new Map([['Nova', now - 90_000]]);
    const { leaderboard, days } = summarizePlaytime(sessions, online, now);
    expect(leaderboard.map((p) => [p.name, p.totalMs, p.sessions])).toEqual([
      ['Steve', 3_600_000, 1],
      ['Alex', 720_000, 2],
      ['Nova', 90_000, 1],
      ['Zed', 0, 1],
    ]);
    expect(leaderboard.find((p) => p.name === 'Alex')!.lastSeen).toBe(D0 + DAY + 60_000);
    expect(leaderboard.find((p) => p.name === 'Nova')!.lastSeen).toBe(now);
    expect(days).toEqual([
      { day: D0, minutes: 10 + 60 + 2 },
      { day: D0 + DAY, minutes: 1.5 },
    ]);
  });

  it('ties keep the order of first sessions; nothing gives an empty board', () => {
    const s = [
      { name: 'B', join_ts: D0, leave_ts: D0 + 1000 },
      { name: 'A', join_ts: D0, leave_ts: D0 + 1000 },
    ];
    expect(summarizePlaytime(s, new Map(), D0 + 5000).leaderboard.map((p) => p.name)).toEqual(['B', 'A']);
    expect(summarizePlaytime([], new Map(), D0)).toEqual({ leaderboard: [], days: [] });
  });
});

it('builds the ban command, the timed ban end and the avatar address', () => {
  expect(banCommand('Steve')).toBe('ban Steve');
  expect(banCommand('Steve', '   ')).toBe('ban Steve');
  expect(banCommand('Steve', ' griefing spawn ')).toBe('ban Steve griefing spawn');
  expect(unbanAt(1_700_000_000_999, 3600)).toBe(1_700_003_600);
  expect(avatarUrl('Steve Jr/x')).toBe('https://mc-heads.net/avatar/Steve%20Jr%2Fx/32');
});
