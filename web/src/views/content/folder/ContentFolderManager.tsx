// One folder of the selected server as a file manager: a drop zone (and the system dialog) to copy
// files in, the searchable rows with rename, edit, unpack and delete behind the undo bar, and for
// the mods folder the compatibility display. The Content page's folder tabs and the World & Files
// page's Files tab build on it. The files come from a data hook; deletions wait in another.
import { FolderOpen, Upload } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { addServerFiles, extractServerZip, fileSize, onDragDrop, pickFiles } from '../../../ipc';
import { failureAs, logFailure } from '../../../platform/log';
import { ConfirmDialog } from '../../../ui/ConfirmDialog';
import { serverRunning } from '../../../shell/state/stores';
import { useStore } from '../../../ui/store';
import { UndoBar, undoDetail } from '../../../ui/UndoBar';
import { CompatProgress, IncompatibleModsDialog } from '../compat/CompatDisplay';
import { useModCompatibility } from '../compat/useModCompatibility';
import { FileList, size } from './FileList';
import { EditDialog, RenameDialog } from './FileRowDialogs';
import { arrangeRows, nextRank, rowName, type UploadingRow } from './rows';
import { summaryLine, uploadTiming } from './upload';
import { useBatchRef, useDeleteBatch } from './useDeleteBatch';
import { useFolderFiles } from './useFolderFiles';
import { useGlide } from './useGlide';
import { useRemoveFocus, useRenaming } from './useRemoveFocus';
import { BusyButton } from '../../../ui/BusyButton';
import '../../../ui/card.css';
import './folder.css';

export { DELETE_DELAY_MS } from './useDeleteBatch';

export const NO_FOLDER_TEXT = 'No server folder selected - pick one on the Overview page first.';
export const EMPTY_DROP_TEXT =
  'No files could be read from that drop. If you\'re dragging from inside a .zip archive in Explorer, extract it to a real folder first, or use "Select Files" instead.';

