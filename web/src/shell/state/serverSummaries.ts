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
import { failureAs } from '../../platform/log';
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

const failed = <T>(fallback: T, what: string, folder: string) => failureAs(fallback, `${what} of ${folder}`);

async function addresses(folder: string): Promise<Pick<ServerSummary, 'ipAddress' | 'domainAddress'>> {
  const props = await getServerProperties(folder).catch(failed([], 'reading the properties', folder));
  const port = props.find((p) => p.key === 'server-port')?.value;
  if (port === undefined) return { ipAddress: null, domainAddress: null };
  const [domain, ip] = await Promise.all([
    getCustomDomain(folder).catch(failed(null, 'reading the custom domain', folder)),
    getPublicIp().catch(failureAs(null, 'looking up the public IP')),
  ]);
  const at = (host: string | null) => (host ? `${host}:${port}` : null);
  return { ipAddress: at(ip), domainAddress: at(domain) };
}

async function summarise(folder: string): Promise<ServerSummary> {
  const [info, running, ram, addr] = await Promise.all([
    getServerInfo(folder).catch(failed(null, 'reading the server info', folder)),
    isServerRunning(folder).catch(failed(false, 'the running check', folder)),
    getServerRamMb(folder).catch(failed(0, 'reading the memory limit', folder)),
    addresses(folder),
  ]);
  const summary: ServerSummary = {
    folder,
    name: serverDisplayName(folder),
    platform: info?.platform ?? 'unknown',
    version: info?.version ?? null,
    running,
    cpuPercent: 0,
    memoryMb: 0,
    ramLimitMb: ram,
    players: 0,
    maxPlayers: 0,
    ...addr,
  };
  if (summary.running) {
    const [stats, ping] = await Promise.all([
      getServerStats(folder).catch(failed(null, 'reading the statistics', folder)),
      getServerPing(folder).catch(failed(null, 'the ping', folder)),
    ]);
    summary.cpuPercent = stats?.cpu_percent ?? 0;
    summary.memoryMb = stats?.memory_mb ?? 0;
    summary.players = ping?.players ?? 0;
    summary.maxPlayers = ping?.max_players ?? 0;
  }
  return summary;
}

/**
 * The summaries of the known servers whose game is the active one. Never fails: an unreadable
 * list counts as empty, a server whose game cannot be read is left out, and every other figure
 * that cannot be read takes its default ("unknown", not running, 0, no address).
 */
export async function loadServerSummaries(): Promise<ServerSummary[]> {
  const known = await getKnownServers().catch(failureAs([], 'reading the known servers'));
  const games = await Promise.all(known.map((f) => getGameType(f).catch(failed(null, 'reading the game', f))));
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
