// What every dialog of the page does with the keyboard: the focus moves into it when it opens, Tab
// and Shift+Tab cycle through its controls without ever reaching the page behind it, Escape closes
// it, and the focus goes back where it was when it closes. Of dialogs open over each other only
// the last one opened takes the keys.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import { liveRegionIn } from './LiveRegion';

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
  const near = [...all.slice(at + 1, at + 1 + NEIGHBOURS), ...all.slice(Math.max(0, at - NEIGHBOURS), at).reverse()];
  // A control of the view has neighbours in the view only: the sidebar's and the title bar's are
  // elsewhere (giveFocusBack turns to the view's heading when none is left).
  const main = el.closest('main');
  return main ? near.filter((c) => main.contains(c)) : near;
}

const nameOf = (el: Element) => `${el.tagName} ${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim()}`;

/**
 * For a control of the view: finds, once the view is drawn anew, the control that stands for it
 * there, of the same kind and name and with as many such before it in the view (none when the
 * view has none such).
 */
function sameControlAnew(el: HTMLElement): () => HTMLElement | undefined {
  const main = el.closest('main');
  const name = nameOf(el);
  const rank = main
    ? focusables(main)
        .filter((c) => nameOf(c) === name)
        .indexOf(el)
    : -1;
  return () => {
    const now = document.querySelector('main');
    if (!now || rank < 0) return undefined;
    const found = focusables(now).filter((c) => nameOf(c) === name)[rank];
    return found && usable(found) ? found : undefined;
  };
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
let owed: { before: HTMLElement | null; near: HTMLElement[]; inView: boolean } | null = null;

function giveFocusBack(before: HTMLElement | null, near: HTMLElement[], inView: boolean): void {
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
  // With no neighbour left of a control of the view (the view itself went, or was drawn anew), the
  // heading of the view shown now.
  const next = before && usable(before) ? before : (near.find(usable) ?? (inView ? heading() : null));
  if (!next) return;
  const anew = sameControlAnew(next);
  next.focus();
  // It may go in the very update that takes the dialog away: a view drawn anew under the dialog
  // (another server selected meanwhile) is still in the page while its dialog is taken down. Once
  // that update is in, the focus goes on to the same control as drawn anew, else a neighbour left,
  // else the view's heading (its area until the heading is drawn); it never stays on the page.
  const after = new MutationObserver(() => {
    after.disconnect();
    if (next.isConnected || !focusLost()) return;
    const left = anew() ?? near.find(usable);
    if (left) left.focus();
    else if (inView) focusNewHeading(null);
  });
  after.observe(document.body, { childList: true, subtree: true });
}

// The view shown: the address's place, without its tab or other query.
const viewOf = () => window.location.hash.replace(/\?.*$/, '');
const heading = () => document.querySelector<HTMLElement>('main h1');

/**
 * After a dialog that opened another view (a server added, then shown): the focus goes to that
 * view's heading, which names where the user now is, once the view has drawn it; unless the focus
 * went to a control meanwhile. Neither the control that opened the dialog (gone with its view) nor
 * its neighbours (the sidebar's, still there) are where the user is. The view may be drawn in more
 * than one step (the place changes after the server does): whenever the heading that has the focus
 * goes, the next one takes it, until the user moves the focus.
 */
let stopHeadingWatch = () => {};
export function focusNewHeading(old: HTMLElement | null): void {
  stopHeadingWatch();
  let mine: HTMLElement | null = null;
  const waiting = () => focusLost() || document.activeElement?.matches('main') || document.activeElement === mine;
  const step = () => {
    const h = heading();
    if (!h || h === old || h === mine || !waiting()) {
      // The view not drawn yet (its script still loading), or the dialog that had the focus gone
      // before it: the focus waits on the view's area, never on the page, and goes on to the
      // heading once it is drawn.
      if (mine === null && focusLost()) document.querySelector<HTMLElement>('main')?.focus({ preventScroll: true });
      return;
    }
    mine = h;
    h.focus({ preventScroll: true });
  };
  const watch = new MutationObserver(step);
  const onFocus = (e: FocusEvent) => {
    if (!(e.target instanceof Element && (e.target.matches('main') || e.target === mine))) stop();
  };
  const stop = () => {
    watch.disconnect();
    document.removeEventListener('focusin', onFocus);
  };
  stopHeadingWatch = stop;
  watch.observe(document.body, { childList: true, subtree: true });
  document.addEventListener('focusin', onFocus);
  step();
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

  // In the commit that mounts or unmounts the dialog: the focus is never left on the page between the
  // dialog's going and its being given back.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const inherited = focusLost() ? owed : null;
    const before = inherited ? inherited.before : document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const near = inherited ? inherited.near : neighbours(before, el);
    const inView = inherited ? inherited.inView : !!before?.closest('main');
    const view = viewOf();
    const viewHeading = heading();
    open.push(el);
    // What is said while the dialog is open is said inside it: the page outside is hidden then.
    const dropRegion = liveRegionIn(el);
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
      dropRegion();
      const i = open.lastIndexOf(el);
      if (i >= 0) open.splice(i, 1);
      // The focus returns to what had it (or what took its place), unless it went elsewhere meanwhile;
      // to the heading of the view the dialog opened, if it opened one (the frame may have put the
      // focus on the view's area already).
      const moved = viewOf() !== view;
      if (moved && (focusLost() || el.contains(document.activeElement) || document.activeElement?.matches('main'))) {
        focusNewHeading(viewHeading);
      } else if (focusLost() || el.contains(document.activeElement)) {
        const mine = { before, near, inView };
        owed = mine;
        setTimeout(() => {
          if (owed === mine) owed = null;
        });
        giveFocusBack(before, near, inView);
      }
    };
  }, [box]);
}
