// What every dialog of the page does with the keyboard: the focus moves into it when it opens, Tab
// and Shift+Tab cycle through its controls without ever reaching the page behind it, Escape closes
// it, and the focus goes back where it was when it closes. Of dialogs open over each other only
// the last one opened takes the keys.
import { useEffect, useRef, type RefObject } from 'react';

export const FOCUSABLE =
  'input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

/** Whether the key is Tab or Shift+Tab: WebKitGTK names Shift+Tab's key (ISO_Left_Tab) otherwise, but gives it Tab's key code. */
export const isTabKey = (e: KeyboardEvent): boolean => e.key === 'Tab' || e.keyCode === 9;

// The boxes of the open dialogs, in the order they opened.
const open: HTMLElement[] = [];

/** Whether `box` is the dialog that takes the keys: the last one opened that is still open. */
export function isTopmostDialog(box: HTMLElement): boolean {
  return open[open.length - 1] === box;
}

function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('[inert]'));
}

export interface DialogOptions {
  /** Closes the dialog; Escape calls it. Without it Escape does nothing. */
  onClose?: () => void;
  /** Where the first focus goes inside the box (a selector); the box's first control when absent or not found. */
  initialFocus?: string;
}

/** Gives the box (mounted with the dialog) the dialog's keyboard behaviour while it is mounted. */
export function useDialog(box: RefObject<HTMLElement | null>, { onClose, initialFocus }: DialogOptions = {}): void {
  const close = useRef(onClose);
  close.current = onClose;
  const first = useRef(initialFocus);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    open.push(el);
    // A field that took the focus itself (autoFocus) keeps it.
    if (!el.contains(document.activeElement)) {
      const wanted = first.current ? el.querySelector<HTMLElement>(`:is(${first.current}):is(${FOCUSABLE})`) : null;
      (wanted ?? focusables(el)[0] ?? el).focus();
    }

    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !isTopmostDialog(el)) return;
      if (e.key === 'Escape') {
        if (!close.current) return;
        e.preventDefault();
        close.current();
        return;
      }
      if (!isTabKey(e)) return;
      const list = focusables(el);
      e.preventDefault();
      if (list.length === 0) {
        el.focus();
        return;
      }
      const at = list.indexOf(document.activeElement as HTMLElement);
      // From outside the box (or its frame itself) Tab enters at the first control, Shift+Tab at the last.
      const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? list.length - 1 : 1)) % list.length;
      list[next].focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      const i = open.lastIndexOf(el);
      if (i >= 0) open.splice(i, 1);
      // The focus returns to what had it, unless it went elsewhere meanwhile or that is gone.
      const lost = document.activeElement === null || document.activeElement === document.body || el.contains(document.activeElement);
      if (lost && before?.isConnected) before.focus();
    };
  }, [box]);
}
