import { Check, ChevronDown, EllipsisVertical, Play, Plus, Square } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import {
  createSnapshot,
  isServerRunning,
  listSnapshots,
  restoreSnapshot,
  setSavedServerFolder,
  startServer,
  stopServer,
  type BackupEntry,
  type BackupResult,
} from '../../ipc';
import { failureAs, logFailure } from '../../platform/log';
import { announce } from '../../ui/announce';
import { BusyButton } from '../../ui/BusyButton';
import { Modal, useDialogDescription } from '../../ui/Modal';
import { Renamed } from '../../ui/Renamed';
import { useMenu } from '../../ui/useMenu';
import { trackStart } from '../polling/starts';
import { createStore, useStore } from '../../ui/store';
import {
  clearRequestedStop,
  markRequestedStop,
  runStateOf,
  selectedServer,
  serverBooting,
  serverDisplayName,
  serverRestarting,
  serverRunning,
  serverStopping,
} from '../state/stores';
import { PlatformIcon } from '../../ui/PlatformIcon';
import { portEditorWanted } from '../state/portEditor';
import { restartAndSay } from '../state/restart';
import { serverErrors, serversSeen, setServerError, useSaidAtTitleBar } from '../state/serverErrors';
import { ServerFailure } from './ServerFailure';
import { allServers } from '../state/serverSummaries';
import { serverOverviewStore } from './serverOverview';

export interface RunFlags {
  running: boolean;
  booting: boolean;
  stopping: boolean;
  restarting: boolean;
}

/** The status pill's text and look; the first condition that holds wins. */
export function statusPill(f: RunFlags): { text: string; look: 'busy' | 'online' | 'offline' } {
  if (f.restarting) return { text: 'RESTARTING', look: 'busy' };
  if (f.stopping) return { text: 'STOPPING', look: 'busy' };
  if (f.booting) return { text: 'BOOTING UP', look: 'busy' };
  if (f.running) return { text: 'ONLINE', look: 'online' };
  return { text: 'OFFLINE', look: 'offline' };
}

/** The power button's label: the busy flags are tested in another order than the pill's. */
export function powerLabel(f: RunFlags): string {
  if (f.stopping) return 'Stopping…';
  if (f.booting) return 'Starting…';
  if (f.restarting) return 'Restarting…';
  if (f.running) return 'Stop';
  return 'Start';
}

/** What the last snapshot taken from the title bar made, for its server, until it fades. */
const snapshotNote = createStore<{ folder: string; text: string } | null>(null);
const SNAPSHOT_NOTE_MS = 10000;

function noteSnapshot(folder: string, made: BackupResult): void {
  const warnings = [made.left_out_warning, made.secondary_copy_warning, made.cloud_upload_warning].filter((w) => !!w);
  const note = { folder, text: [`Snapshot taken: ${made.filename}.`, ...warnings].join(' ') };
  snapshotNote.set(note);
  announce(note.text);
  setTimeout(() => {
    if (snapshotNote.get() === note) snapshotNote.set(null);
  }, SNAPSHOT_NOTE_MS);
}

/**
 * The selected server's failure, whole and wrapped, in a line of its own over the content area (so
 * that at no window size is it cut short or laid over a control, and the sidebar keeps its room); a
 * port failure offers the server's port editor. The title bar's own failures show here in every
 * view; on All Servers a card's failure shows on the card alone. It goes when its cause is seen
 * gone (see `serversSeen`, which this line, always mounted, feeds with every new list of the
 * servers), or when the user dismisses it.
 */
export function ServerErrorLine() {
  const folder = useStore(selectedServer) || null;
  const text = useStore(serverErrors).get(folder ?? '');
  const atTitleBar = useSaidAtTitleBar(folder);
  const navigate = useNavigate();
  const { pathname } = useLocation();
  useEffect(() => {
    let was = allServers.get();
    return allServers.subscribe((now) => {
      serversSeen(was, now);
      was = now;
    });
  }, []);
  if (!folder || text === undefined || (pathname === '/all-servers' && !atTitleBar)) return null;
  // A region of its own, as the notices are: a screen reader's user finds it among the page's parts.
  return (
    <section className="titlebar-error-region" aria-label="Server problem">
      <ServerFailure
        className="titlebar-error"
        folder={folder}
        text={text}
        onChangePort={() => {
          portEditorWanted.set(folder);
          navigate('/server?tab=overview');
        }}
        power={() => document.querySelector<HTMLElement>('.power-button')}
      />
    </section>
  );
}

