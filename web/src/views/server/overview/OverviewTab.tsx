// The Server page's Overview tab: whether the selected server runs and for how long, what it uses,
// who is on it, and the settings most often changed.
import { Check, Clock, Copy, Cpu, Hash, Layers, MemoryStick, Pencil, Server, Signal, Users, X } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Link, useNavigate } from 'react-router';
import {
  getCustomDomain,
  getPublicIp,
  getServerInfo,
  getServerProperties,
  getServerRamMb,
  getUpnpSettings,
  setManualMcVersion,
  setServerProperties,
} from '../../../ipc';
import { playerRoster } from '../../../shell/polling/roster';
import { useStore } from '../../../ui/store';
import { activeGame, gameLabel, selectedServer, serverBooting, serverDisplayName, serverRunning } from '../../../shell/state/stores';
import { PlatformIcon } from '../../../ui/PlatformIcon';
import { cpuSuffix, gib, memorySuffix, uptimeText } from '../format';
import { propertyValue, readEntries, withProperty } from '../properties';
import { Sparkline } from '../../../ui/Sparkline';
import { STATS_INTERVAL_MS, STATS_SAMPLES, useStatsPoller } from '../statsPoller';
import { useSystemSpecs } from '../systemSpecs';
import '../cards.css';
import '../server.css';
import { changePort, parsePort, PORT_ERROR } from './portChange';
import './overview.css';

export const BOOT_HINT_MS = 30_000;
export const LOADING_MIN_MS = 1200;
const TIMER_MS = 2000;
const COPIED_MS = 1500;
const MESSAGE_MS = 3000;
export const BOOT_HINT = 'Modded servers can take a few minutes to start.';
const SAVED_MESSAGE = 'Saved - takes effect the next time the server starts.';
/** Where the player heads come from; only the path form /avatar/{name}/{size} is ours. */
const AVATAR_BASE = 'https://mc-heads.net';

// The last folder the Overview loaded, for the whole page load: coming back to the same server
// shows its cards at once, another server shows skeletons first.
let lastLoadedFolder: string | null = null;

/** For tests: forgets the last folder loaded, as a new page load would. */
export function resetOverviewMemory(): void {
  lastLoadedFolder = null;
}

interface ServerInfo {
  platform: string;
  version: string | null;
}

interface QuickSettings {
  difficulty: string;
  gamemode: string;
  pvp: boolean;
  hardcore: boolean;
}

const QUICK_DEFAULTS: QuickSettings = { difficulty: 'easy', gamemode: 'survival', pvp: true, hardcore: false };

const DIFFICULTIES = [
  ['peaceful', 'Peaceful'],
  ['easy', 'Easy'],
  ['normal', 'Normal'],
  ['hard', 'Hard'],
] as const;
const GAMEMODES = [
  ['survival', 'Survival'],
  ['creative', 'Creative'],
  ['adventure', 'Adventure'],
  ['spectator', 'Spectator'],
] as const;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Milliseconds since a flag was last seen set, ticking every 2 s; null while it is clear. */
function useElapsedWhile(on: boolean): number | null {
  const [since, setSince] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) {
      setSince(null);
      return;
    }
    const start = Date.now();
    setSince(start);
    setNow(start);
    const timer = setInterval(() => setNow(Date.now()), TIMER_MS);
    return () => clearInterval(timer);
  }, [on]);
  return since === null ? null : Math.max(0, now - since);
}

function Skeleton({ lines }: { lines: number }) {
  return (
    <div className="skeleton" aria-busy="true" aria-label="Loading">
      {Array.from({ length: lines }, (_, i) => (
        <span key={i} className="skeleton-line" style={{ width: `${90 - ((i * 17) % 40)}%` }} />
      ))}
    </div>
  );
}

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

function Row({ icon, label, children }: { icon: ReactNode; label: string; children: ReactNode }) {
  return (
    <div className="status-row">
      <span className="status-row-label">
        {icon} {label}
      </span>
      <span className="status-row-value">{children}</span>
    </div>
  );
}

function ChartCard({ title, value, icon, children }: { title: string; value: ReactNode; icon: ReactNode; children: ReactNode }) {
  return (
    <section className="panel chart-card" aria-label={title}>
      <header className="panel-head">
        <h2 className="panel-title">
          {icon}
          <span className="panel-title-text">{title}</span>
        </h2>
        <span className="panel-value">{value}</span>
      </header>
      <div className="chart-body">{children}</div>
    </section>
  );
}

