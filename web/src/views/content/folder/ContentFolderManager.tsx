// One folder of the selected server as a file manager: a drop zone (and the system dialog) to copy
// files in, the searchable rows with rename, edit, unpack and delete behind the undo bar, and for
// the mods folder the compatibility display. The Content page's folder tabs and the World & Files
// page's Files tab build on it.
import { FolderOpen, Trash2, Upload } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { addServerFiles, extractServerZip, fileSize, getSavedServerFolder, listServerFiles, onDragDrop, pickFiles, removeServerFile } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { getViewState, setViewState } from '../../../shell/state/viewState';
import { ConfirmDialog } from '../../../ui/ConfirmDialog';
import { UndoBar } from '../../../ui/UndoBar';
import { CompatBadge, CompatProgress, IncompatibleModsDialog } from '../compat/CompatDisplay';
import { cachedVerdict, type FileEntry } from '../compat/modCompat';
import { useModCompatibility } from '../compat/useModCompatibility';
import { EditDialog, RenameDialog } from './FileRowDialogs';
import { arrangeRows, mergeListing, nextRank, rowKey, rowName, type UploadingRow } from './rows';
import { summaryLine, uploadTiming } from './upload';
import { useGlide } from './useGlide';
import './folder.css';

export const DELETE_DELAY_MS = 3000;

export const NO_FOLDER_TEXT = 'No server folder selected - pick one on the Overview page first.';
export const EMPTY_DROP_TEXT =
  'No files could be read from that drop. If you\'re dragging from inside a .zip archive in Explorer, extract it to a real folder first, or use "Select Files" instead.';

