// The files of one content folder of the selected server, with a way to add files, and for the
// mods folder the compatibility display. The Content page's file views build on it.
import { FolderOpen, Plus, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { addServerFiles, extractServerZip, fileSize, getSavedServerFolder, listServerFiles, pickFiles, removeServerFile } from '../../../ipc';
import { ConfirmDialog } from '../../../ui/ConfirmDialog';
import { UndoBar } from '../../../ui/UndoBar';
import { CompatBadge, CompatProgress, IncompatibleModsDialog } from '../compat/CompatDisplay';
import { cachedVerdict, type FileEntry } from '../compat/modCompat';
import { useModCompatibility } from '../compat/useModCompatibility';
import { EditDialog, RenameDialog } from './FileRowDialogs';
import { summaryLine, uploadTiming, type UploadTiming } from './upload';
import './folder.css';

export const DELETE_DELAY_MS = 3000;

function size(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${bytes} B`;
}

const baseName = (p: string) => p.split(/[\\/]/).pop() ?? p;

interface Uploading extends UploadTiming {
  name: string;
  size: number;
}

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
  const [uploading, setUploading] = useState<Uploading[]>([]);
  const [search, setSearch] = useState('');
  const [askingAll, setAskingAll] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [extracting, setExtracting] = useState<string | null>(null);
  // Deleted rows wait 3 seconds behind the undo bar, as one batch timed from its first deletion.
  const [batch, setBatch] = useState<FileEntry[]>([]);
  const batchRef = useRef<{ entries: FileEntry[]; started: number; timer: ReturnType<typeof setTimeout> | null }>({
    entries: [],
    started: 0,
    timer: null,
  });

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

  const removeBatch = useCallback(
    async (at: string, entries: FileEntry[]) => {
      for (const e of entries) {
        try {
          await removeServerFile(at, subdir, e.name);
        } catch (err) {
          setError(String(err));
        }
      }
      await reload(at);
    },
    [reload, subdir],
  );

  // Closing the view carries out a waiting batch at once.
  useEffect(() => {
    const pending = batchRef.current;
    return () => {
      if (pending.timer && folder) {
        clearTimeout(pending.timer);
        void removeBatch(folder, pending.entries);
      }
    };
  }, [folder, removeBatch]);

  const remove = (...entries: FileEntry[]) => {
    if (!folder || entries.length === 0) return;
    const b = batchRef.current;
    if (b.entries.length === 0) b.started = Date.now();
    b.entries = [...b.entries, ...entries];
    setBatch(b.entries);
    const gone = new Set(entries.map((e) => e.name));
    setFiles((list) => list && list.filter((f) => !gone.has(f.name)));
    if (b.timer) clearTimeout(b.timer);
    b.timer = setTimeout(() => {
      const entries = b.entries;
      b.entries = [];
      b.timer = null;
      setBatch([]);
      void removeBatch(folder, entries);
    }, Math.max(0, b.started + DELETE_DELAY_MS - Date.now()));
  };

  const undo = () => {
    const b = batchRef.current;
    if (b.timer) clearTimeout(b.timer);
    const back = b.entries;
    b.entries = [];
    b.timer = null;
    setBatch([]);
    setFiles((list) => [...back, ...(list ?? [])]);
  };

  const extract = async (name: string) => {
    if (!folder) return;
    setExtracting(name);
    try {
      await extractServerZip(folder, subdir, name);
      setError(null);
      await reload(folder);
    } catch (e) {
      setError(String(e));
    } finally {
      setExtracting(null);
    }
  };

  const add = async () => {
    if (!folder) return;
    const chosen = await pickFiles();
    if (!chosen || chosen.length === 0) return;
    setAdding(true);
    setError(null);
    const sizes = await Promise.all(chosen.map((p) => fileSize(p).catch(() => 0)));
    const rows = chosen
      .map((p, i) => ({ name: baseName(p), size: sizes[i], ...uploadTiming(sizes[i]) }))
      .sort((a, b) => a.size - b.size);
    setUploading((u) => [...u, ...rows]);
    const drop = (gone: Uploading[]) => setUploading((u) => u.filter((r) => !gone.includes(r)));
    try {
      await addServerFiles(folder, subdir, chosen);
      await reload(folder);
      if (compat) compatibility.checkAdded(chosen.map(baseName));
      // Each bar finishes its fill before its row gives way to the listed file.
      for (const r of rows) setTimeout(() => drop([r]), r.delayMs + r.durationMs);
    } catch (e) {
      drop(rows);
      setError(String(e));
    } finally {
      setAdding(false);
    }
  };

  const q = search.trim().toLowerCase();
  const shown = (files ?? []).filter((f) => f.name.toLowerCase().includes(q));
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
      {files && files.length > 0 && <p className="folder-summary dim">{summaryLine(files, size)}</p>}
      {files && files.length > 0 && (
        <div className="folder-search-row">
          <input className="input folder-search" placeholder="Search by name..." value={search} onChange={(e) => setSearch(e.target.value)} />
          <button type="button" className="button small" onClick={() => setAskingAll(true)}>
            Delete All
          </button>
        </div>
      )}
      {uploading.length > 0 && (
        <ul className="folder-files" aria-label="Uploading">
          {uploading.map((u, i) => (
            <li key={`${u.name}:${i}`} className="folder-file folder-uploading">
              <span className="folder-file-name">{u.name}</span>
              <span className="folder-file-size">({size(u.size)})</span>
              <span className="folder-upload-bar">
                <span style={{ animationDuration: `${u.durationMs}ms`, animationDelay: `${u.delayMs}ms` }} />
              </span>
            </li>
          ))}
        </ul>
      )}
      {files && files.length === 0 && uploading.length === 0 && <p className="folder-empty">No files yet.</p>}
      {files && files.length > 0 && shown.length === 0 && <p className="folder-empty">No files match &quot;{search}&quot;.</p>}
      {files && shown.length > 0 && (
        <ul className="folder-files">
          {shown.map((f) => {
            const verdict = compat && folder ? cachedVerdict(folder, f.name) : undefined;
            return (
              <li key={f.name} className="folder-file">
                <span className="folder-file-name">{f.name}</span>
                <span className="folder-file-size">{size(f.size_bytes)}</span>
                {verdict && <CompatBadge result={verdict} />}
                <span className="folder-file-actions">
                  <button type="button" className="button small" onClick={() => setRenaming(f.name)}>
                    Rename
                  </button>
                  <button type="button" className="button small" onClick={() => setEditing(f.name)}>
                    Edit
                  </button>
                  {f.name.toLowerCase().endsWith('.zip') && (
                    <button type="button" className="button small" disabled={extracting !== null} onClick={() => void extract(f.name)}>
                      {extracting === f.name ? 'Extracting...' : 'Extract'}
                    </button>
                  )}
                  <button type="button" className="icon-button small" title="Remove" aria-label={`Remove ${f.name}`} onClick={() => remove(f)}>
                    <Trash2 size={14} aria-hidden="true" />
                  </button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {folder && renaming && (
        <RenameDialog folder={folder} subdir={subdir} name={renaming} onDone={() => void reload(folder)} onClose={() => setRenaming(null)} />
      )}
      {folder && editing && <EditDialog folder={folder} subdir={subdir} name={editing} onClose={() => setEditing(null)} />}
      <ConfirmDialog
        open={askingAll}
        title="Delete all files?"
        confirmLabel="Delete"
        danger
        onConfirm={async () => {
          setAskingAll(false);
          remove(...(files ?? []));
        }}
        onClose={() => setAskingAll(false)}
      >
        <p>
          Delete all {files?.length ?? 0} file{files?.length === 1 ? '' : 's'}?
        </p>
      </ConfirmDialog>
      <UndoBar
        shown={batch.length > 0}
        text={`Undo deletion of ${batch.length} ${batch.length === 1 ? 'file' : 'files'}?`}
        onUndo={undo}
      />
      {compat && <IncompatibleModsDialog results={compatibility.incompatible} onDismiss={compatibility.dismissIncompatible} />}
    </section>
  );
}