export function OverviewTab() {
  const folder = useStore(selectedServer) || null;
  const running = useStore(serverRunning);
  const booting = useStore(serverBooting);
  const game = useStore(activeGame);
  const roster = useStore(playerRoster);
  const navigate = useNavigate();
  const specs = useSystemSpecs();
  const live = useStatsPoller(folder, running && folder !== null);

  const [info, setInfo] = useState<ServerInfo | null>(null);
  const [ramMb, setRamMb] = useState<number | null>(null);
  const [port, setPort] = useState<string | null>(null);
  const [quick, setQuick] = useState<QuickSettings>(QUICK_DEFAULTS);
  const [forwarding, setForwarding] = useState(false);
  const [loading, setLoading] = useState(() => folder !== null && folder !== lastLoadedFolder);

  const [portEditing, setPortEditing] = useState(false);
  const [portInput, setPortInput] = useState('');
  const [portSaving, setPortSaving] = useState(false);
  const [portError, setPortError] = useState<string | null>(null);
  const [portInfo, setPortInfo] = useState<string | null>(null);
  const [versionEditing, setVersionEditing] = useState(false);
  const [versionInput, setVersionInput] = useState('');
  const [copied, setCopied] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const quickSaves = useRef<Promise<void>>(Promise.resolve());

  const uptime = useElapsedWhile(running && folder !== null);
  const bootFor = useElapsedWhile(booting && folder !== null);

  // What the cards show of the selected folder.
  useEffect(() => {
    if (!folder) {
      setInfo(null);
      setRamMb(null);
      setPort(null);
      setLoading(false);
      return;
    }
    let current = true;
    const fresh = folder !== lastLoadedFolder;
    setLoading(fresh);
    void Promise.allSettled([
      getServerInfo<ServerInfo>(folder).then(
        (v) => current && setInfo(v && typeof v.platform === 'string' ? { platform: v.platform, version: v.version ?? null } : null),
        () => current && setInfo(null),
      ),
      getServerRamMb<number>(folder).then((v) => current && setRamMb(typeof v === 'number' ? v : null)),
      getServerProperties<unknown>(folder).then(
        (answer) => {
          if (!current) return;
          const entries = readEntries(answer);
          setPort(propertyValue(entries, 'server-port') ?? null);
          setQuick({
            difficulty: propertyValue(entries, 'difficulty') ?? 'easy',
            gamemode: propertyValue(entries, 'gamemode') ?? 'survival',
            pvp: (propertyValue(entries, 'pvp') ?? 'true') === 'true',
            hardcore: (propertyValue(entries, 'hardcore') ?? 'false') === 'true',
          });
        },
        () => current && setPort(null),
      ),
      fresh ? sleep(LOADING_MIN_MS) : Promise.resolve(),
    ]).then(() => {
      if (!current) return;
      lastLoadedFolder = folder;
      setLoading(false);
    });
    getUpnpSettings<{ enabled?: unknown }>(folder).then(
      (v) => current && setForwarding(v?.enabled === true),
      () => current && setForwarding(false),
    );
    return () => {
      current = false;
    };
  }, [folder]);

  useEffect(() => () => clearTimeout(messageTimer.current), []);

  // The "copied" check mark goes away on its own.
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);

  if (!folder) {
    return (
      <div className="panel placeholder-card">
        <Server size={28} aria-hidden="true" className="placeholder-icon" />
        <p>{game ? `No ${gameLabel(game)} server selected.` : 'No server selected.'}</p>
        <button type="button" className="button primary" onClick={() => navigate('/all-servers', { state: { addServer: true } })}>
          Choose or create a server
        </button>
      </div>
    );
  }

  const name = serverDisplayName(folder);
  const platform = info?.platform ?? null;
  const version = info?.version ?? null;
  const pill = booting ? { text: 'BOOTING UP', look: 'busy' } : running ? { text: 'RUNNING', look: 'online' } : { text: 'STOPPED', look: 'offline' };

  const copyAddress = async () => {
    if (port === null) return;
    const domain = await getCustomDomain<string | null>(folder).catch(() => null);
    const host = domain || (await getPublicIp<string>().catch(() => null));
    if (!host) return;
    try {
      await navigator.clipboard.writeText(`${host}:${port}`);
      setCopied(true);
    } catch {
      // No clipboard: nothing to show.
    }
  };

  const savePort = async () => {
    setPortError(null);
    const next = parsePort(portInput);
    if (next === null) {
      setPortError(PORT_ERROR);
      return;
    }
    const old = port !== null ? parsePort(port) : null;
    if (old === next) {
      setPortEditing(false);
      return;
    }
    setPortSaving(true);
    try {
      const text = await changePort({ folder, oldPort: old, newPort: next, running: serverRunning.get() });
      setPort(String(next));
      setPortInfo(text);
      setPortEditing(false);
    } catch (e) {
      setPortError(String(e));
    } finally {
      setPortSaving(false);
    }
  };

  const saveVersion = async () => {
    await setManualMcVersion(folder, versionInput).catch(() => {});
    const next = await getServerInfo<ServerInfo>(folder).catch(() => null);
    setInfo(next && typeof next.platform === 'string' ? { platform: next.platform, version: next.version ?? null } : null);
    setVersionEditing(false);
  };

  // Each save reads the file and writes it whole: two saves that overlap would have the later one
  // write back the value the earlier one replaced, so they run one after the other.
  const saveQuick = (key: string, value: string, patch: Partial<QuickSettings>) => {
    setQuick((q) => ({ ...q, ...patch }));
    const save = async () => {
      clearTimeout(messageTimer.current);
      setMessage(null);
      try {
        const entries = readEntries(await getServerProperties<unknown>(folder));
        await setServerProperties(folder, withProperty(entries, key, value));
        setMessage(SAVED_MESSAGE);
        messageTimer.current = setTimeout(() => setMessage(null), MESSAGE_MS);
      } catch (e) {
        setMessage(String(e));
      }
    };
    quickSaves.current = quickSaves.current.then(save);
    return quickSaves.current;
  };

  const stamps = (n: number) => {
    const now = Date.now();
    return Array.from({ length: n }, (_, i) => now - (n - 1 - i) * STATS_INTERVAL_MS);
  };
  const players = [...roster.keys()];

  return (
    <div className="overview-tab">
      <section className="panel status-card" aria-label="Status">
        <header className="panel-head">
          <h2 className="panel-title">Status</h2>
        </header>
        {loading ? (
          <Skeleton lines={5} />
        ) : (
          <>
            <div className="status-identity">
              <span className="status-icon">
                <PlatformIcon platform={platform ?? ''} size={22} />
              </span>
              <div className="status-name">
                <strong>{name}</strong>
                <span className="dim">
                  {platform ?? 'Unknown'}
                  {version ? ` ${version}` : ''}
                </span>
              </div>
              <span className={`status-pill ${pill.look}`} role="status">
                {pill.text}
              </span>
            </div>
            <div className="status-rows">
              <Row icon={<Clock size={14} aria-hidden="true" />} label="Uptime">
                <span data-testid="uptime">{uptime !== null ? uptimeText(uptime) : '-'}</span>
              </Row>
              <Row icon={<Hash size={14} aria-hidden="true" />} label="Port">
                {portEditing ? (
                  <span className="inline-editor">
                    <input
                      className="input port-input"
                      aria-label="Port"
                      inputMode="numeric"
                      value={portInput}
                      disabled={portSaving}
                      autoFocus
                      onChange={(e) => setPortInput(e.target.value.replace(/\D/g, ''))}
                      onKeyDown={(e) => {
                        if (e.key === 'Enter') void savePort();
                        if (e.key === 'Escape') {
                          setPortEditing(false);
                          setPortError(null);
                        }
                      }}
                    />
                    <button type="button" className="icon-button small" aria-label="Save" disabled={portSaving} onClick={() => void savePort()}>
                      <Check size={14} aria-hidden="true" />
                    </button>
                    <button
                      type="button"
                      className="icon-button small"
                      aria-label="Cancel"
                      disabled={portSaving}
                      onClick={() => {
                        setPortEditing(false);
                        setPortError(null);
                      }}
                    >
                      <X size={14} aria-hidden="true" />
                    </button>
                  </span>
                ) : (
                  <span className="inline-editor">
                    <span className="mono">{port ?? '-'}</span>
                    {port !== null && (
                      <>
                        <button type="button" className="icon-button small" aria-label="Copy address" title="Copy address" onClick={() => void copyAddress()}>
                          {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
                        </button>
                        <button
                          type="button"
                          className="icon-button small"
                          aria-label="Change port"
                          title="Change port"
                          onClick={() => {
                            setPortInput(port);
                            setPortError(null);
                            setPortEditing(true);
                          }}
                        >
                          <Pencil size={14} aria-hidden="true" />
                        </button>
                      </>
                    )}
                  </span>
                )}
              </Row>
              {(portError ?? portInfo) !== null && <p className={`status-small ${portError ? 'text-danger' : 'dim'}`}>{portError ?? portInfo}</p>}
              <Row icon={<Layers size={14} aria-hidden="true" />} label="Version">
                {version ? (
                  version
                ) : versionEditing ? (
                  <span className="inline-editor">
                    <input className="input version-input" aria-label="Version" placeholder="e.g. 1.20.4" value={versionInput} onChange={(e) => setVersionInput(e.target.value)} />
                    <button type="button" className="button small" onClick={() => void saveVersion()}>
                      Save
                    </button>
                  </span>
                ) : (
                  <span className="inline-editor">
                    -
                    <button
                      type="button"
                      className="button small"
                      onClick={() => {
                        setVersionInput('');
                        setVersionEditing(true);
                      }}
                    >
                      Set version
                    </button>
                  </span>
                )}
              </Row>
              <Row icon={<Server size={14} aria-hidden="true" />} label="Server Type">
                {platform ?? '-'}
              </Row>
            </div>
            {running && port !== null && !forwarding && (
              <p className="status-note">
                Friends can't connect yet — <Link to="/networking">set up Port Forwarding</Link>.
              </p>
            )}
            {booting && bootFor !== null && bootFor > BOOT_HINT_MS && <p className="status-note">{BOOT_HINT}</p>}
          </>
        )}
      </section>

      <div className="chart-row">
        <ChartCard
          title={`CPU${cpuSuffix(specs)}`}
          icon={<Cpu size={15} aria-hidden="true" />}
          value={live.latest ? `${live.latest.cpu_percent.toFixed(1)}%` : '-'}
        >
          {loading ? (
            <Skeleton lines={3} />
          ) : live.cpu.length >= 2 ? (
            <Sparkline label="CPU history" values={live.cpu} max={100} capacity={STATS_SAMPLES} unit="%" timestamps={stamps(live.cpu.length)} />
          ) : (
            <p className="chart-empty">{running ? 'Collecting samples…' : 'Start the server to see CPU history.'}</p>
          )}
        </ChartCard>
        <ChartCard
          title={`Memory${memorySuffix(specs)}`}
          icon={<MemoryStick size={15} aria-hidden="true" />}
          value={live.latest && ramMb !== null ? `${gib(live.latest.memory_mb)} / ${gib(ramMb)} GB` : '-'}
        >
          {loading ? (
            <Skeleton lines={3} />
          ) : live.memory.length >= 2 ? (
            <Sparkline
              label="Memory history"
              values={live.memory}
              max={ramMb}
              capacity={STATS_SAMPLES}
              unit=" MB"
              timestamps={stamps(live.memory.length)}
            />
          ) : (
            <p className="chart-empty">{running ? 'Collecting samples…' : 'Start the server to see memory history.'}</p>
          )}
        </ChartCard>
        <ChartCard title="Players" icon={<Users size={15} aria-hidden="true" />} value={players.length}>
          {loading ? (
            <Skeleton lines={3} />
          ) : players.length === 0 ? (
            <p className="chart-empty">{running ? 'No players online yet.' : "Server isn't running."}</p>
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
        </ChartCard>
      </div>

      <section className="panel quick-settings" aria-label="Quick Settings">
        <header className="panel-head">
          <h2 className="panel-title">Quick Settings</h2>
        </header>
        <div className="quick-grid">
          <label className="field">
            <span className="field-label">Difficulty</span>
            <select
              className="input"
              value={quick.difficulty}
              onChange={(e) => void saveQuick('difficulty', e.target.value, { difficulty: e.target.value })}
            >
              {DIFFICULTIES.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span className="field-label">Gamemode</span>
            <select className="input" value={quick.gamemode} onChange={(e) => void saveQuick('gamemode', e.target.value, { gamemode: e.target.value })}>
              {GAMEMODES.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          <label className="check">
            <input type="checkbox" checked={quick.pvp} onChange={(e) => void saveQuick('pvp', String(e.target.checked), { pvp: e.target.checked })} />
            PvP
          </label>
          <label className="check">
            <input
              type="checkbox"
              checked={quick.hardcore}
              onChange={(e) => void saveQuick('hardcore', String(e.target.checked), { hardcore: e.target.checked })}
            />
            Hardcore
          </label>
        </div>
        <p className={`quick-message ${message && message !== SAVED_MESSAGE ? 'text-danger' : 'dim'}`}>
          {message ?? 'Changes take effect the next time the server starts.'}
        </p>
      </section>
    </div>
  );
}
