// The All Servers list: one page-wide list of the known servers of the active game, refreshed at
// once and every 3 seconds while a view that shows it is mounted.
import { useEffect, useState } from 'react';
import { getGameType, getKnownServers, getServerInfo } from '../../ipc';
import { createStore } from '../../shell/store';
import { activeGame, serverDisplayName } from '../../shell/stores';

export const REFRESH_MS = 3000;

export interface ServerSummary {
  folder: string;
  /** The last component of the folder path. */
  name: string;
  /** As detected; "unknown" when detection could not be asked. */
  platform: string;
  version: string | null;
}

interface ServerInfo {
  platform: string;
  version: string | null;
}

/** In the order of the known servers. Replaced whole on every refresh. */
export const allServers = createStore<readonly ServerSummary[]>([]);

async function summarise(folder: string): Promise<ServerSummary> {
  const info = await getServerInfo<ServerInfo>(folder).catch(() => null);
  return {
    folder,
    name: serverDisplayName(folder),
    platform: typeof info?.platform === 'string' ? info.platform : 'unknown',
    version: typeof info?.version === 'string' ? info.version : null,
  };
}

/**
 * The summaries of the known servers whose game is the active one. Never fails: an unreadable
 * list counts as empty, a server whose game cannot be read is left out, and a server whose
 * details cannot be read shows as "unknown".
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

/**
 * Keeps the list fresh while the calling view is mounted: at once, every 3 seconds, and when the
 * active game changes. Answers whether the list has been read since the view mounted.
 */
export function useAllServersRefresh(): boolean {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    let live = true;
    const run = () => {
      void refreshAllServers().then(() => {
        if (live) setLoaded(true);
      });
    };
    run();
    const timer = setInterval(run, REFRESH_MS);
    const stop = activeGame.subscribe(run);
    return () => {
      live = false;
      clearInterval(timer);
      stop();
    };
  }, []);
  return loaded;
}
