// Copying a server into a new folder, with or without its world.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { cloneServer, pickFolder, setSavedServerFolder } from '../../ipc';
import { logFailure } from '../../platform/log';
import { selectedServer } from '../../shell/state/stores';
import { Modal } from '../../ui/Modal';
import { useAction } from '../../ui/useAction';
import type { ServerSummary } from './serverList';
import { BusyButton } from '../../ui/BusyButton';
import './addServer.css';

export function CloneDialog({ server, onClose }: { server: ServerSummary; onClose: () => void }) {
  const navigate = useNavigate();
  const [name, setName] = useState(`${server.name} Copy`);
  const [parent, setParent] = useState<string | null>(null);
  const [withWorld, setWithWorld] = useState(true);
  const clone = useAction(async () => {
    if (!parent) return;
    const folder = await cloneServer(server.folder, parent, name.trim(), withWorld);
    await setSavedServerFolder(folder);
    onClose();
    selectedServer.set(folder);
    navigate('/server');
  });
  const busy = clone.busy;
  return (
    <Modal open title={`Clone "${server.name}"`} onClose={() => !busy && onClose()}>
      {/* While the copy runs every control keeps its place and the focus, and takes no change. */}
      <fieldset className="clone-form" aria-busy={busy || undefined}>
        <label className="import-field">
          New server name
          <input
            className="input"
            value={name}
            readOnly={busy}
            aria-disabled={busy || undefined}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <BusyButton
          className="button"
          busy={busy}
          onClick={() => pickFolder().then((f) => f && setParent(f), logFailure('choosing a folder'))}
        >
          Choose Parent Folder
        </BusyButton>
        {parent ? (
          <p>
            <code className="break-anywhere">{parent}</code>
          </p>
        ) : (
          <p className="dim">No folder selected yet. Click above to choose where the clone goes.</p>
        )}
        <label className="clone-radio">
          <input
            type="radio"
            name="clone-kind"
            checked={withWorld}
            aria-disabled={busy || undefined}
            onChange={() => !busy && setWithWorld(true)}
          />
          Full clone (copy the world)
        </label>
        <label className="clone-radio">
          <input
            type="radio"
            name="clone-kind"
            checked={!withWorld}
            aria-disabled={busy || undefined}
            onChange={() => !busy && setWithWorld(false)}
          />
          Template (fresh world)
        </label>
        {clone.error && <p className="text-danger">{clone.error}</p>}
        <div className="dialog-actions">
          <BusyButton className="button" busy={busy} onClick={onClose}>
            Cancel
          </BusyButton>
          <BusyButton className="button primary" busy={busy} disabled={name.trim() === '' || !parent} onClick={() => void clone.run()}>
            {busy ? 'Cloning...' : 'Clone Server'}
          </BusyButton>
        </div>
      </fieldset>
    </Modal>
  );
}
