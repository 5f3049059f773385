// The compatibility display's work for one listing of the Mods folder: the full check with its
// progress line, the automatic check while the setting is on, and the checks of added files.
import { useEffect, useReducer, useRef, useState } from 'react';
import { checkModCompatibility, checkSingleModCompatibility, onModCompatProgress } from '../../../ipc';
import { failureAs, logFailure } from '../../../platform/log';
import { announce } from '../../../ui/announce';
import { useStore } from '../../../ui/store';
import { autoCheckModCompatibility } from '../../server/public';
import { COMPAT_LABELS } from './CompatDisplay';
import { filesToCheck, hasVerdicts, storeVerdicts, subscribeVerdicts, type FileEntry, type ModCompatResult } from './modCompat';

export interface ModCompatibility {
  /** (checked, total) while a full check runs. */
  progress: readonly [number, number] | null;
  fullCheckRunning: boolean;
  incompatible: readonly ModCompatResult[];
  checkAll: () => void;
  checkAdded: (names: readonly string[]) => void;
  dismissIncompatible: () => void;
}

/** A full check's verdicts, said as the rows' badges show them: each verdict with its files. */
function verdictsSaid(results: readonly ModCompatResult[]): string {
  const files = new Map<string, string[]>();
  for (const r of results) files.set(r.status, [...(files.get(r.status) ?? []), r.filename]);
  return [...files].map(([status, names]) => `${COMPAT_LABELS[status] ?? status}: ${names.join(', ')}.`).join(' ');
}

export function useModCompatibility(folder: string | null, files: readonly FileEntry[] | null): ModCompatibility {
  const auto = useStore(autoCheckModCompatibility.store);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [progress, setProgress] = useState<readonly [number, number] | null>(null);
  const [fullCheckRunning, setFullCheckRunning] = useState(false);
  const [incompatible, setIncompatible] = useState<readonly ModCompatResult[]>([]);
  const [added, setAdded] = useState<ReadonlyMap<string, ModCompatResult>>(new Map());
  const filesRef = useRef(files);
  filesRef.current = files;

  useEffect(() => subscribeVerdicts(redraw), []);

  /** A full check of `folder`; its outcome is dropped once `abandoned()` says so. */
  const fullCheck = async (at: string, list: readonly FileEntry[], total: number, abandoned: () => boolean, said = false) => {
    setProgress([0, total]);
    setFullCheckRunning(true);
    const unlisten = await onModCompatProgress((checked, all) => {
      if (!abandoned()) setProgress([checked, all]);
    }).catch(failureAs(null, 'listening to the compatibility progress'));
    try {
      const results = await checkModCompatibility(at);
      if (!abandoned()) {
        storeVerdicts(at, list, results);
        if (said) announce(results.length === 0 ? 'No mods to check.' : verdictsSaid(results));
      }
    } catch (e) {
      logFailure('the compatibility check')(e);
      if (said && !abandoned()) announce(`The compatibility check failed: ${String(e)}`);
    } finally {
      unlisten?.();
      setFullCheckRunning(false);
      if (!abandoned()) setProgress(null);
    }
  };

  // Runs again whenever the listing is read again; files already judged at their size are skipped.
  useEffect(() => {
    if (!auto || !folder || !files) return;
    const todo = filesToCheck(folder, files);
    if (todo.length === 0) return;
    let abandoned = false;
    const gone = () => abandoned;
    if (!hasVerdicts(folder)) {
      void fullCheck(folder, files, todo.length, gone);
    } else {
      Promise.all(todo.map((f) => checkSingleModCompatibility(folder, f.name))).then(
        (results) => !abandoned && storeVerdicts(folder, files, results),
        logFailure('the compatibility check'),
      );
    }
    return () => {
      abandoned = true;
      setProgress(null);
    };
  }, [auto, folder, files]);

  // An added file's verdict is kept once its row is in the list.
  useEffect(() => {
    if (!folder || !files || added.size === 0) return;
    const rows = new Map(files.map((f) => [f.name, f]));
    const shown = [...added.values()].filter((r) => rows.has(r.filename));
    if (shown.length === 0) return;
    storeVerdicts(
      folder,
      shown.map((r) => rows.get(r.filename)!),
      shown,
    );
    const bad = shown.filter((r) => r.status === 'incompatible');
    if (bad.length > 0) setIncompatible((list) => [...list, ...bad]);
    setAdded((m) => {
      const next = new Map(m);
      shown.forEach((r) => next.delete(r.filename));
      return next;
    });
  }, [folder, files, added]);

  return {
    progress,
    fullCheckRunning,
    incompatible,
    checkAll: () => {
      if (folder && filesRef.current) void fullCheck(folder, filesRef.current, filesRef.current.length, () => false, true);
    },
    checkAdded: (names) => {
      if (!folder) return;
      for (const name of names)
        // A failed check of an added file is not shown.
        checkSingleModCompatibility(folder, name).then(
          (r) => setAdded((m) => new Map(m).set(name, r)),
          logFailure('checking an added mod'),
        );
    },
    dismissIncompatible: () => setIncompatible([]),
  };
}
