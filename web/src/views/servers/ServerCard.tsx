import { Check, Ellipsis, Eye, EyeOff, Globe, Network, Play, Square, TriangleAlert } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { startServer, stopServer } from '../../ipc';
import { logFailure } from '../../platform/log';
import { activityFeed } from '../../shell/polling/activityFeed';
import { serverErrors, setServerError, useSaidAtTitleBar } from '../../shell/state/serverErrors';
import { ServerFailure } from '../../shell/titlebar/ServerFailure';
import { useStore } from '../../ui/store';
import { useMenu } from '../../ui/useMenu';
import {
  clearRequestedStop,
  markRequestedStop,
  selectedServer,
  serverBooting,
  serverRestarting,
  serverStopping,
} from '../../shell/state/stores';
import { announce } from '../../ui/announce';
import { BusyButton } from '../../ui/BusyButton';
import { PlatformIcon } from '../../ui/PlatformIcon';
import { Renamed } from '../../ui/Renamed';
import { trackStart } from '../../shell/polling/starts';
import { maskAddress } from './liveFigures';
import type { ServerSummary } from './serverList';

const COPIED_MS = 1500;

export interface ServerCardProps {
  server: ServerSummary;
  onDashboard: () => void;
  onForget: () => void;
  onClone: () => void;
  /** Opens the server's port editor, offered with a failure that a change of its port answers. */
  onChangePort: () => void;
}

/** The card's pill: the shell's busy flags first for the selected server, else the list's state. */
function usePill(server: ServerSummary): { text: string; look: 'busy' | 'online' | 'offline' } {
  const selected = useStore(selectedServer) === server.folder;
  const restarting = useStore(serverRestarting);
  const stopping = useStore(serverStopping);
  const booting = useStore(serverBooting);
  if (selected && restarting) return { text: 'RESTARTING', look: 'busy' };
  if (selected && stopping) return { text: 'STOPPING', look: 'busy' };
  if (selected && booting) return { text: 'BOOTING UP', look: 'busy' };
  return server.running ? { text: 'RUNNING', look: 'online' } : { text: 'OFFLINE', look: 'offline' };
}

function CopyAddress({ label, address, shown, icon }: { label: string; address: string; shown: string; icon: React.ReactNode }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  const masked = shown !== address;
  return (
    <button
      type="button"
      className="address-button"
      aria-label={label}
      title={masked ? 'Click the eye to reveal' : address}
      onClick={() => navigator.clipboard.writeText(address).then(() => setCopied(true), logFailure('copying the address'))}
    >
      {icon}
      <span className="address-label">{label}</span>
      <span className="address-text">{shown}</span>
      {copied && <Check size={13} aria-label="Copied" className="address-copied" />}
    </button>
  );
}

