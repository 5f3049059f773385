import { X } from 'lucide-react';
import { useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import './modal.css';

export type ModalSize = 'default' | 'large' | 'xlarge' | 'full';

export interface ModalProps {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  size?: ModalSize;
  children?: ReactNode;
}

// Rendered at the end of the body, so that of two open dialogs the later one lies on top.
export function Modal({ open, title, onClose, size = 'default', children }: ModalProps) {
  // A click counts as outside only when it also began outside the box (not a drag out of it).
  const pressedOutside = useRef(false);
  if (!open) return null;
  const full = size === 'full';
  return createPortal(
    <div
      className="modal-overlay"
      onMouseDown={(e) => {
        pressedOutside.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        const outside = pressedOutside.current && e.target === e.currentTarget;
        pressedOutside.current = false;
        if (outside && !full) onClose();
      }}
    >
      <div className={`modal modal-${size}`} role="dialog" aria-modal="true">
        <div className="modal-header">
          <h2>{title}</h2>
          {full && (
            <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
              <X size={18} aria-hidden="true" />
            </button>
          )}
        </div>
        <div className="modal-body">{children}</div>
      </div>
    </div>,
    document.body,
  );
}
