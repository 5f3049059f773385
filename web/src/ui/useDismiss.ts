// How an open menu or popover goes away: a mouse press outside it (and outside the button that
// opened it), or Escape, as a dialog closes on Escape.
import { useEffect, useRef, type RefObject } from 'react';

/**
 * While `open`, calls `close` on a mouse press outside every one of `inside`, and on Escape. When
 * the focus was inside on Escape, it goes to `returnTo` (the button that opened the menu).
 */
export function useDismiss(
  open: boolean,
  close: () => void,
  inside: readonly RefObject<HTMLElement | null>[],
  returnTo?: RefObject<HTMLElement | null>,
): void {
  const latest = useRef({ close, inside, returnTo });
  latest.current = { close, inside, returnTo };

  useEffect(() => {
    if (!open) return;
    const within = (t: EventTarget | null) => latest.current.inside.some((r) => r.current?.contains(t as Node));
    const onPress = (e: MouseEvent) => {
      if (!within(e.target)) latest.current.close();
    };
    // Capture, and the key is taken: a dialog behind does not close with the same press of Escape.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      const hadFocus = within(document.activeElement);
      latest.current.close();
      if (hadFocus) latest.current.returnTo?.current?.focus();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open]);
}
