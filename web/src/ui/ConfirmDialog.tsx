import { useState, type ReactNode } from 'react';
import { Modal, useDialogDescription } from './Modal';
import { useAction } from './useAction';
import { BusyButton } from './BusyButton';
import { ActionForm } from './ActionForm';

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  confirmLabel: string;
  /** The confirm button's text while the action runs; the confirm label when absent. */
  busyLabel?: string;
  danger?: boolean;
  /** False keeps the confirm button disabled. */
  canConfirm?: boolean;
  /** Said when Enter is pressed while the action cannot be confirmed (a word typed wrong). */
  refusal?: string;
  /** A field the question asks for (a word to type): below the question, not part of it. */
  field?: ReactNode;
  /** Runs the action; a rejection is shown in the dialog, which stays open. */
  onConfirm: () => Promise<void>;
  onClose: () => void;
  children?: ReactNode;
}

// The body mounts with every opening, so a shown failure never outlives the dialog.
function ConfirmBody({
  confirmLabel,
  busyLabel,
  danger,
  canConfirm = true,
  refusal,
  field,
  onConfirm,
  onClose,
  children,
}: Omit<ConfirmDialogProps, 'open' | 'title'>) {
  const { busy, error, run } = useAction(onConfirm);
  // Enter pressed while the action cannot be confirmed; the refusal goes once it can.
  const [refused, setRefused] = useState(false);
  if (refused && canConfirm) setRefused(false);
  const shown = error ?? (refused && refusal !== undefined ? refusal : null);
  // Enter in a field of the question (a word to type) does what the action's button does. While
  // that button is disabled the browser submits nothing: the press is answered here.
  return (
    <ActionForm
      bare
      onSubmit={() => canConfirm && !busy && void run()}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !canConfirm && e.target instanceof HTMLInputElement) setRefused(true);
      }}
    >
      <div className="dialog-text" id={useDialogDescription()}>
        {children}
      </div>
      {field}
      {shown !== null && (
        <p className="dialog-error text-danger" role="alert">
          {shown}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <BusyButton type="submit" className={`button ${danger ? 'danger' : 'primary'}`} busy={busy} disabled={!canConfirm}>
          {busy && busyLabel ? busyLabel : confirmLabel}
        </BusyButton>
      </div>
    </ActionForm>
  );
}

/** A dialog that asks before an action, with "Cancel" and the action's button. */
export function ConfirmDialog({ open, title, onClose, ...rest }: ConfirmDialogProps) {
  return (
    <Modal open={open} title={title} onClose={onClose}>
      <ConfirmBody onClose={onClose} {...rest} />
    </Modal>
  );
}
