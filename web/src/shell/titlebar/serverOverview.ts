// The overview of the known servers of the active game: what the title bar's switcher offers and
// the All Servers view shows. Refreshed every 3 seconds while a view that shows it is mounted.
import { useEffect } from 'react';
import {
  getCustomDomain,
  getGameType,
  getKnownServers,
  getPublicIp,
  getServerInfo,
  getServerPing,
  getServerProperties,
  getServerRamMb,
  getServerStats,
  isServerRunning,
} from '../../ipc';
import { createStore } from '../store';
import { activeGame, serverDisplayName } from '../stores';

export const OVERVIEW_REFRESH_MS = 3000;

export interface ServerOverview {
  folder: string;
  name: string;
  platform: string;
  version: string | null;
  running: boolean;
  cpuPercent: number;
  memoryMb: number;
  ramLimitMb: number;
  players: number;
  maxPlayers: number;
  /** Host, colon and port, or null. */
  ipAddress: string | null;
  domainAddress: string | null;
}

/** One entry per known server of the active game, in the known order; replaced whole. */
export const serverOverviewStore = createStore<readonly ServerOverview[]>([]);

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const field = (v: unknown, key: string): unknown =>
  v !== null && typeof v === 'object' ? (v as Record<string, unknown>)[key] : undefined;

async function addresses(folder: string): Promise<{ ipAddress: string | null; domainAddress: string | null }> {
  const none = { ipAddress: null, domainAddress: null };
  const props = await getServerProperties<unknown>(folder).catch(() => null);
  const entry = Array.isArray(props) ? props.find((p) => field(p, 'key') === 'server-port') : undefined;
  const port = text(field(entry, 'value'));
  if (port === null) return none;
  const [domain, ip] = await Promise.all([
    getCustomDomain<unknown>(folder).catch(() => null),
    getPublicIp<unknown>().catch(() => null),
  ]);
  const host = (h: unknown) => (text(h) ? `${h}:${port}` : null);
  return { ipAddress: host(ip), domainAddress: host(domain) };
}

async function overviewOf(folder: string): Promise<ServerOverview> {
  const [info, running, ram, addr] = await Promise.all([
    getServerInfo<unknown>(folder).catch(() => null),
    isServerRunning<unknown>(folder).catch(() => false),
    getServerRamMb<unknown>(folder).catch(() => 0),
    addresses(folder),
  ]);
  const entry: ServerOverview = {
    folder,
    name: serverDisplayName(folder),
    platform: info === null ? 'unknown' : (text(field(info, 'platform')) ?? 'unknown'),
    version: text(field(info, 'version')),
    running: running === true,
    cpuPercent: 0,
    memoryMb: 0,
    ramLimitMb: num(ram),
    players: 0,
    maxPlayers: 0,
    ...addr,
  };
  if (entry.running) {
    const [stats, ping] = await Promise.all([
      getServerStats<unknown>(folder).catch(() => null),
      getServerPing<unknown>(folder).catch(() => null),
    ]);
    entry.cpuPercent = num(field(stats, 'cpu_percent'));
    entry.memoryMb = num(field(stats, 'memory_mb'));
    entry.players = num(field(ping, 'players'));
    entry.maxPlayers = num(field(ping, 'max_players'));
  }
  return entry;
}

/** Reads the overview again and replaces the list; never fails (every failing query has a default). */
export async function refreshServerOverview(): Promise<void> {
  const answer = await getKnownServers<unknown>().catch(() => []);
  const known = Array.isArray(answer) ? answer.filter((f): f is string => typeof f === 'string') : [];
  const games = await Promise.all(known.map((f) => getGameType<unknown>(f).catch(() => null)));
  const game = activeGame.get();
  const kept = known.filter((_, i) => game !== null && games[i] === game);
  serverOverviewStore.set(await Promise.all(kept.map(overviewOf)));
}

/** Refreshes the overview at once and every 3 seconds while the calling component is mounted. */
export function useServerOverviewRefresh(): void {
  useEffect(() => {
    void refreshServerOverview();
    const timer = setInterval(() => void refreshServerOverview(), OVERVIEW_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
}
