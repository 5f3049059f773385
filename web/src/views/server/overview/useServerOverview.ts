// What the Overview tab shows of the selected folder: its server info, memory limit, port, quick
// settings and port forwarding switch, and whether a newly selected server is still loading.
import { useEffect, useState } from 'react';
import { getServerInfo, getServerProperties, getServerRamMb, getUpnpSettings, type PropertyEntry, type ServerInfo } from '../../../ipc';
import { effectiveProperty } from '../../../ui/serverProperties';
import { failureAs, logFailure } from '../../../platform/log';
import { propertyValue } from '../properties';

/** The shortest time the skeletons of a newly selected server stay. */
export const LOADING_MIN_MS = 1200;

export interface QuickSettings {
  difficulty: string;
  gamemode: string;
  pvp: boolean;
  hardcore: boolean;
}

/** The quick settings of a server.properties that holds none of them: the game's defaults. */
export const QUICK_DEFAULTS: QuickSettings = quickSettings([]);

/** The quick settings as the game reads them from the file's entries. */
function quickSettings(entries: readonly PropertyEntry[]): QuickSettings {
  return {
    difficulty: effectiveProperty(entries, 'difficulty'),
    gamemode: effectiveProperty(entries, 'gamemode'),
    pvp: effectiveProperty(entries, 'pvp') === 'true',
    hardcore: effectiveProperty(entries, 'hardcore') === 'true',
  };
}

// The last folder the Overview loaded, for the whole page load: coming back to the same server
// shows its cards at once, another server shows skeletons first.
let lastLoadedFolder: string | null = null;

/** For tests: forgets the last folder loaded, as a new page load would. */
export function resetOverviewMemory(): void {
  lastLoadedFolder = null;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export interface ServerOverview {
  info: ServerInfo | null;
  setInfo: (info: ServerInfo | null) => void;
  ramMb: number | null;
  /** The `server-port` of server.properties, as written there. */
  port: string | null;
  setPort: (port: string | null) => void;
  quick: QuickSettings;
  setQuick: (update: (q: QuickSettings) => QuickSettings) => void;
  /** Whether port forwarding is on. */
  forwarding: boolean;
  /** A newly selected server's values are still being read. */
  loading: boolean;
}

export function useServerOverview(folder: string | null): ServerOverview {
  const [info, setInfo] = useState<ServerInfo | null>(null);
  const [ramMb, setRamMb] = useState<number | null>(null);
  const [port, setPort] = useState<string | null>(null);
  const [quick, setQuick] = useState<QuickSettings>(QUICK_DEFAULTS);
  const [forwarding, setForwarding] = useState(false);
  const [loading, setLoading] = useState(() => folder !== null && folder !== lastLoadedFolder);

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
      getServerInfo(folder)
        .catch(failureAs(null, 'reading the server info'))
        .then((v) => current && setInfo(v)),
      getServerRamMb(folder).then((v) => current && setRamMb(v), logFailure('reading the memory limit')),
      getServerProperties(folder).then(
        (entries) => {
          if (!current) return;
          setPort(propertyValue(entries, 'server-port') ?? null);
          setQuick(quickSettings(entries));
        },
        (e) => {
          logFailure('reading server.properties')(e);
          if (current) setPort(null);
        },
      ),
      fresh ? sleep(LOADING_MIN_MS) : Promise.resolve(),
    ]).then(() => {
      if (!current) return;
      lastLoadedFolder = folder;
      setLoading(false);
    });
    void getUpnpSettings(folder)
      .then((v) => v.enabled, failureAs(false, 'reading the port forwarding settings'))
      .then((v) => current && setForwarding(v));
    return () => {
      current = false;
    };
  }, [folder]);

  return { info, setInfo, ramMb, port, setPort, quick, setQuick, forwarding, loading };
}
