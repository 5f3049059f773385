// The Overview's "Players" card: who is on the server now, as its log tells.
import { Signal, Users } from 'lucide-react';
import { useState } from 'react';
import { playerRoster } from '../../../shell/polling/roster';
import { Panel, PanelValue } from '../../../ui/Panel';
import { ChartEmpty, Skeleton } from '../../../ui/Skeleton';
import { useStore } from '../../../ui/store';

/** Where the player heads come from; only the path form /avatar/{name}/{size} is ours. */
const AVATAR_BASE = 'https://mc-heads.net';

function Avatar({ name }: { name: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <span className="player-avatar player-initial">{name.charAt(0).toUpperCase()}</span>;
  return (
    <img
      className="player-avatar"
      src={`${AVATAR_BASE}/avatar/${encodeURIComponent(name)}/28`}
      width={22}
      height={22}
      alt=""
      onError={() => setFailed(true)}
    />
  );
}

export function PlayersCard({ running, loading }: { running: boolean; loading: boolean }) {
  const players = [...useStore(playerRoster).keys()];
  return (
    <Panel
      title="Players"
      icon={<Users size={15} aria-hidden="true" />}
      className="chart-card"
      aside={<PanelValue>{players.length}</PanelValue>}
    >
      <div className="chart-body">
        {loading ? (
          <Skeleton lines={3} />
        ) : players.length === 0 ? (
          <ChartEmpty>{running ? 'No players online yet.' : "Server isn't running."}</ChartEmpty>
        ) : (
          <ul className="player-list">
            {players.map((p) => (
              <li key={p} className="player-row">
                <Avatar name={p} />
                <span className="player-name">{p}</span>
                <Signal size={14} aria-hidden="true" className="player-signal" />
              </li>
            ))}
          </ul>
        )}
      </div>
    </Panel>
  );
}
