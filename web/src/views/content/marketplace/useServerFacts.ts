// The selected server as the Modrinth browser sees it: its folder, platform and Minecraft version.
import { useEffect, useState } from 'react';
import { getSavedServerFolder, getServerInfo } from '../../../ipc';
import { failureAs } from '../../../platform/log';

export interface ServerFacts {
  loaded: boolean;
  folder: string | null;
  platform: string | null;
  version: string | null;
}

export function useServerFacts(): ServerFacts {
  const [facts, setFacts] = useState<ServerFacts>({ loaded: false, folder: null, platform: null, version: null });
  useEffect(() => {
    let live = true;
    (async () => {
      const folder = await getSavedServerFolder().catch(failureAs(null, 'reading the selected server'));
      // Without an answer the platform and version stay unknown.
      const info = folder ? await getServerInfo(folder).catch(failureAs(null, 'reading the server information')) : null;
      if (live) setFacts({ loaded: true, folder, platform: info?.platform ?? null, version: info?.version ?? null });
    })();
    return () => {
      live = false;
    };
  }, []);
  return facts;
}
