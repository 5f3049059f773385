import { useContext, useEffect, useId, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { useStore } from '../../ui/store';
import { useAction } from '../../ui/useAction';
import { selectedServer, serverDisplayName, serverRunning } from '../../shell/state/stores';
import { deleteCurrentServer, forgetCurrentServer, renameCurrentServer } from '../servers/public';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { RENAMED_MS, renameBegins, renameEnded, resumeAfterRename, SettingsResumeContext } from './resume';
import { FarlinkSection } from './FarlinkSection';
import { RecipeSection, TemplateSection } from './TemplateSections';
import { BusyButton } from '../../ui/BusyButton';
import { focusNewHeading } from '../../ui/useDialog';
import { announce } from '../../ui/announce';

const DELETE_WORD = 'Delete';

function RenameSection({ folder }: { folder: string }) {
  const running = useStore(serverRunning);
  const resume = useContext(SettingsResumeContext);
  const [name, setName] = useState(() => serverDisplayName(folder));
  const [renamedUntil, setRenamedUntil] = useState(() => resume?.renamedUntil ?? 0);

  useEffect(() => {
    if (renamedUntil === 0) return;
    const timer = setTimeout(() => setRenamedUntil(0), Math.max(0, renamedUntil - Date.now()));
    return () => clearTimeout(timer);
  }, [renamedUntil]);

  // Rename pressed with the name the folder has: nothing to do, and said so.
  const [unchanged, setUnchanged] = useState<string | null>(null);
  const { busy, error, run } = useAction(async () => {
    setRenamedUntil(0);
    const current = serverDisplayName(folder);
    if (name.trim() === current) {
      const note = `The folder is already named ${current}.`;
      setUnchanged(note);
      announce(note);
      return;
    }
    // The change of server rebuilds this view; leave word for the rebuilt one first.
    renameBegins(folder);
    try {
      await renameCurrentServer(folder, name, (renamed) => {
        if (renamed !== folder) resumeAfterRename(renamed);
      });
    } finally {
      renameEnded();
    }
    setRenamedUntil(Date.now() + RENAMED_MS);
  });
  const rename = run;

  return (
    <section className="settings-section" aria-labelledby="settings-rename">
      <h2 id="settings-rename">Rename Server</h2>
      <p className="settings-description">
        Renames the server's folder on disk - the folder and whatever name you call it always stay in sync.
      </p>
      <form
        className="settings-row"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy && !running && name.trim() !== '') void rename();
        }}
      >
        <input
          className="input"
          aria-label="Server folder name"
          value={name}
          disabled={running}
          onChange={(e) => {
            setName(e.target.value);
            setUnchanged(null);
          }}
        />
        <BusyButton type="submit" className="button primary" busy={busy} disabled={running || name.trim() === ''}>
          {busy ? 'Renaming...' : 'Rename'}
        </BusyButton>
      </form>
      {running && <p className="settings-note">Stop the server before renaming its folder.</p>}
      {renamedUntil !== 0 && <p className="settings-note text-success">Renamed.</p>}
      {unchanged !== null && <p className="settings-note">{unchanged}</p>}
      {error !== null && <p className="settings-note text-danger">{error}</p>}
    </section>
  );
}

function ForgetSection({ folder }: { folder: string }) {
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const forget = async () => {
    // The view goes with the server: the focus goes to the heading of the one shown instead.
    const heading = document.querySelector<HTMLElement>('main h1');
    await forgetCurrentServer(folder);
    focusNewHeading(heading);
    navigate('/all-servers');
  };
  return (
    <section className="settings-section" aria-labelledby="settings-forget">
      <h2 id="settings-forget">Forget This Server</h2>
      <p className="settings-description">Unlinks the current server folder from Kettleway without touching any files on disk.</p>
      <div className="settings-row">
        <button type="button" className="button" onClick={() => setOpen(true)}>
          Forget Server
        </button>
      </div>
      <ConfirmDialog
        open={open}
        title="Forget Server"
        confirmLabel="Forget Server"
        danger
        onConfirm={forget}
        onClose={() => setOpen(false)}
      >
        <p>Unlink this server from Kettleway? This won't delete any files. The server folder stays on disk exactly as it is.</p>
        <p className="dim">You can add the folder again later with "Add a server I already have".</p>
      </ConfirmDialog>
    </section>
  );
}

function DeleteSection({ folder }: { folder: string }) {
  const navigate = useNavigate();
  const running = useStore(serverRunning);
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState('');
  const fieldId = useId();
  const close = () => {
    setOpen(false);
    setTyped('');
  };
  const remove = async () => {
    const heading = document.querySelector<HTMLElement>('main h1');
    await deleteCurrentServer(folder);
    close();
    focusNewHeading(heading);
    navigate('/all-servers');
  };
  return (
    <section className="settings-section settings-danger" aria-labelledby="settings-delete">
      <h2 id="settings-delete">Delete Server</h2>
      <p className="settings-description">
        Permanently deletes <code className="settings-path">{folder}</code> and everything inside it - the world, mods and backups. This
        cannot be undone.
      </p>
      <div className="settings-row">
        <button type="button" className="button danger" disabled={running} onClick={() => setOpen(true)}>
          Delete Server
        </button>
      </div>
      {running && (
        <p className="settings-note">
          Stop the server first on the <Link to="/server">Server page</Link>.
        </p>
      )}
      <ConfirmDialog
        open={open}
        title="Delete server?"
        confirmLabel="Delete Permanently"
        busyLabel="Deleting..."
        danger
        canConfirm={typed === DELETE_WORD}
        refusal={`Nothing was deleted: type ${DELETE_WORD} to confirm.`}
        field={
          <div className="dialog-field">
            <label htmlFor={fieldId}>
              Type <strong>{DELETE_WORD}</strong> to confirm.
            </label>
            <input id={fieldId} className="input" placeholder={DELETE_WORD} value={typed} onChange={(e) => setTyped(e.target.value)} />
          </div>
        }
        onConfirm={remove}
        onClose={close}
      >
        <p>
          This will permanently delete <strong className="break-anywhere">{folder}</strong> and everything inside it, including the world,
          mods, backups, and all other server files. This cannot be undone.
        </p>
      </ConfirmDialog>
    </section>
  );
}

/** The Server tab: what acts on the current server's folder itself. */
export function ServerTab() {
  const folder = useStore(selectedServer);
  if (!folder) {
    return (
      <div className="settings-tab">
        <p className="dim">No server folder selected.</p>
      </div>
    );
  }
  return (
    <div className="settings-tab">
      <RenameSection folder={folder} />
      <FarlinkSection key={folder} folder={folder} />
      <TemplateSection folder={folder} />
      <RecipeSection folder={folder} />
      <ForgetSection folder={folder} />
      <DeleteSection folder={folder} />
    </div>
  );
}
