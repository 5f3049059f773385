// Adding a server: the choice between adopting a folder and creating a new server, and the form
// that adopts a folder after the core has looked at it.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { importExistingServer, pickFolder, scanExistingInstall, setSavedServerFolder, type InstallScan } from '../../ipc';
import { logFailure } from '../../platform/log';
import { selectedServer } from '../../shell/state/stores';
import { Modal } from '../../ui/Modal';
import { useAction } from '../../ui/useAction';
import { EulaBox } from '../wizard/public';
import { BusyButton } from '../../ui/BusyButton';
import { ActionForm } from '../../ui/ActionForm';
import './addServer.css';

const PLATFORMS: readonly [string, string][] = [
  ['vanilla', 'Vanilla'],
  ['paper', 'Paper'],
  ['fabric', 'Fabric'],
  ['forge', 'Forge'],
  ['neoforge', 'NeoForge'],
  ['unknown', 'Unknown'],
];

/**
 * Adopting a server folder already on the disk: `pick` asks for the folder, `dialog` is the form
 * that adopts it once the core has looked at it (null until a folder is picked).
 */
function useAdoption() {
  const [folder, setFolder] = useState<string | null>(null);
  const pick = () => pickFolder().then((f) => f && setFolder(f), logFailure('choosing a server folder'));
  const dialog = folder !== null ? <ImportDialog key={folder} folder={folder} onClose={() => setFolder(null)} /> : null;
  return { pick, dialog };
}

/** The offer to add a server already on the disk, for a view that offers creating one. */
export function AdoptServerButton() {
  const { pick, dialog } = useAdoption();
  return (
    <>
      <button type="button" className="button" onClick={pick}>
        Add a server I already have
      </button>
      {dialog}
    </>
  );
}

export function AddServerDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const navigate = useNavigate();
  const adoption = useAdoption();
  const adopt = () => {
    onClose();
    adoption.pick();
  };
  return (
    <>
      <Modal open={open} title="Add a Server" onClose={onClose}>
        <p>Point Kettleway at a server you already have, or set up a brand new one.</p>
        <div className="dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="button" onClick={adopt}>
            Add a server I already have
          </button>
          <button
            type="button"
            className="button primary"
            onClick={() => {
              onClose();
              navigate('/wizard');
            }}
          >
            Create New Server
          </button>
        </div>
      </Modal>
      {adoption.dialog}
    </>
  );
}

function ImportDialog({ folder, onClose }: { folder: string; onClose: () => void }) {
  const navigate = useNavigate();
  const [scan, setScan] = useState<InstallScan | null>(null);
  const [scanError, setScanError] = useState<string | null>(null);
  const [platform, setPlatform] = useState('vanilla');
  const [version, setVersion] = useState('');
  const [accepted, setAccepted] = useState(false);

  useEffect(() => {
    let live = true;
    scanExistingInstall(folder).then(
      (s) => {
        if (!live) return;
        setScan(s);
        setPlatform(s.platform === 'unknown' ? 'vanilla' : s.platform);
        setVersion(s.mc_version ?? '');
        // The folder's own eula.txt already says so: nothing to ask.
        if (s.eula_accepted) setAccepted(true);
      },
      (e) => live && setScanError(String(e)),
    );
    return () => {
      live = false;
    };
  }, [folder]);

  const add = useAction(async () => {
    await importExistingServer(folder, platform, version.trim());
    await setSavedServerFolder(folder);
    onClose();
    selectedServer.set(folder);
    navigate('/server');
  });

  const missing = [
    version.trim() === '' && 'enter the Minecraft version this server runs',
    !accepted && 'accept the Minecraft EULA',
  ].filter(Boolean);
  const ready = missing.length === 0;
  return (
    <Modal open title="Add This Server" onClose={onClose}>
      {/* Enter in the version field does what Add Server does. */}
      <ActionForm bare onSubmit={() => scan && ready && !add.busy && void add.run()}>
        <p>
          <code className="break-anywhere">{folder}</code>
        </p>
        {!scan && !scanError && <p className="dim">Scanning folder...</p>}
        {scanError && <p className="text-danger">{scanError}</p>}
        {scan && (
          <div className="import-form">
            {scan.confidence === 'low' && (
              <p className="import-warning">
                Couldn&apos;t confidently identify this install - double-check the platform/version below before adding it.
              </p>
            )}
            {scan.jar_path === null && <p className="import-warning">No server jar found in that folder.</p>}
            <label className="import-field">
              Platform
              <select
                className="input"
                value={platform}
                onChange={(e) => {
                  setPlatform(e.target.value);
                  add.setError(null);
                }}
              >
                {PLATFORMS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            <label className="import-field">
              Minecraft version
              <input
                className="input"
                placeholder="1.21.1"
                value={version}
                onChange={(e) => {
                  // A refusal of what was sent goes once that is changed.
                  setVersion(e.target.value);
                  add.setError(null);
                }}
              />
            </label>
            {!scan.has_world && <p className="dim">No world folder found yet - this looks like a fresh, never-started install.</p>}
            {scan.eula_accepted ? (
              <p className="dim">This folder&apos;s eula.txt already accepts the Minecraft EULA.</p>
            ) : (
              <EulaBox accepted={accepted} set={setAccepted} />
            )}
            {add.error && (
              <p className="text-danger" role="alert">
                {add.error}
              </p>
            )}
          </div>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          {scan && (
            <BusyButton type="submit" className="button primary" busy={add.busy} disabled={!ready}>
              {add.busy ? 'Adding...' : 'Add Server'}
            </BusyButton>
          )}
        </div>
        {/* Holds its room while it empties, so that the buttons above stay under the pointer. */}
        {scan && <p className="dim import-missing">{!add.busy && missing.length > 0 ? `To add it, ${missing.join(' and ')}.` : ''}</p>}
      </ActionForm>
    </Modal>
  );
}
