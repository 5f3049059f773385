// A plain text editor of one server file. It saves only to the file it read, and offers no Save
// when the read failed (its empty text must never replace the file).
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { readServerFileText, writeServerFileText } from '../../../ipc';
import type { FileRef } from './configFiles';
import { BusyButton } from '../../../ui/BusyButton';
import './configs.css';

const SAVED_MS = 2500;

/** Reads the first of `candidates` that can be read; answers it with its text. */
async function readFirst(folder: string, candidates: readonly FileRef[]): Promise<{ ref: FileRef; text: string }> {
  let failure: unknown = 'No file to open';
  for (const ref of candidates) {
    try {
      return { ref, text: await readServerFileText(folder, ref.subdir, ref.filename) };
    } catch (e) {
      failure = e;
    }
  }
  throw failure;
}

export function FileEditor({
  folder,
  heading,
  candidates,
  onClose,
  savingLabel,
  generation = 0,
  children,
}: {
  folder: string;
  heading: string;
  candidates: readonly FileRef[];
  onClose: () => void;
  savingLabel: string;
  /** A change reads the file again (after a revert). */
  generation?: number;
  children?: ReactNode;
}) {
  const [opened, setOpened] = useState<FileRef | null>(null);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const key = JSON.stringify(candidates);

  useEffect(() => {
    let live = true;
    setText('');
    setError(null);
    setSaved(false);
    setOpened(null);
    readFirst(folder, JSON.parse(key) as FileRef[]).then(
      (r) => {
        if (!live) return;
        setOpened(r.ref);
        setText(r.text);
      },
      (e) => live && setError(String(e)),
    );
    return () => {
      live = false;
    };
  }, [folder, key, generation]);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const save = async () => {
    if (!opened) return;
    setSaving(true);
    setError(null);
    try {
      await writeServerFileText(folder, opened.subdir, opened.filename, text);
      setSaved(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setSaved(false), SAVED_MS);
    } catch (e) {
      setError(String(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="config-editor">
      <div className="config-editor-head">
        <h3 className="mono">{heading}</h3>
        <button type="button" className="button" onClick={onClose}>
          Close
        </button>
      </div>
      <textarea
        className="input config-editor-text"
        aria-label={heading}
        spellCheck={false}
        value={text}
        readOnly={!opened}
        onChange={(e) => {
          setText(e.target.value);
          setSaved(false);
        }}
      />
      <div className="config-editor-actions">
        {opened && (
          <BusyButton className="button primary" busy={saving} onClick={() => void save()}>
            {saving ? savingLabel : 'Save'}
          </BusyButton>
        )}
        {saved && <span className="text-success">Saved.</span>}
        {error && <span className="text-danger">{error}</span>}
      </div>
      {children}
    </div>
  );
}
