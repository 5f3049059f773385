// The summaries of the known servers of the active game: one page-wide list that the title bar's
// switcher offers and the All Servers view shows.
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
import { createStore } from '../../ui/store';
import { activeGame, serverDisplayName } from './stores';

/** How often a mounted view that shows the list reads it again. */
export const SUMMARY_REFRESH_MS = 3000;

export interface ServerSummary {
  folder: string;
  /** The last component of the folder path. */
  name: string;
  /** As detected; "unknown" when detection could not be asked. */
  platform: string;
  version: string | null;
  running: boolean;
  /** Live figures, 0 while the server is stopped or when they cannot be read. */
  cpuPercent: number;
  memoryMb: number;
  ramLimitMb: number;
  players: number;
  maxPlayers: number;
  /** Public IP, ":" and the game port; null without either. */
  ipAddress: string | null;
  /** Custom domain, ":" and the game port; null without either. */
  domainAddress: string | null;
}

/** In the order of the known servers. Replaced whole on every refresh. */
export const allServers = createStore<readonly ServerSummary[]>([]);

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const field = (v: unknown, key: string): unknown => (v !== null && typeof v === 'object' ? (v as Record<string, unknown>)[key] : undefined);

async function addresses(folder: string): Promise<Pick<ServerSummary, 'ipAddress' | 'domainAddress'>> {
  const props = await getServerProperties<unknown>(folder).catch(() => null);
  const entry = Array.isArray(props) ? props.find((p) => field(p, 'key') === 'server-port') : undefined;
  const port = text(field(entry, 'value'));
  if (port === null) return { ipAddress: null, domainAddress: null };
  const [domain, ip] = await Promise.all([getCustomDomain<unknown>(folder).catch(() => null), getPublicIp<unknown>().catch(() => null)]);
  const at = (host: unknown) => (text(host) ? `${host}:${port}` : null);
  return { ipAddress: at(ip), domainAddress: at(domain) };
}

async function summarise(folder: string): Promise<ServerSummary> {
  const [info, running, ram, addr] = await Promise.all([
    getServerInfo<unknown>(folder).catch(() => null),
    isServerRunning<unknown>(folder).catch(() => false),
    getServerRamMb<unknown>(folder).catch(() => 0),
    addresses(folder),
  ]);
  const summary: ServerSummary = {
    folder,
    name: serverDisplayName(folder),
    platform: text(field(info, 'platform')) ?? 'unknown',
    version: text(field(info, 'version')),
    running: running === true,
    cpuPercent: 0,
    memoryMb: 0,
    ramLimitMb: num(ram),
    players: 0,
    maxPlayers: 0,
    ...addr,
  };
  if (summary.running) {
    const [stats, ping] = await Promise.all([
      getServerStats<unknown>(folder).catch(() => null),
      getServerPing<unknown>(folder).catch(() => null),
    ]);
    summary.cpuPercent = num(field(stats, 'cpu_percent'));
    summary.memoryMb = num(field(stats, 'memory_mb'));
    summary.players = num(field(ping, 'players'));
    summary.maxPlayers = num(field(ping, 'max_players'));
  }
  return summary;
}

/**
 * The summaries of the known servers whose game is the active one. Never fails: an unreadable
 * list counts as empty, a server whose game cannot be read is left out, and every other figure
 * that cannot be read takes its default ("unknown", not running, 0, no address).
 */
export async function loadServerSummaries(): Promise<ServerSummary[]> {
  const answer = await getKnownServers<unknown>().catch(() => []);
  const known = Array.isArray(answer) ? answer.filter((f): f is string => typeof f === 'string') : [];
  const games = await Promise.all(known.map((f) => getGameType<unknown>(f).catch(() => null)));
  const game = activeGame.get();
  const shown = known.filter((_, i) => game !== null && games[i] === game);
  return Promise.all(shown.map(summarise));
}

let started = 0;
let applied = 0;

/**
 * Reads the list again and replaces it. Refreshes may overlap; an answer older than the one
 * already shown is dropped, so a server forgotten a moment ago does not come back from a refresh
 * that was under way before.
 */
export async function refreshAllServers(): Promise<void> {
  const ticket = ++started;
  const list = await loadServerSummaries();
  if (ticket < applied) return;
  applied = ticket;
  allServers.set(list);
}
