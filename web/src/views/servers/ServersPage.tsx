import { Cpu, MemoryStick, Plus } from 'lucide-react';
import { useEffect, useLayoutEffect, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { logFailure } from '../../platform/log';
import { portEditorWanted } from '../../shell/state/portEditor';
import { PageHeader } from '../../ui/PageHeader';
import { announce } from '../../ui/announce';
import { focusDropped } from '../../ui/BusyButton';
import { useStore } from '../../ui/store';
import { forgetServer, selectServer } from './actions';
import { globalPerformance, type GlobalPerformance } from './liveFigures';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { AddServerDialog } from './AddServerDialogs';
import { CloneDialog } from './CloneDialog';
import { ServerCard } from './ServerCard';
import { allServers, refreshAllServers, useAllServersRefresh, type ServerSummary } from './serverList';
import './servers.css';

/** CPU and RAM over the running servers, dimmed while none runs. */
function GlobalPerformanceTiles({ figures }: { figures: GlobalPerformance }) {
  const dim = figures.running === 0 ? ' dimmed' : '';
  return (
    <section className="global-performance" aria-label="Global Performance">
      <h2 className="global-heading">Global Performance</h2>
      <div className="global-tiles">
        <div className={`tile big${dim}`} aria-label="CPU">
          <span className="tile-label">
            <Cpu size={14} aria-hidden="true" /> CPU
          </span>
          <span className="tile-value">{figures.cpuPercent}%</span>
        </div>
        <div className={`tile big${dim}`} aria-label="RAM">
          <span className="tile-label">
            <MemoryStick size={14} aria-hidden="true" /> RAM
          </span>
          <span className="tile-value">
            {figures.memoryMb}/{figures.ramLimitMb} <span className="tile-unit">MB</span>
          </span>
        </div>
      </div>
    </section>
  );
}

/** The card of a server being forgotten and its place, whose focus goes to the card in its place. */
let forgotten: { folder: string; at: number } | null = null;

/** The Servers view: every known server of the active game. */
export function ServersPage() {
  const navigate = useNavigate();
  const loaded = useAllServersRefresh();
  const servers = useStore(allServers);
  const [forgetting, setForgetting] = useState<ServerSummary | null>(null);
  const [openError, setOpenError] = useState<{ folder: string; message: string } | null>(null);

  const location = useLocation();
  const [adding, setAdding] = useState(false);
  const [cloning, setCloning] = useState<ServerSummary | null>(null);
  const newServer = () => setAdding(true);
  // A view that sends the user here to add a server asks for the dialog with `addServer`.
  const askedToAdd = (location.state as { addServer?: boolean } | null)?.addServer === true;
  useEffect(() => {
    if (!askedToAdd) return;
    setAdding(true);
    navigate(location.pathname, { replace: true, state: null });
  }, [askedToAdd, navigate, location.pathname]);

  // `editPort`: on the server's Overview with its port editor open (a port failure's offer).
  const dashboard = async (folder: string, editPort = false) => {
    setOpenError(null);
    try {
      await selectServer(folder);
    } catch (e) {
      setOpenError({ folder, message: String(e) });
      // Shown under the card, and said: nothing else changes where the user pressed.
      announce(`Couldn't open ${allServers.get().find((s) => s.folder === folder)?.name ?? folder}: ${String(e)}`);
      return;
    }
    if (!editPort) return navigate('/server');
    portEditorWanted.set(folder);
    navigate('/server?tab=overview');
  };

  // A forgotten server's card goes once the list is read again, after its dialog has given the focus
  // back to the card's menu button: the focus then goes to the card in its place (the next one, else
  // the last), else to New Server. Forgetting the selected server clears the selection, which
  // rebuilds this view: what was forgotten is kept outside it.
  useLayoutEffect(() => {
    const gone = forgotten;
    if (!gone || servers.some((s) => s.folder === gone.folder)) return;
    forgotten = null;
    if (!focusDropped()) return;
    const menus = Array.from(document.querySelectorAll<HTMLElement>('.server-grid .server-card-more > button'));
    (
      menus[Math.min(gone.at, menus.length - 1)] ?? document.querySelector<HTMLElement>('.servers-view .button.primary, .new-server-card')
    )?.focus();
  }, [servers]);

  const forget = async () => {
    if (!forgetting) return;
    const at = servers.findIndex((s) => s.folder === forgetting.folder);
    forgotten = { folder: forgetting.folder, at };
    try {
      await forgetServer(forgetting.folder);
    } catch (e) {
      forgotten = null;
      throw e;
    }
    setForgetting(null);
    await refreshAllServers().catch(logFailure('reading the servers'));
    announce(`${forgetting.name} was forgotten. Its folder stays on disk.`);
  };

  return (
    <section className="view servers-view">
      <PageHeader title="Servers" />
      {loaded && servers.length === 0 && (
        <div className="servers-empty">
          <p>No servers are here! Want to create one?</p>
          <button type="button" className="button primary" onClick={newServer}>
            <Plus size={16} aria-hidden="true" />
            New Server
          </button>
        </div>
      )}
      {servers.length > 0 && <GlobalPerformanceTiles figures={globalPerformance(servers)} />}
      {servers.length > 0 && (
        <div className="server-grid">
          {servers.map((s) => (
            <div key={s.folder} className="server-grid-cell">
              <ServerCard
                server={s}
                onDashboard={() => void dashboard(s.folder)}
                onForget={() => setForgetting(s)}
                onClone={() => setCloning(s)}
                onChangePort={() => void dashboard(s.folder, true)}
              />
              {openError?.folder === s.folder && <p className="text-danger server-card-error">{openError.message}</p>}
            </div>
          ))}
          <button type="button" className="server-card new-server-card" onClick={newServer}>
            <Plus size={22} aria-hidden="true" />
            New Server
          </button>
        </div>
      )}
      <AddServerDialog open={adding} onClose={() => setAdding(false)} />
      {cloning && <CloneDialog server={cloning} onClose={() => setCloning(null)} />}
      <ConfirmDialog
        open={forgetting !== null}
        title="Forget Server"
        confirmLabel="Forget Server"
        danger
        onConfirm={forget}
        onClose={() => setForgetting(null)}
      >
        <p>Unlink {forgetting?.name} from Kettleway? This won't delete any files. The server folder stays on disk exactly as it is.</p>
        <p className="dim">To add it again later, use "Add a server I already have" under New Server.</p>
      </ConfirmDialog>
    </section>
  );
}
