import { X } from 'lucide-react';
import { createContext, useContext, useId, useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useDialog } from './useDialog';
import './modal.css';

// The id of the open dialog's description: the text that says what it asks or does (a question and
// its consequence), which a screen reader says with the dialog's title as the focus enters it.
const DescriptionId = createContext<string | undefined>(undefined);

/** The id to give the text that describes the dialog this is drawn in. */
export function useDialogDescription(): string | undefined {
  return useContext(DescriptionId);
}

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
  if (!open) return null;
  return (
    <ModalBox title={title} onClose={onClose} size={size}>
      {children}
    </ModalBox>
  );
}

// Mounted with every opening: the keyboard's focus moves into the box and stays in it, and Escape
// closes the topmost dialog as a click beside it would.
function ModalBox({ title, onClose, size, children }: Omit<ModalProps, 'open'> & { size: ModalSize }) {
  // A click counts as outside only when it also began outside the box (not a drag out of it).
  const pressedOutside = useRef(false);
  const box = useRef<HTMLDivElement>(null);
  // The dialog is named by its title, so that it is found by it.
  const titleId = useId();
  const descriptionId = useId();
  // Described only by a text that is there: a dialog without one (a form, a browser) points nowhere.
  // Set before the focus moves in, and kept as the body changes.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const mark = () => {
      if (el.querySelector(`[id="${descriptionId}"]`)) el.setAttribute('aria-describedby', descriptionId);
      else el.removeAttribute('aria-describedby');
    };
    mark();
    const watch = new MutationObserver(mark);
    watch.observe(el, { subtree: true, childList: true });
    return () => watch.disconnect();
  }, [descriptionId]);
  useDialog(box, { onClose, initialFocus: '.modal-body *' });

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
      <div ref={box} className={`modal modal-${size}`} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        <div className="modal-header">
          <h2 id={titleId}>{title}</h2>
          {full && (
            <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
              <X size={18} aria-hidden="true" />
            </button>
          )}
        </div>
        <div className="modal-body">
          <DescriptionId.Provider value={descriptionId}>{children}</DescriptionId.Provider>
        </div>
      </div>
    </div>,
    document.body,
  );
}
