// A control whose action is under way waits for it, but keeps the focus: a disabled button (or
// field) would drop it to the page, and a keyboard or screen-reader user would have to find the
// way back. It is marked aria-disabled instead, and ignores presses meanwhile.
//
// It is heard busy through its state (aria-busy: WebKitGTK tells the accessibility bus of the
// change), once as the work starts and once as it ends. The label it may show meanwhile
// ("Working...") changes in place, which raises nothing; such a control is never drawn anew for
// its busy label (see Renamed), which would raise a second focus event on its name.
import { useLayoutEffect, useRef, type ComponentProps } from 'react';

/** A button that, while `busy`, stays focusable, is marked aria-busy and aria-disabled, and does nothing when pressed. */
export function BusyButton({ busy, onClick, ...rest }: ComponentProps<'button'> & { busy: boolean }) {
  return (
    <button
      type="button"
      {...rest}
      aria-disabled={busy || rest['aria-disabled'] || undefined}
      aria-busy={busy || rest['aria-busy'] || undefined}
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

/**
 * For an action whose outcome takes its control away or disables it (a Disable once disabled): when
 * the action ends (`busy` turns false) with the focus dropped to the page, or left on a control now
 * disabled, the focus goes to `to()`, the control in its place. Runs in the commit that ends the
 * action, before the page is drawn (and before a dialog the action showed would give the focus
 * back: it finds the focus taken).
 */
export function useFocusAfter(busy: boolean, to: () => HTMLElement | null): void {
  const was = useRef(busy);
  useLayoutEffect(() => {
    const ended = was.current && !busy;
    was.current = busy;
    if (ended && (focusDropped() || document.activeElement?.matches(':disabled'))) to()?.focus();
  });
}

/**
 * For a row's control whose action removes the row: a `to` for useFocusHandOff, the control at the
 * same place among the `selector` matches in `list` once the row is gone (the next row's), else the
 * last one left, else `fallback()`.
 */
export function samePlace(list: HTMLElement | null, selector: string, fallback: () => HTMLElement | null): () => HTMLElement | null {
  const at = list ? Array.from(list.querySelectorAll(selector)).indexOf(document.activeElement as Element) : -1;
  return () => {
    const left = list?.isConnected ? Array.from(list.querySelectorAll<HTMLElement>(selector)) : [];
    return left.length > 0 ? left[Math.min(Math.max(at, 0), left.length - 1)] : fallback();
  };
}

/** Whether the focus is on no control: on the page itself, as when the focused control went away. */
export function focusDropped(): boolean {
  return document.activeElement === null || document.activeElement === document.body;
}
