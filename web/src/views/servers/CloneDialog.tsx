// Copying a server into a new folder, with or without its world.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { cloneServer, pickFolder, setSavedServerFolder } from '../../ipc';
import { logFailure } from '../../platform/log';
import { selectedServer } from '../../shell/state/stores';
import { Modal } from '../../ui/Modal';
import { useAction } from '../../ui/useAction';
import type { ServerSummary } from './serverList';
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
      <fieldset className="clone-form" disabled={busy}>
        <label className="import-field">
          New server name
          <input className="input" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <button
          type="button"
          className="button"
          onClick={() => pickFolder().then((f) => f && setParent(f), logFailure('choosing a folder'))}
        >
          Choose Parent Folder
        </button>
        {parent ? (
          <p>
            <code className="break-anywhere">{parent}</code>
          </p>
        ) : (
          <p className="dim">No folder selected yet. Click above to choose where the clone goes.</p>
        )}
        <label className="clone-radio">
          <input type="radio" name="clone-kind" checked={withWorld} onChange={() => setWithWorld(true)} />
          Full clone (copy the world)
        </label>
        <label className="clone-radio">
          <input type="radio" name="clone-kind" checked={!withWorld} onChange={() => setWithWorld(false)} />
          Template (fresh world)
        </label>
        {clone.error && <p className="text-danger">{clone.error}</p>}
        <div className="dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="button primary" disabled={name.trim() === '' || !parent} onClick={() => void clone.run()}>
            {busy ? 'Cloning...' : 'Clone Server'}
          </button>
        </div>
      </fieldset>
    </Modal>
  );
}