function size(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${bytes} B`;
}

const baseName = (p: string) => p.split(/[\\/]/).pop() ?? p;

// The last list of each folder is kept while the page runs, so that a view opened again shows it
// at once (then reads it anew). It is kept with its server folder and shown only for that one.
interface KeptList {
  folder: string;
  files: FileEntry[];
}
const keptListKey = (subdir: string) => `fileManager.${subdir}.files`;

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
  // undefined while the saved server folder is being read, null when there is none.
  const [folder, setFolder] = useState<string | null | undefined>(undefined);
  const [files, setFiles] = useState<FileEntry[] | null>(null);
  const [ranks, setRanks] = useState<ReadonlyMap<string, number>>(new Map());
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const compatibility = useModCompatibility(compat ? (folder ?? null) : null, compat ? files : null);
  const [uploading, setUploading] = useState<UploadingRow[]>([]);
  const uploadTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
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
  const listRef = useRef<HTMLUListElement>(null);
  useGlide(listRef);

  const reload = useCallback(
    async (at: string) => {
      try {
        const listed = await listServerFiles(at, subdir);
        const pending = new Set(batchRef.current.entries.map((e) => e.name));
        setFiles((current) => mergeListing(current, listed, pending));
      } catch (e) {
        setError(String(e));
      }
    },
    [subdir],
  );

  useEffect(() => {
    let live = true;
    getSavedServerFolder().then(
      (f) => {
        if (!live) return;
        setFolder(f);
        const kept = getViewState<KeptList>(keptListKey(subdir));
        if (f && kept?.folder === f) setFiles((current) => current ?? kept.files);
        if (f) void reload(f);
      },
      (e) => {
        if (!live) return;
        setFolder(null);
        setError(String(e));
      },
    );
    return () => {
      live = false;
    };
  }, [reload, subdir]);

  useEffect(() => {
    if (folder && files) setViewState(keptListKey(subdir), { folder, files } satisfies KeptList);
  }, [folder, files, subdir]);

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

  // Closing the view carries out a waiting batch at once and stops the upload bars.
  useEffect(() => {
    const pending = batchRef.current;
    const timers = uploadTimers.current;
    return () => {
      timers.forEach(clearTimeout);
      timers.clear();
      if (pending.timer && folder) {
        clearTimeout(pending.timer);
        const entries = pending.entries;
        pending.entries = [];
        pending.timer = null;
        void removeBatch(folder, entries);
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
    setRanks((r) => new Map([...r].filter(([name]) => !gone.has(name))));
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
    const names = new Set(back.map((e) => e.name));
    setFiles((list) => [...(list ?? []).filter((f) => !names.has(f.name)), ...back]);
    setRanks((r) => {
      const next = new Map(r);
      for (const e of back) next.set(e.name, nextRank());
      return next;
    });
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

  const add = async (paths: readonly string[]) => {
    if (!folder) return;
    setAdding(true);
    setError(null);
    const sizes = await Promise.all(paths.map((p) => fileSize(p).catch(() => 0)));
    const measured = paths.map((p, i) => ({ name: baseName(p), size: sizes[i] })).sort((a, b) => a.size - b.size);
    const rows: UploadingRow[] = measured.map((m) => ({ ...m, ...uploadTiming(m.size), rank: nextRank() }));
    setUploading((u) => [...u, ...rows]);
    setRanks((r) => new Map([...r, ...rows.map((row) => [row.name, row.rank] as const)]));
    const drop = (gone: readonly UploadingRow[]) => setUploading((u) => u.filter((r) => !gone.includes(r)));
    try {
      await addServerFiles(folder, subdir, [...paths]);
      await reload(folder);
      if (compat) compatibility.checkAdded(rows.map((r) => r.name));
      // Each bar finishes its fill before its row gives way to the listed file, in the same place.
      for (const r of rows) {
        const timer = setTimeout(() => {
          uploadTimers.current.delete(timer);
          drop([r]);
        }, r.delayMs + r.durationMs);
        uploadTimers.current.add(timer);
      }
    } catch (e) {
      drop(rows);
      setRanks((r) => new Map([...r].filter(([name, rank]) => !rows.some((row) => row.name === name && row.rank === rank))));
      setError(String(e));
    } finally {
      setAdding(false);
    }
  };
  const addRef = useRef(add);
  addRef.current = add;

  const selectFiles = async () => {
    try {
      const chosen = await pickFiles();
      if (chosen && chosen.length > 0) await addRef.current(chosen);
    } catch (e) {
      setError(String(e));
    }
  };

  // Files dropped anywhere on the window come here while the view shows a folder.
  useEffect(() => {
    if (!folder) return;
    let stop: (() => void) | null = null;
    let live = true;
    onDragDrop((e) => {
      if (e.type === 'over') return setDragOver(true);
      setDragOver(false);
      if (e.type !== 'drop') return;
      if (e.paths.length === 0) return setError(EMPTY_DROP_TEXT);
      void addRef.current(e.paths);
    }).then((unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    }, logFailure('listening to dropped files'));
    return () => {
      live = false;
      stop?.();
      setDragOver(false);
    };
  }, [folder]);

  const q = search.trim().toLowerCase();
  const rows = arrangeRows(files ?? [], ranks, uploading);
  const shown = rows.filter((r) => rowName(r).toLowerCase().includes(q));
  return (
    <section className="folder-manager" aria-label={title}>
      <h3 className="folder-title">{title}</h3>
      <p className="folder-description">{description}</p>
      {folder === null && !error && <p className="folder-empty">{NO_FOLDER_TEXT}</p>}
      {folder === null && error && <p className="text-danger">{error}</p>}
      {folder && (
        <div className="view-card folder-card">
          <div className={`folder-drop${dragOver ? ' over' : ''}`} data-testid="drop-zone">
            <Upload size={18} aria-hidden="true" />
            <span>
              Drag and drop files here, or{' '}
              <button type="button" className="button small" disabled={adding} onClick={() => void selectFiles()}>
                Select Files
              </button>
            </span>
            <span className="folder-path">
              <FolderOpen size={13} aria-hidden="true" /> {subdir}/
            </span>
          </div>
          {error && <p className="text-danger">{error}</p>}
          {compat && (
            <div className="folder-compat">
              <button type="button" className="button small" disabled={compatibility.fullCheckRunning} onClick={compatibility.checkAll}>
                Check compatibility
              </button>
              <CompatProgress progress={compatibility.progress} />
            </div>
          )}
          {files && files.length > 0 && <p className="folder-summary dim">{summaryLine(files, size)}</p>}
          {files && files.length > 0 && (
            <div className="folder-search-row">
              <input className="input folder-search" placeholder="Search by name..." value={search} onChange={(e) => setSearch(e.target.value)} />
              <button type="button" className="button small" onClick={() => setAskingAll(true)}>
                Delete All
              </button>
            </div>
          )}
          {files && rows.length === 0 && <p className="folder-empty">No files yet.</p>}
          {rows.length > 0 && shown.length === 0 && <p className="folder-empty">No files match &quot;{search}&quot;.</p>}
          <ul className="folder-files" ref={listRef}>
            {shown.map((r) => {
              if (r.kind === 'upload') {
                const u = r.row;
                return (
                  <li key={rowKey(r)} data-glide-key={rowKey(r)} className="folder-file folder-uploading">
                    <span className="folder-file-name">{u.name}</span>
                    <span className="folder-file-size">({size(u.size)})</span>
                    <span className="folder-upload-bar" role="progressbar" aria-label={`Adding ${u.name}`}>
                      <span style={{ animationDuration: `${u.durationMs}ms`, animationDelay: `${u.delayMs}ms` }} />
                    </span>
                  </li>
                );
              }
              const f = r.entry;
              const verdict = compat && folder ? cachedVerdict(folder, f.name) : undefined;
              return (
                <li key={rowKey(r)} data-glide-key={rowKey(r)} className="folder-file">
                  <span className="folder-file-dot" aria-hidden="true" />
                  <span className="folder-file-name" title={f.name}>
                    {f.name}
                  </span>
                  {verdict && <CompatBadge result={verdict} />}
                  <span className="folder-file-size">{size(f.size_bytes)}</span>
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
        </div>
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
