// The selected server as the Modrinth browser sees it: its folder, platform and Minecraft version.
import { useEffect, useState } from 'react';
import { getSavedServerFolder, getServerInfo } from '../../../ipc';

export interface ServerFacts {
  loaded: boolean;
  folder: string | null;
  platform: string | null;
  version: string | null;
}

interface ServerInfo {
  platform: string;
  version: string | null;
}

export function useServerFacts(): ServerFacts {
  const [facts, setFacts] = useState<ServerFacts>({ loaded: false, folder: null, platform: null, version: null });
  useEffect(() => {
    let live = true;
    (async () => {
      let folder: string | null = null;
      try {
        folder = await getSavedServerFolder();
      } catch (e) {
        console.error('could not read the selected server', e);
      }
      let info: ServerInfo | null = null;
      if (folder) {
        try {
          info = await getServerInfo<ServerInfo>(folder);
        } catch {
          // Platform and version stay unknown.
        }
      }
      if (live) setFacts({ loaded: true, folder, platform: info?.platform ?? null, version: info?.version ?? null });
    })();
    return () => {
      live = false;
    };
  }, []);
  return facts;
}
