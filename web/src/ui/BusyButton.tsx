// A control whose action is under way waits for it, but keeps the focus: a disabled button (or
// field) would drop it to the page, and a keyboard or screen-reader user would have to find the
// way back. It is marked aria-disabled instead, and ignores presses meanwhile.
import { useLayoutEffect, useRef, type ComponentProps } from 'react';

/** A button that, while `busy`, stays focusable, is marked aria-disabled and does nothing when pressed. */
export function BusyButton({ busy, onClick, ...rest }: ComponentProps<'button'> & { busy: boolean }) {
  return (
    <button
      type="button"
      {...rest}
      aria-disabled={busy || rest['aria-disabled'] || undefined}
      onClick={(e) => {
        // Nor does it submit its form.
        if (busy) e.preventDefault();
        else onClick?.(e);
      }}
    />
  );
}

/**
 * For a control that goes away once its action is done (an editor closed by its Save, a list's row
 * removed): `handOff(to)`, called as the action starts, has the focus go to `to()`, the control that
 * takes the place, when the focus is dropped to the page. Once the user has put the focus
 * elsewhere meanwhile, it stays there.
 */
export function useFocusHandOff(): (to: () => HTMLElement | null) => void {
  const pending = useRef<{ from: Element | null; to: () => HTMLElement | null } | null>(null);
  useLayoutEffect(() => {
    const hand = pending.current;
    if (!hand) return;
    if (focusDropped()) {
      const to = hand.to();
      if (!to) return;
      to.focus();
    } else if (document.activeElement === hand.from) return;
    pending.current = null;
  });
  return (to) => {
    pending.current = { from: document.activeElement, to };
  };
}

/** Whether the focus is on no control: on the page itself, as when the focused control went away. */
export function focusDropped(): boolean {
  return document.activeElement === null || document.activeElement === document.body;
}