const baseName = (p: string) => p.split(/[\\/]/).pop() ?? p;
const count = (n: number) => n.toLocaleString('en-US');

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
  const batchRef = useBatchRef();
  const { folder, files, more, setFiles, error, setError, reload } = useFolderFiles(subdir, batchRef);
  const [ranks, setRanks] = useState<ReadonlyMap<string, number>>(new Map());
  const [adding, setAdding] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const compatibility = useModCompatibility(compat ? (folder ?? null) : null, compat ? files : null);
  const [uploading, setUploading] = useState<UploadingRow[]>([]);
  const uploadTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const [search, setSearch] = useState('');
  const [askingAll, setAskingAll] = useState(false);
  const running = useStore(serverRunning);
  const [editing, setEditing] = useState<string | null>(null);
  const [extracting, setExtracting] = useState<string | null>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const [renaming, setRenaming, renamedTo] = useRenaming(listRef);
  const selectButton = useRef<HTMLButtonElement>(null);
  useGlide(listRef);

  const { batch, remove, undo, hold } = useDeleteBatch({
    batchRef,
    folder,
    subdir,
    reload,
    setError,
    hide: (gone) => {
      setFiles((list) => list && list.filter((f) => !gone.has(f.name)));
      setRanks((r) => new Map([...r].filter(([name]) => !gone.has(name))));
    },
    restore: (back) => {
      const names = new Set(back.map((e) => e.name));
      setFiles((list) => [...(list ?? []).filter((f) => !names.has(f.name)), ...back]);
      setRanks((r) => {
        const next = new Map(r);
        for (const e of back) next.set(e.name, nextRank());
        return next;
      });
    },
  });

  // Closing the view stops the upload bars.
  useEffect(() => {
    const timers = uploadTimers.current;
    return () => {
      timers.forEach(clearTimeout);
      timers.clear();
    };
  }, []);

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
    const sizes = await Promise.all(paths.map((p) => fileSize(p).catch(failureAs(0, `measuring ${p}`))));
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
  }, [folder, setError]);

  const q = search.trim().toLowerCase();
  const rows = arrangeRows(files ?? [], ranks, uploading);
  const shown = rows.filter((r) => rowName(r).toLowerCase().includes(q));
  const removeRow = useRemoveFocus(listRef, selectButton, shown, remove);
  return (
    <section className="folder-manager" aria-label={title}>
      <h2 className="folder-title">{title}</h2>
      <p className="folder-description">{description}</p>
      {folder === null && (error ? <p className="text-danger">{error}</p> : <p className="folder-empty">{NO_FOLDER_TEXT}</p>)}
      {folder && (
        <div className="view-card folder-card">
          <div className={`folder-drop${dragOver ? ' over' : ''}`} data-testid="drop-zone">
            <Upload size={18} aria-hidden="true" />
            <span>
              Drag and drop files here, or{' '}
              <BusyButton ref={selectButton} className="button small" busy={adding} onClick={() => void selectFiles()}>
                Select Files
              </BusyButton>
            </span>
            <span className="folder-path">
              <FolderOpen size={13} aria-hidden="true" /> {subdir}/
            </span>
          </div>
          {error && <p className="text-danger">{error}</p>}
          {compat && (
            <div className="folder-compat">
              <BusyButton className="button small" busy={compatibility.fullCheckRunning} onClick={compatibility.checkAll}>
                Check compatibility
              </BusyButton>
              <CompatProgress progress={compatibility.progress} />
            </div>
          )}
          {files && files.length > 0 && (
            <p className="folder-summary dim">
              {summaryLine(files, size)}
              {more > 0 && ` · ${count(more)} more not listed`}
            </p>
          )}
          {files && files.length > 0 && (
            <div className="folder-search-row">
              <input
                className="input folder-search"
                aria-label="Search files by name"
                placeholder="Search by name..."
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
              <button type="button" className="button small" onClick={() => setAskingAll(true)}>
                Delete All
              </button>
            </div>
          )}
          {files && rows.length === 0 && <p className="folder-empty">No files yet.</p>}
          {rows.length > 0 && shown.length === 0 && (
            <p className="folder-empty">
              No files match &quot;{search}&quot;{more > 0 && ` among the ${count(files?.length ?? 0)} listed`}.
            </p>
          )}
          <FileList
            rows={shown}
            listRef={listRef}
            compatFolder={compat && folder ? folder : null}
            extracting={extracting}
            onRename={setRenaming}
            onEdit={setEditing}
            onExtract={(name) => void extract(name)}
            onRemove={removeRow}
          />
          {more > 0 && (
            <p className="folder-more dim">
              and {count(more)} more {more === 1 ? 'file' : 'files'}, not listed here
            </p>
          )}
        </div>
      )}
      {folder && renaming && (
        <RenameDialog
          folder={folder}
          subdir={subdir}
          name={renaming}
          onDone={(renamed) => reload(folder).then(() => renamedTo(renamed), logFailure('reading the folder again'))}
          onClose={() => setRenaming(null)}
        />
      )}
      {folder && editing && <EditDialog folder={folder} subdir={subdir} name={editing} onClose={() => setEditing(null)} />}
      <ConfirmDialog
        open={askingAll}
        title="Delete all files?"
        confirmLabel="Delete"
        danger
        onConfirm={async () => {
          setAskingAll(false);
          // In the order shown, so that the undo bar names the first ones seen.
          remove(...rows.flatMap((r) => (r.kind === 'file' ? [r.entry] : [])));
        }}
        onClose={() => setAskingAll(false)}
      >
        {more > 0 ? (
          <>
            <p>Delete the {count(files?.length ?? 0)} files listed?</p>
            <p>
              The {count(more)} more in <span className="mono">{subdir}/</span> that are not listed stay.
            </p>
          </>
        ) : (
          <>
            <p>
              Delete all {files?.length ?? 0} file{files?.length === 1 ? '' : 's'}?
            </p>
            <p>
              Everything in <span className="mono">{subdir}/</span> of this server goes.
            </p>
          </>
        )}
        {running && <p className="text-danger">The server is running and may be using these files: stop it first to delete them safely.</p>}
      </ConfirmDialog>
      <UndoBar
        shown={batch.length > 0}
        text={`Undo deletion of ${batch.length} ${batch.length === 1 ? 'file' : 'files'}?`}
        detail={undoDetail(batch.map((e) => e.name))}
        onUndo={undo}
        onHold={hold}
      />
      {compat && <IncompatibleModsDialog results={compatibility.incompatible} onDismiss={compatibility.dismissIncompatible} />}
    </section>
  );
}
