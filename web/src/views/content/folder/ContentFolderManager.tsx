// The files of one content folder of the selected server, with a way to add files, and for the
// mods folder the compatibility display. The Content page's file views build on it.
import { FolderOpen, Plus } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { addServerFiles, getSavedServerFolder, listServerFiles, pickFiles } from '../../../ipc';
import { CompatBadge, CompatProgress, IncompatibleModsDialog } from '../compat/CompatDisplay';
import { cachedVerdict, type FileEntry } from '../compat/modCompat';
import { useModCompatibility } from '../compat/useModCompatibility';
import './folder.css';

function size(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${bytes} B`;
}

const baseName = (p: string) => p.split(/[\\/]/).pop() ?? p;

export function ContentFolderManager({
  title,
  description,
  subdir,
  compat,
}: {
  title: string;
  description: string;
  subdir: string;
  /** Show the mod compatibility display (the Mods folder only). */
  compat: boolean;
}) {
  const [folder, setFolder] = useState<string | null>(null);
  const [files, setFiles] = useState<FileEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const compatibility = useModCompatibility(compat ? folder : null, compat ? files : null);

  const reload = useCallback(async (at: string) => {
    try {
      setFiles(await listServerFiles(at, subdir));
      setError(null);
    } catch (e) {
      setError(String(e));
    }
  }, [subdir]);

  useEffect(() => {
    let live = true;
    getSavedServerFolder().then(
      (f) => {
        if (!live) return;
        setFolder(f);
        if (f) void reload(f);
      },
      (e) => live && setError(String(e)),
    );
    return () => {
      live = false;
    };
  }, [reload]);

  const add = async () => {
    if (!folder) return;
    const chosen = await pickFiles();
    if (!chosen || chosen.length === 0) return;
    setAdding(true);
    try {
      await addServerFiles(folder, subdir, chosen);
      await reload(folder);
      if (compat) compatibility.checkAdded(chosen.map(baseName));
    } catch (e) {
      setError(String(e));
    } finally {
      setAdding(false);
    }
  };

  return (
    <section className="view-card folder-manager" aria-label={title}>
      <header className="view-card-header">
        <div>
          <h3>{title}</h3>
          <p className="folder-description">{description}</p>
          <p className="folder-path">
            <FolderOpen size={13} aria-hidden="true" /> {subdir}/
          </p>
        </div>
        <div className="folder-actions">
          {compat && folder && (
            <button type="button" className="button small" disabled={compatibility.fullCheckRunning} onClick={compatibility.checkAll}>
              Check compatibility
            </button>
          )}
          <button type="button" className="button small" disabled={!folder || adding} onClick={() => void add()}>
            <Plus size={14} aria-hidden="true" /> Add files
          </button>
        </div>
      </header>
      {compat && <CompatProgress progress={compatibility.progress} />}
      {error && <p className="text-danger">{error}</p>}
      {files && files.length === 0 && <p className="folder-empty">No files yet.</p>}
      {files && files.length > 0 && (
        <ul className="folder-files">
          {files.map((f) => {
            const verdict = compat && folder ? cachedVerdict(folder, f.name) : undefined;
            return (
              <li key={f.name} className="folder-file">
                <span className="folder-file-name">{f.name}</span>
                <span className="folder-file-size">{size(f.size_bytes)}</span>
                {verdict && <CompatBadge result={verdict} />}
              </li>
            );
          })}
        </ul>
      )}
      {compat && <IncompatibleModsDialog results={compatibility.incompatible} onDismiss={compatibility.dismissIncompatible} />}
    </section>
  );
}
