// What the AI Generator knows of the server selected when the tab opened: its folder (undefined
// while it is read, null when there is none), its platform and its game.
import { useEffect, useState } from 'react';
import { getGameType, getSavedServerFolder, getServerInfo, type ServerInfo } from '../../../ipc';
import { logFailure } from '../../../platform/log';

export function useGeneratorContext() {
  const [folder, setFolder] = useState<string | null | undefined>(undefined);
  const [info, setInfo] = useState<ServerInfo | null>(null);
  const [game, setGame] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getSavedServerFolder().then(
      (f) => {
        if (!live) return;
        setFolder(f);
        if (!f) return;
        getServerInfo(f).then((i) => live && setInfo(i), logFailure('detecting the server platform'));
        getGameType(f).then((g) => live && setGame(g), logFailure('reading the game type'));
      },
      (e: unknown) => {
        logFailure('reading the selected server')(e);
        if (live) setFolder(null);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  return { folder, info, game };
}
