// The dialogs of a file row: renaming it, and editing it as text.
import { useState } from 'react';
import { renameServerFile } from '../../../ipc';
import { Modal } from '../../../ui/Modal';
import { useAction } from '../../../ui/useAction';
import { FileEditor } from '../configs/FileEditor';
import { BusyButton } from '../../../ui/BusyButton';
import { announce } from '../../../ui/announce';

export function RenameDialog({
  folder,
  subdir,
  name,
  onDone,
  onClose,
}: {
  folder: string;
  subdir: string;
  name: string;
  /** Called once renamed, with the new name; the dialog closes once it has done (the list read again). */
  onDone: (renamed: string) => Promise<void>;
  onClose: () => void;
}) {
  const [text, setText] = useState(name);
  const rename = useAction(async () => {
    const next = text.trim();
    if (next === '' || next === name) return onClose();
    try {
      await renameServerFile(folder, subdir, name, next);
    } catch (e) {
      announce(String(e));
      throw e;
    }
    await onDone(next);
    onClose();
    announce(`Renamed "${name}" to "${next}".`);
  });
  return (
    <Modal open title="Rename file" onClose={onClose}>
      <input
        className="input folder-rename"
        aria-label="New name"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && void rename.run()}
      />
      {rename.error && <p className="text-danger">{rename.error}</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <BusyButton className="button primary" busy={rename.busy} onClick={() => void rename.run()}>
          Rename
        </BusyButton>
      </div>
    </Modal>
  );
}

export function EditDialog({ folder, subdir, name, onClose }: { folder: string; subdir: string; name: string; onClose: () => void }) {
  return (
    <Modal open size="large" title={`Edit ${name}`} onClose={onClose}>
      <FileEditor folder={folder} heading={name} candidates={[{ subdir, filename: name }]} onClose={onClose} savingLabel="Saving..." />
    </Modal>
  );
}
