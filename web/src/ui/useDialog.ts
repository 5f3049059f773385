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

// How many controls on either side of the one that opened a dialog are kept in mind, to take the
// focus should that one be gone when the dialog closes (a row the dialog deleted).
const NEIGHBOURS = 20;

/** The controls of the page before `el` (nearest first) and after it, outside `box`. */
function neighbours(el: HTMLElement | null, box: HTMLElement): HTMLElement[] {
  if (!el) return [];
  const all = focusables(document.body).filter((c) => !box.contains(c));
  const at = all.indexOf(el);
  if (at < 0) return [];
  return [...all.slice(at + 1, at + 1 + NEIGHBOURS), ...all.slice(Math.max(0, at - NEIGHBOURS), at).reverse()];
}

// Where the engine cannot say whether a control is drawn, it counts as drawn.
const usable = (el: HTMLElement) => el.isConnected && !el.matches(':disabled') && (el.checkVisibility?.() ?? true);
const focusLost = () => document.activeElement === null || document.activeElement === document.body;

/**
 * Gives the focus back after a dialog: to `before`, the control that had it; when that is disabled
 * for the moment (its action runs), once it is enabled again, unless the focus went elsewhere
 * meanwhile; when it is gone, to the next control after it that is still there (else the one before).
 */
// What a dialog that closed in this same update owed the focus to: a dialog that opens in its place
// (a progress dialog after a confirmation) gives the focus back there in turn.
let owed: { before: HTMLElement | null; near: HTMLElement[] } | null = null;

function giveFocusBack(before: HTMLElement | null, near: HTMLElement[]): void {
  if (before?.isConnected && before.matches(':disabled')) {
    const watch = new MutationObserver(() => {
      if (!before.isConnected) return stop();
      if (before.matches(':disabled')) return;
      stop();
      if (focusLost()) before.focus();
    });
    const stop = () => {
      watch.disconnect();
      document.removeEventListener('focusin', stop);
    };
    watch.observe(document.body, { attributes: true, attributeFilter: ['disabled'], subtree: true, childList: true });
    document.addEventListener('focusin', stop);
    return;
  }
  const next = before && usable(before) ? before : near.find(usable);
  next?.focus();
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
    const inherited = focusLost() ? owed : null;
    const before = inherited ? inherited.before : document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const near = inherited ? inherited.near : neighbours(before, el);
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
      // The focus returns to what had it (or what took its place), unless it went elsewhere meanwhile.
      if (focusLost() || el.contains(document.activeElement)) {
        const mine = { before, near };
        owed = mine;
        setTimeout(() => {
          if (owed === mine) owed = null;
        });
        giveFocusBack(before, near);
      }
    };
  }, [box]);
}
