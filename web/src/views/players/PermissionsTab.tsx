// The Players page's Permissions tab: the LuckPerms web editor of the selected server, embedded
// while the server runs.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { getGameType, getLuckpermsInfo, sendServerCommand, type GameType, type LuckPermsInfo } from '../../ipc';
import { MinecraftOnlyNotice } from '../../ui/MinecraftOnly';
import { failureAs, logFailure } from '../../platform/log';
import { useStore } from '../../ui/store';
import { selectedServer, serverRunning } from '../../shell/state/stores';
import { NoServerPlaceholder } from '../../ui/NoServerPlaceholder';
import { BusyButton } from '../../ui/BusyButton';

/** The wait after "lp editor" before the editor's address is asked for again. */
export const EDITOR_START_WAIT_MS = 2000;

const detect = (folder: string): Promise<LuckPermsInfo | null> => getLuckpermsInfo(folder).catch(failureAs(null, 'detecting LuckPerms'));

function useWindowHeight(): number {
  const [height, setHeight] = useState(() => window.innerHeight);
  useEffect(() => {
    const onResize = () => setHeight(window.innerHeight);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return height;
}

function Editor({ folder, info, onInfo }: { folder: string; info: LuckPermsInfo; onInfo: (i: LuckPermsInfo | null) => void }) {
  const running = useStore(serverRunning);
  const height = useWindowHeight();
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (!running) {
    return (
      <section className="view-card">
        <p className="permissions-title">Start the server to use the LuckPerms permission editor.</p>
        <p className="dim permissions-text">
          LuckPerms' web editor requires a running server. Start the server and run /lp editor in the console.
        </p>
      </section>
    );
  }
  if (info.web_editor_url) {
    return (
      <section className="view-card permissions-frame-card">
        <iframe
          className="permissions-frame"
          src={info.web_editor_url}
          title="LuckPerms Editor"
          style={{ height: Math.max(0, height - 180) }}
        />
      </section>
    );
  }
  const start = async () => {
    setStarting(true);
    setError(null);
    try {
      await sendServerCommand(folder, 'lp editor');
      await new Promise((r) => setTimeout(r, EDITOR_START_WAIT_MS));
      onInfo(await getLuckpermsInfo(folder));
    } catch (e) {
      setError(String(e));
    }
    setStarting(false);
  };
  return (
    <section className="view-card">
      <p className="permissions-title">The LuckPerms web editor isn't active yet.</p>
      <BusyButton className="button primary" busy={starting} onClick={() => void start()}>
        {starting ? 'Starting Editor...' : 'Start Editor'}
      </BusyButton>
      {error !== null && (
        <p className="text-danger players-error" role="alert">
          {error}
        </p>
      )}
      <p className="dim permissions-text">This runs /lp editor on the server to start LuckPerms' built-in web interface.</p>
    </section>
  );
}

function Detected({ folder }: { folder: string }) {
  const navigate = useNavigate();
  const [game, setGame] = useState<GameType | null>(null);
  // undefined while the answer is pending.
  const [info, setInfo] = useState<LuckPermsInfo | null | undefined>(undefined);

  useEffect(() => {
    let live = true;
    setInfo(undefined);
    getGameType(folder).then((g) => live && setGame(g), logFailure('reading the game'));
    detect(folder).then((i) => live && setInfo(i));
    return () => {
      live = false;
    };
  }, [folder]);

  if (game === 'rust') return <MinecraftOnlyNotice feature="LuckPerms Permission Editor" />;
  if (info === undefined) return <p className="dim">Detecting LuckPerms...</p>;
  if (info === null || !info.installed) {
    return (
      <section className="view-card">
        <p className="permissions-title">No LuckPerms installation detected.</p>
        <p className="dim permissions-text">
          Install LuckPerms from the Marketplace to manage permissions, groups, and prefixes for your server.
        </p>
        <button type="button" className="button primary" onClick={() => navigate('/content')}>
          Open Content
        </button>
      </section>
    );
  }
  return <Editor folder={folder} info={info} onInfo={setInfo} />;
}

export function PermissionsTab() {
  const folder = useStore(selectedServer);
  if (!folder) return <NoServerPlaceholder />;
  return <Detected key={folder} folder={folder} />;
}