/** What the last snapshot taken for the selected server made, in a line of its own below the title bar. */
export function SnapshotNoteLine() {
  const folder = useStore(selectedServer) || null;
  const note = useStore(snapshotNote);
  if (!folder || note?.folder !== folder) return null;
  return <p className="titlebar-error titlebar-note">{note.text}</p>;
}

/** What restoring the last snapshot does: the dialog's description. */
function RestoreQuestion({ children }: { children: React.ReactNode }) {
  return (
    <p className="dialog-text warning-text" id={useDialogDescription()}>
      {children}
    </p>
  );
}

/** The selected server's switcher, status, power button and actions. */
export function ServerControls() {
  const folder = useStore(selectedServer) || null;
  const overview = useStore(serverOverviewStore);
  const flags: RunFlags = {
    running: useStore(serverRunning),
    booting: useStore(serverBooting),
    stopping: useStore(serverStopping),
    restarting: useStore(serverRestarting),
  };
  const summary = overview.find((s) => s.folder === folder);
  // The flags are another server's until they are set for the one chosen (the loop's next answer):
  // meanwhile its summary tells its state, and without one nothing is said of it.
  const stateOf = useStore(runStateOf);
  const known: RunFlags | null =
    stateOf === folder ? flags : summary ? { running: summary.running, booting: false, stopping: false, restarting: false } : null;
  const shown = known ?? { running: false, booting: false, stopping: false, restarting: false };
  const busy = shown.booting || shown.stopping || shown.restarting;
  const switcher = useMenu({ onOpen: () => actions.close() });
  const actions = useMenu({ onOpen: () => switcher.close() });
  const [confirmRestore, setConfirmRestore] = useState(false);
  const [snapshot, setSnapshot] = useState<BackupEntry | null>(null);
  const navigate = useNavigate();

  // The last snapshot follows the selection; a late answer for another server is dropped.
  useEffect(() => {
    setSnapshot(null);
    if (!folder) return;
    let live = true;
    void listSnapshots(folder)
      .then((list) => list[0] ?? null, failureAs(null, 'listing the snapshots'))
      .then((latest) => live && setSnapshot(latest));
    return () => {
      live = false;
    };
  }, [folder]);

  if (!folder && overview.length === 0) return null;

  const power = async () => {
    if (!folder) return;
    const setError = (text: string | null) => setServerError(folder, text, true);
    setError(null);
    // A state not known yet is asked of the core first.
    const stopping = known ? known.running : await isServerRunning(folder).catch(failureAs(false, 'the running check'));
    // From here on the flags are this server's.
    serverRunning.set(stopping);
    runStateOf.set(folder);
    try {
      if (stopping) {
        serverBooting.set(false);
        serverStopping.set(true);
        markRequestedStop(folder);
        await stopServer(folder);
      } else {
        serverBooting.set(true);
        await trackStart(folder, startServer(folder));
        serverRunning.set(true);
      }
    } catch (e) {
      // A stop that did not happen must not hide a later crash of this server.
      if (stopping) clearRequestedStop(folder);
      serverBooting.set(false);
      serverStopping.set(false);
      setError(String(e));
    }
  };

  const choose = async (target: string) => {
    switcher.close(true);
    if (target === folder) return;
    try {
      await setSavedServerFolder(target);
    } catch (e) {
      // The selection stays as it was.
      logFailure('selecting the server')(e);
      return;
    }
    selectedServer.set(target);
  };

  const goTo = (to: string) => {
    switcher.close(true);
    navigate(to);
  };

  const restart = () => {
    actions.close(true);
    if (folder) restartAndSay(folder).catch((e) => setServerError(folder, String(e), true));
  };

  const takeSnapshot = async () => {
    actions.close(true);
    if (!folder) return;
    snapshotNote.set(null);
    try {
      const made = await createSnapshot(folder);
      noteSnapshot(folder, made);
      setSnapshot((await listSnapshots(folder))[0] ?? null);
    } catch (e) {
      setServerError(folder, String(e), true);
    }
  };

  const restore = async () => {
    setConfirmRestore(false);
    if (!folder || !snapshot) return;
    try {
      await restoreSnapshot(folder, snapshot.filename);
    } catch (e) {
      setServerError(folder, String(e), true);
    }
  };

  const pill = statusPill(shown);
  const shownName = folder ? serverDisplayName(folder) : 'No server';
  return (
    <div className="server-controls">
      <div className="switcher">
        <Renamed name={`${shownName} ${folder && known ? pill.text : ''}`} also={switcher.buttonProps.ref}>
          <button {...switcher.buttonProps} type="button" className="switcher-button">
            <span className="switcher-name" title={folder ? shownName : undefined}>
              {shownName}
            </span>
            {folder && known && <span className={`status-pill ${pill.look}`}>{pill.text}</span>}
            <ChevronDown size={14} aria-hidden="true" className="switcher-chevron" />
          </button>
        </Renamed>
        {switcher.open && (
          <div {...switcher.menuProps} className="menu titlebar-menu switcher-menu" aria-label="Servers">
            {overview.map((s) => (
              <button
                key={s.folder}
                type="button"
                role="menuitem"
                aria-current={s.folder === folder ? 'true' : undefined}
                className="menu-item switcher-item"
                onClick={() => void choose(s.folder)}
              >
                <PlatformIcon platform={s.platform} />
                <span className="switcher-item-name" title={s.name}>
                  {s.name}
                </span>
                {s.running && <span className="switcher-running">Running</span>}
                <span className="switcher-check">{s.folder === folder && <Check size={14} aria-label="Selected" />}</span>
              </button>
            ))}
            {overview.length > 0 && <div className="menu-separator" role="separator" />}
            <button type="button" role="menuitem" className="menu-item switcher-item" onClick={() => goTo('/wizard')}>
              <Plus size={16} aria-hidden="true" />
              <span className="switcher-item-name"> New server</span>
            </button>
            <button type="button" role="menuitem" className="menu-item switcher-item dim" onClick={() => goTo('/all-servers')}>
              All servers →
            </button>
          </div>
        )}
      </div>
      {folder && (
        <>
          <Renamed name={powerLabel(shown)} busy={busy}>
            <BusyButton className={`power-button ${shown.running ? 'stop' : 'start'}`} busy={busy} onClick={() => void power()}>
              {shown.running ? (
                <Square size={12} aria-hidden="true" fill="currentColor" />
              ) : (
                <Play size={12} aria-hidden="true" fill="currentColor" />
              )}
              {powerLabel(shown)}
            </BusyButton>
          </Renamed>
          <div className="server-actions">
            <button {...actions.buttonProps} type="button" className="titlebar-icon-button" aria-label="More server actions">
              <EllipsisVertical size={16} aria-hidden="true" />
            </button>
            {actions.open && (
              <div {...actions.menuProps} className="menu titlebar-menu actions-menu" aria-label="Server actions">
                <BusyButton role="menuitem" className="menu-item" busy={busy} disabled={!shown.running} onClick={restart}>
                  Restart
                </BusyButton>
                <button type="button" role="menuitem" className="menu-item" onClick={() => void takeSnapshot()}>
                  Take snapshot
                </button>
                <button
                  type="button"
                  role="menuitem"
                  className="menu-item"
                  disabled={!snapshot || shown.running}
                  onClick={() => {
                    actions.close(true);
                    setConfirmRestore(true);
                  }}
                >
                  Restore last snapshot
                </button>
              </div>
            )}
          </div>
        </>
      )}
      <Modal open={confirmRestore} title="Restore last snapshot?" onClose={() => setConfirmRestore(false)}>
        <RestoreQuestion>
          This overwrites the current world with your last snapshot
          {snapshot ? ` from ${new Date(snapshot.created_unix * 1000).toLocaleString()}` : ''}. This cannot be undone.
        </RestoreQuestion>
        <div className="dialog-actions">
          <button type="button" className="button" onClick={() => setConfirmRestore(false)}>
            Cancel
          </button>
          <button type="button" className="button danger" onClick={() => void restore()}>
            Restore
          </button>
        </div>
      </Modal>
    </div>
  );
}
