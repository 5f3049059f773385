import { X } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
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

const FOCUSABLE =
  'input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

// Rendered at the end of the body, so that of two open dialogs the later one lies on top.
export function Modal({ open, title, onClose, size = 'default', children }: ModalProps) {
  if (!open) return null;
  return (
    <ModalBox title={title} onClose={onClose} size={size}>
      {children}
    </ModalBox>
  );
}

// Mounted with every opening: the keyboard's focus moves into the box, and Escape closes the topmost
// dialog as a click beside it would.
function ModalBox({ title, onClose, size, children }: Omit<ModalProps, 'open'> & { size: ModalSize }) {
  // A click counts as outside only when it also began outside the box (not a drag out of it).
  const pressedOutside = useRef(false);
  const overlay = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const topmost = () => {
      const overlays = document.querySelectorAll('.modal-overlay');
      return overlays[overlays.length - 1] === overlay.current;
    };
    const el = box.current;
    // A field that took the focus itself (autoFocus) keeps it.
    if (el && topmost() && !el.contains(document.activeElement)) {
      const first = el.querySelector<HTMLElement>(`.modal-body :is(${FOCUSABLE})`);
      (first ?? el).focus();
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || !topmost()) return;
      e.preventDefault();
      close.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const full = size === 'full';
  return createPortal(
    <div
      ref={overlay}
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
      <div ref={box} className={`modal modal-${size}`} role="dialog" aria-modal="true" tabIndex={-1}>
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
