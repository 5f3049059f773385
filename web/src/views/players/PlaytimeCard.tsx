// The playtime of the last 30 days on the Players page's Online tab: a chart per day and the players
// by total playtime.
import type { PlayerSession } from '../../ipc';
import type { Roster } from '../../shell/polling/roster';
import { Card } from '../../ui/Card';
import { Sparkline } from '../../ui/Sparkline';
import { Avatar } from './Avatar';
import { formatPlaytime, PLAYTIME_SPAN_MS, summarizePlaytime } from './players';

export function PlaytimeCard({ sessions, online, now }: { sessions: readonly PlayerSession[]; online: Roster; now: number }) {
  const { leaderboard, days } = summarizePlaytime(sessions, online, now);
  if (leaderboard.length === 0) return null;
  return (
    <Card title="Playtime (last 30 days)">
      {days.length >= 2 ? (
        <div className="playtime-chart">
          <Sparkline
            values={days.map((d) => d.minutes)}
            timestamps={days.map((d) => d.day)}
            span={{ from: now - PLAYTIME_SPAN_MS, to: now }}
            unit="m"
            label="Playtime per day"
          />
          <div className="playtime-chart-foot dim">
            <span>30 days ago</span>
            <span>now</span>
          </div>
        </div>
      ) : (
        <p className="dim playtime-note">Not enough playtime data yet for a trend chart — check back after a few days.</p>
      )}
      <table className="players-table">
        <thead>
          <tr>
            <th>Player</th>
            <th>Total playtime</th>
            <th>Sessions</th>
            <th>Last seen</th>
          </tr>
        </thead>
        <tbody>
          {leaderboard.map((p) => (
            <tr key={p.name}>
              <td>
                <span className="players-cell">
                  <Avatar name={p.name} size={20} />
                  {p.name}
                </span>
              </td>
              <td>{formatPlaytime(p.totalMs)}</td>
              <td>{p.sessions}</td>
              <td>{online.has(p.name) ? 'Online now' : new Date(p.lastSeen).toLocaleString()}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Card>
  );
}
