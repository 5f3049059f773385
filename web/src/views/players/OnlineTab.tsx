// The Players page's Online tab: who is on the selected server, with op, whitelist, kick and ban
// buttons, and the playtime of the last 30 days.
import { RefreshCw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { addTempBan, getPlayerHistory, getSavedServerFolder, sendServerCommand, type PlayerSession } from '../../ipc';
import { Card } from '../../ui/Card';
import { logFailure } from '../../platform/log';
import { Modal } from '../../ui/Modal';
import { playerRoster, sessionsRevision, trackListReply, type Roster } from '../../shell/polling/roster';
import { useStore } from '../../ui/store';
import { selectedServer, serverRunning } from '../../shell/state/stores';
import { Sparkline } from '../../ui/Sparkline';
import { Avatar } from './Avatar';
import { BAN_DURATIONS, banCommand, formatPlaytime, PLAYTIME_SPAN_MS, summarizePlaytime, unbanAt } from './players';

/** The tab's server: the saved folder, asked once when the tab opens. */
export function useSavedFolder(): string | null {
  const [folder, setFolder] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getSavedServerFolder().then((f) => {
      if (live && f) setFolder(f);
    }, logFailure('reading the saved server'));
    return () => {
      live = false;
    };
  }, []);
  return folder;
}

function useNow(periodMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
  return now;
}

function PlaytimeCard({ sessions, online, now }: { sessions: readonly PlayerSession[]; online: Roster; now: number }) {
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

type Dialog = { kind: 'kick' | 'ban'; player: string } | null;

export function OnlineTab() {
  const folder = useSavedFolder();
  const running = useStore(serverRunning);
  const online = useStore(playerRoster);
  const revision = useStore(sessionsRevision);
  const now = useNow(1000);
  const [sessions, setSessions] = useState<readonly PlayerSession[]>([]);
  const [inFlight, setInFlight] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [reason, setReason] = useState('');
  const [duration, setDuration] = useState(0);

  useEffect(() => {
    if (!folder) return;
    let live = true;
    getPlayerHistory(folder).then((list) => {
      if (live) setSessions(list);
    }, logFailure('reading the play history'));
    return () => {
      live = false;
    };
  }, [folder, revision]);

  const run = async (player: string, command: string) => {
    if (!folder) return;
    setInFlight(player);
    setError(null);
    try {
      await sendServerCommand(folder, command);
    } catch (e) {
      setError(String(e));
    }
    setInFlight(null);
  };

  const refresh = async () => {
    if (!folder) return;
    setError(null);
    try {
      const reply = await sendServerCommand(folder, 'list');
      // The roster is the selected server's: a reply that comes back after another was chosen is dropped.
      if (selectedServer.get() !== folder) return;
      if (!trackListReply(folder, reply))
        setError(`Couldn't read the server's player list: ${reply.trim() || 'the server sent an empty reply.'}`);
    } catch (e) {
      setError(String(e));
    }
  };

  const confirm = async () => {
    const open = dialog;
    setDialog(null);
    if (!open || !folder) return;
    if (open.kind === 'kick') {
      await run(open.player, `kick ${open.player}`);
      return;
    }
    const why = reason.trim();
    const seconds = BAN_DURATIONS[duration].seconds;
    setReason('');
    setDuration(0);
    await run(open.player, banCommand(open.player, why));
    // Recorded even when the ban command failed; the expiry loop pardons the player later.
    if (seconds !== null) addTempBan(folder, open.player, unbanAt(Date.now(), seconds)).catch(logFailure('recording the temporary ban'));
  };

  const names = [...online.keys()].sort((a, b) => a.localeCompare(b));
  return (
    <div className="players-tab">
      <p className="view-note">Use Refresh if the list ever looks out of sync.</p>
      {!running ? (
        <p className="view-card players-stopped">Server isn't running.</p>
      ) : (
        <Card
          title={`Online (${names.length})`}
          aside={
            <button type="button" className="button small" onClick={() => void refresh()}>
              <RefreshCw size={14} aria-hidden="true" />
              Refresh
            </button>
          }
        >
          {error !== null && (
            <p className="text-danger players-error" role="alert">
              {error}
            </p>
          )}
          {names.length === 0 ? (
            <p className="dim players-empty">No players online.</p>
          ) : (
            <ul className="players-rows">
              {names.map((name) => {
                const busy = inFlight === name;
                return (
                  <li key={name} className="players-row">
                    <span className="players-cell">
                      <Avatar name={name} size={28} />
                      <span className="players-name">{name}</span>
                    </span>
                    <span className="players-actions">
                      <button type="button" className="button small" disabled={busy} onClick={() => void run(name, `op ${name}`)}>
                        Op
                      </button>
                      <button type="button" className="button small" disabled={busy} onClick={() => void run(name, `deop ${name}`)}>
                        Deop
                      </button>
                      <button
                        type="button"
                        className="button small"
                        disabled={busy}
                        onClick={() => void run(name, `whitelist add ${name}`)}
                      >
                        Whitelist
                      </button>
                      <button
                        type="button"
                        className="button small"
                        disabled={busy}
                        onClick={() => setDialog({ kind: 'kick', player: name })}
                      >
                        Kick
                      </button>
                      <button
                        type="button"
                        className="button small danger-outline"
                        disabled={busy}
                        onClick={() => setDialog({ kind: 'ban', player: name })}
                      >
                        Ban
                      </button>
                    </span>
                  </li>
                );
              })}
            </ul>
          )}
        </Card>
      )}
      <PlaytimeCard sessions={sessions} online={online} now={now} />
      <Modal open={dialog !== null} title={dialog?.kind === 'ban' ? 'Ban player?' : 'Kick player?'} onClose={() => setDialog(null)}>
        {dialog && (
          <>
            <p className="dialog-text">
              Are you sure you want to {dialog.kind} <strong>{dialog.player}</strong>?
            </p>
            {dialog.kind === 'ban' && (
              <div className="dialog-field">
                <input
                  className="input"
                  placeholder="Reason (optional)"
                  aria-label="Reason"
                  value={reason}
                  onChange={(e) => setReason(e.target.value)}
                />
                <select className="input" aria-label="Duration" value={duration} onChange={(e) => setDuration(Number(e.target.value))}>
                  {BAN_DURATIONS.map((d, i) => (
                    <option key={d.label} value={i}>
                      {d.label}
                    </option>
                  ))}
                </select>
              </div>
            )}
            <div className="dialog-actions">
              <button type="button" className="button" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button type="button" className="button danger" onClick={() => void confirm()}>
                {dialog.kind === 'ban' ? 'Ban' : 'Kick'}
              </button>
            </div>
          </>
        )}
      </Modal>
    </div>
  );
}
