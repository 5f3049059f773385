// The World & Files page's Live Map tab: the server's web map, when a map plugin serves one.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { getGameType, getLiveMapInfo, type LiveMapInfo } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { selectedServer } from '../../../shell/state/stores';
import { Card } from '../../../ui/Card';
import { MinecraftOnlyNotice } from '../../../ui/MinecraftOnly';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { useStore } from '../../../ui/store';
import './livemap.css';

export function LiveMapTab() {
  const folder = useStore(selectedServer) || null;
  return folder ? <LiveMap folder={folder} /> : <NoServerPlaceholder />;
}

function LiveMap({ folder }: { folder: string }) {
  const navigate = useNavigate();
  const [game, setGame] = useState<string | null>(null);
  const [map, setMap] = useState<LiveMapInfo | null | undefined>(undefined);

  useEffect(() => {
    let live = true;
    getGameType(folder).then((g) => live && setGame(g), logFailure('reading the game type'));
    getLiveMapInfo(folder).then(
      (m) => live && setMap(m),
      (e) => {
        logFailure('finding the live map')(e);
        if (live) setMap(null);
      },
    );
    return () => {
      live = false;
    };
  }, [folder]);

  if (game === 'rust') return <MinecraftOnlyNotice feature="Live Map" />;
  if (map === undefined) return <p className="dim">Loading...</p>;
  if (map === null) {
    return (
      <Card title="Live Map" label="Live Map">
        <p>No Dynmap or BlueMap installation found for this server.</p>
        <button type="button" className="button primary" onClick={() => navigate('/content')}>
          Install one from the Marketplace
        </button>
      </Card>
    );
  }
  return (
    <section className="view-card livemap-card" aria-label="Live Map">
      <iframe className="livemap-frame" src={map.url} title={`${map.plugin} live map`} />
    </section>
  );
}
