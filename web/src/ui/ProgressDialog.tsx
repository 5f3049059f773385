import { LoaderCircle } from 'lucide-react';
import { Modal } from './Modal';
import './progressDialog.css';

/**
 * A dialog shown while a long operation runs. Cancel only closes it: the operation goes on, and
 * whatever it ends with still reaches the view.
 */
export function ProgressDialog({
  title,
  message,
  note,
  onCancel,
}: {
  title: string | null;
  message?: string;
  /** A line under the message, such as what Cancel does. */
  note?: string;
  onCancel: () => void;
}) {
  return (
    <Modal open={title !== null} title={title ?? ''} onClose={onCancel}>
      <div className="progress-dialog-body" aria-busy="true">
        <LoaderCircle size={20} className="progress-dialog-spin" aria-hidden="true" />
        <span>{message ?? 'This can take a few seconds...'}</span>
      </div>
      {note && <p className="progress-dialog-note">{note}</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
