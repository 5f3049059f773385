// Where the focus is, shown whenever the keyboard moves it. A dialog's Tab moves the focus by
// script, and engines differ on whether such a focus matches :focus-visible (WebKitGTK's does not
// for buttons and radio buttons): the root carries `data-keyboard` from a key that moves the focus
// until the next press of the mouse, and the stylesheet rings the focused control while it does.

import { isTabKey } from '../../ui/useDialog';

const MOVING_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);

/** Starts following what moves the focus; answers the function that stops it. */
export function startFocusRing(root: HTMLElement = document.documentElement): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (MOVING_KEYS.has(e.key) || isTabKey(e)) root.setAttribute('data-keyboard', '');
  };
  const onPointer = () => root.removeAttribute('data-keyboard');
  // Capture: a control that handles the key itself (a dialog's Tab) cannot hide it from here.
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('pointerdown', onPointer, true);
  return () => {
    document.removeEventListener('keydown', onKey, true);
    document.removeEventListener('pointerdown', onPointer, true);
    root.removeAttribute('data-keyboard');
  };
}
