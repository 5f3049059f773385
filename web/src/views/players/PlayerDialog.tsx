// The question before a kick or a ban of an online player; a ban's with its reason and duration.
import { useState } from 'react';
import { ActionForm } from '../../ui/ActionForm';
import { Modal } from '../../ui/Modal';
import { BAN_DURATIONS } from './players';

export type Dialog = { kind: 'kick' | 'ban'; player: string } | null;

/** `onConfirm` gets the reason typed (untrimmed) and the index of the duration chosen in BAN_DURATIONS. */
export function PlayerDialog({
  dialog,
  onClose,
  onConfirm,
}: {
  dialog: Dialog;
  onClose: () => void;
  onConfirm: (reason: string, duration: number) => void;
}) {
  return (
    <Modal open={dialog !== null} title={dialog?.kind === 'ban' ? 'Ban player?' : 'Kick player?'} onClose={onClose}>
      {dialog && <Question key={`${dialog.kind} ${dialog.player}`} dialog={dialog} onClose={onClose} onConfirm={onConfirm} />}
    </Modal>
  );
}

// Mounted with every opening: a reason and a duration are the dialog's, gone with it whether it
// was confirmed or cancelled. Enter in the reason does what the dialog's button does.
function Question({
  dialog,
  onClose,
  onConfirm,
}: {
  dialog: NonNullable<Dialog>;
  onClose: () => void;
  onConfirm: (reason: string, duration: number) => void;
}) {
  const [reason, setReason] = useState('');
  const [duration, setDuration] = useState(0);
  return (
    <ActionForm bare onSubmit={() => onConfirm(reason, duration)}>
      <p className="dialog-text">
        Are you sure you want to {dialog.kind} <strong>{dialog.player}</strong>?
      </p>
      {dialog.kind === 'ban' && (
        <div className="dialog-field">
          <input
            className="input"
            placeholder="Reason (optional)"
            aria-label="Reason"
            value={reason}
            onChange={(e) => setReason(e.target.value)}
          />
          <select className="input" aria-label="Duration" value={duration} onChange={(e) => setDuration(Number(e.target.value))}>
            {BAN_DURATIONS.map((d, i) => (
              <option key={d.label} value={i}>
                {d.label}
              </option>
            ))}
          </select>
        </div>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="submit" className="button danger">
          {dialog.kind === 'ban' ? 'Ban' : 'Kick'}
        </button>
      </div>
    </ActionForm>
  );
}
