// The New Server page as far as the modpack mode needs it: the mode itself, then a name and a
// parent folder, the EULA, the memory, and the creation with its progress. The full wizard (its
// other modes and shared cards) replaces this host and keeps ModpackMode, useModpackChoice and
// createServerFromModpack.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { documentsFolder, onDownloadProgress, pickFolder } from '../../../ipc';
import { failureAs, logFailure } from '../../../platform/log';
import { pushNotice } from '../../../shell/notices/notices';
import { Modal } from '../../../ui/Modal';
import { PageHeader } from '../../../ui/PageHeader';
import { createServerFromModpack, overlayTitle, progressLine, type DownloadProgressEvent } from './modpack';
import { ModpackMode } from './ModpackMode';
import { useModpackChoice } from './useModpackChoice';
import './modpack.css';

export function ModpackWizardHost() {
  const navigate = useNavigate();
  const choice = useModpackChoice();
  const [parent, setParent] = useState('');
  const [name, setName] = useState('');
  const [eula, setEula] = useState(false);
  const [memory, setMemory] = useState(4096);
  const [creating, setCreating] = useState(false);
  const [overlay, setOverlay] = useState(false);
  const [progress, setProgress] = useState<DownloadProgressEvent | null>(null);
  const [error, setError] = useState<string | null>(null);

  const ready = choice.chosen !== null && choice.versionId !== null;
  // The location starts at the Documents folder, asked once the location card shows.
  useEffect(() => {
    if (!ready) return;
    documentsFolder().then((d) => setParent((p) => p || d), logFailure('finding the Documents folder'));
  }, [ready]);

  const create = async () => {
    if (!choice.chosen || !choice.versionId) return;
    setError(null);
    setProgress(null);
    setCreating(true);
    setOverlay(true);
    const unlisten = await onDownloadProgress((p) => setProgress(p)).catch(failureAs(null, 'listening to the progress'));
    try {
      const { memoryError } = await createServerFromModpack({
        projectId: choice.chosen.project_id,
        versionId: choice.versionId,
        parentFolder: parent,
        name,
        memoryMb: memory,
        templateId: null,
      });
      if (memoryError) pushNotice('error', `The server was created, but its memory setting couldn't be saved: ${memoryError}`);
      navigate('/server');
    } catch (e) {
      setError(String(e));
    } finally {
      unlisten?.();
      setCreating(false);
      setOverlay(false);
    }
  };

  const canCreate = ready && parent !== '' && name.trim() !== '' && eula && !creating;
  return (
    <section className="view wide mpk-host">
      <PageHeader title="New Server" />
      <p className="mpk-dim">From Modpack</p>
      <ModpackMode choice={choice} />
      {ready && (
        <>
          <section className="view-card" aria-label="Name & location">
            <header className="view-card-header">
              <h3>Name &amp; location</h3>
            </header>
            <label className="mpk-field">
              Server name
              <input className="input" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label className="mpk-field">
              Location
              <span className="mpk-row">
                <input className="input" value={parent} onChange={(e) => setParent(e.target.value)} />
                <button
                  type="button"
                  className="button"
                  onClick={() => pickFolder().then((f) => f && setParent(f), logFailure('choosing a folder'))}
                >
                  Browse
                </button>
              </span>
            </label>
          </section>
          <section className="view-card" aria-label="Memory">
            <label className="mpk-field">
              Memory (MB)
              <input className="input" type="number" min={512} step={512} value={memory} onChange={(e) => setMemory(Number(e.target.value) || 0)} />
            </label>
            <label className="mpk-eula">
              <input type="checkbox" checked={eula} onChange={(e) => setEula(e.target.checked)} />I accept the Minecraft EULA
            </label>
          </section>
          <div className="mpk-actions">
            <button type="button" className="button primary" disabled={!canCreate} onClick={() => void create()}>
              Create Server
            </button>
          </div>
          {creating && progress && <p className="mpk-dim">{progressLine(progress)}</p>}
          {error && <p className="text-danger">{error}</p>}
        </>
      )}
      <Modal open={overlay} title={overlayTitle(progress)} onClose={() => setOverlay(false)}>
        <p className="mpk-dim">This may take a moment...</p>
        <div className="dialog-actions">
          <button type="button" className="button" onClick={() => setOverlay(false)}>
            Cancel
          </button>
        </div>
      </Modal>
    </section>
  );
}