export function ServerCard({ server, onDashboard, onForget, onClone, onChangePort }: ServerCardProps) {
  const menu = useMenu();
  const [pending, setPending] = useState<'start' | 'stop' | null>(null);
  const [revealed, setRevealed] = useState(false);
  const pill = usePill(server);
  const feed = useStore(activityFeed);
  // A crash is the server's state until it runs again; an error line stays marked.
  const troubled = (feed.get(server.folder) ?? []).some((e) => e.type === 'error' || (e.type === 'crash' && !server.running));
  // A start or stop that failed, here or in the title bar: the server's own, until its controls
  // are used again or it is dismissed. The title bar says its own answers for the selected server.
  const selected = useStore(selectedServer) === server.folder;
  const atTitleBar = useSaidAtTitleBar(server.folder);
  const error = useStore(serverErrors).get(server.folder);
  const failure = selected && atTitleBar ? undefined : error;
  const powerButton = useRef<HTMLButtonElement>(null);
  const powerLabel = pending === 'start' ? 'Starting...' : pending === 'stop' ? 'Stopping...' : server.running ? 'Stop' : 'Start';

  // A pending start or stop ends when the list shows its outcome, which is said as the title bar's
  // is: the selected server's by the polling loop (its ready notice, its stop), another's here.
  useEffect(() => {
    const done = (pending === 'start' && server.running) || (pending === 'stop' && !server.running);
    if (!done) return;
    setPending(null);
    if (selectedServer.get() !== server.folder) announce(server.running ? `${server.name} is running.` : `${server.name} stopped.`);
  }, [pending, server.running, server.folder, server.name]);

  // The selected server's start and stop go as the title bar's do, with its busy flags.
  const power = async () => {
    const folder = server.folder;
    const isSelected = selectedServer.get() === folder;
    setServerError(folder, null);
    if (server.running) {
      markRequestedStop(folder);
      if (isSelected) {
        serverBooting.set(false);
        serverStopping.set(true);
      }
      setPending('stop');
      try {
        await stopServer(folder);
      } catch (e) {
        clearRequestedStop(folder);
        if (isSelected) serverStopping.set(false);
        setPending(null);
        setServerError(folder, String(e));
      }
    } else {
      setPending('start');
      if (isSelected) serverBooting.set(true);
      else clearRequestedStop(folder);
      try {
        await (isSelected ? trackStart(folder, startServer(folder)) : startServer(folder));
      } catch (e) {
        setPending(null);
        setServerError(folder, String(e));
      }
    }
  };

  const software = server.version ? `${server.platform} ${server.version}` : server.platform;
  const dim = server.running ? '' : ' dimmed';
  return (
    <article className={`server-card${server.running ? ' is-running' : ''}`} aria-label={server.name}>
      <div className="server-card-head">
        <span className="server-card-icon">
          <PlatformIcon platform={server.platform} size={20} />
        </span>
        <div className="server-card-title">
          <h3>
            <span className="server-card-name" title={server.name}>
              {server.name}
            </span>
            {troubled && (
              <span className="server-card-alert" title="An error or crash was logged for this server">
                <TriangleAlert size={14} aria-label="An error or crash was logged for this server" />
              </span>
            )}
          </h3>
          <p className="server-card-software">{software}</p>
        </div>
        <span className={`status-pill ${pill.look}`}>{pill.text}</span>
        <div className="server-card-more">
          <button {...menu.buttonProps} type="button" className="icon-button" aria-label={`More actions for ${server.name}`}>
            <Ellipsis size={18} aria-hidden="true" />
          </button>
          {menu.open && (
            <div {...menu.menuProps} className="menu server-card-menu" aria-label={`Actions for ${server.name}`}>
              <button
                type="button"
                role="menuitem"
                className="menu-item menu-item-danger"
                onClick={() => {
                  menu.close(true);
                  onForget();
                }}
              >
                Forget Server
              </button>
            </div>
          )}
        </div>
      </div>
      <p className="server-card-folder" title={server.folder}>
        {server.folder}
      </p>
      {(server.ipAddress !== null || server.domainAddress !== null) && (
        <div className="server-card-addresses">
          {server.ipAddress !== null && (
            <span className="address-group">
              <CopyAddress
                label="IP"
                address={server.ipAddress}
                shown={revealed ? server.ipAddress : maskAddress(server.ipAddress)}
                icon={<Network size={13} aria-hidden="true" />}
              />
              <button
                type="button"
                className="icon-button small"
                aria-label={revealed ? 'Hide IP' : 'Show IP'}
                title={revealed ? 'Hide IP' : 'Show IP'}
                onClick={() => setRevealed((r) => !r)}
              >
                {revealed ? <EyeOff size={14} aria-hidden="true" /> : <Eye size={14} aria-hidden="true" />}
              </button>
            </span>
          )}
          {server.domainAddress !== null && (
            <CopyAddress
              label="Domain"
              address={server.domainAddress}
              shown={server.domainAddress}
              icon={<Globe size={13} aria-hidden="true" />}
            />
          )}
        </div>
      )}
      <div className="server-card-tiles">
        <div className={`tile${dim}`} aria-label="CPU">
          <span className="tile-label">CPU</span>
          <span className="tile-value">{Math.round(server.cpuPercent)}%</span>
        </div>
        <div className={`tile${dim}`} aria-label="RAM">
          <span className="tile-label">RAM</span>
          <span className="tile-value">
            {Math.round(server.memoryMb)}/{Math.round(server.ramLimitMb)} <span className="tile-unit">MB</span>
          </span>
        </div>
      </div>
      {failure !== undefined && (
        <ServerFailure
          className="server-card-error"
          folder={server.folder}
          text={failure}
          onChangePort={onChangePort}
          power={() => powerButton.current}
        />
      )}
      <div className="server-card-foot">
        <span className="server-card-players">Players: {server.running ? `${server.players}/${server.maxPlayers}` : '-'}</span>
        <div className="server-card-actions">
          <button
            type="button"
            className="button server-card-clone"
            disabled={server.running}
            title={server.running ? 'Stop the server to clone it' : undefined}
            onClick={onClone}
          >
            Clone
          </button>
          <Renamed name={powerLabel} busy={pending !== null} also={powerButton}>
            <BusyButton className={`button ${server.running ? 'stop-button' : ''}`} busy={pending !== null} onClick={() => void power()}>
              {server.running ? (
                <Square size={12} aria-hidden="true" fill="currentColor" />
              ) : (
                <Play size={12} aria-hidden="true" fill="currentColor" />
              )}
              {powerLabel}
            </BusyButton>
          </Renamed>
          <button type="button" className="button primary" onClick={onDashboard}>
            Dashboard
          </button>
        </div>
      </div>
    </article>
  );
}
