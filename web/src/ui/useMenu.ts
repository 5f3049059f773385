// What every menu button of the page does with the keyboard: Enter, Space or Down opens its menu on
// the checked item (else the first), Up on the last; Up, Down, Home and End go through the items
// (round at either end); Escape, or a click outside, closes it, and the focus goes back to the
// button; Tab closes it and goes on.
//
// To a screen reader it is a button that opens and closes (aria-expanded) the menu it controls
// (aria-controls): the window's engine (WebKitGTK) makes any button with aria-haspopup a combo box
// on the accessibility bus, which a screen reader offers as a list of values to choose from.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { useDismiss } from './useDismiss';

/** The index `key` moves to in a row of `count` from `at` (round at either end), or null for another key. */
export function movedTo(key: string, at: number, count: number, back: string, forth: string): number | null {
  if (count === 0) return null;
  if (key === forth) return (at + 1) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (key === back) return at < 0 ? count - 1 : (at + count - 1) % count;
  return null;
}

/** The items of the menu that can take the focus, in order. */
function itemsOf(menu: HTMLElement | null): HTMLElement[] {
  const all = menu?.querySelectorAll<HTMLElement>('[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]') ?? [];
  return Array.from(all).filter((el) => !el.matches(':disabled'));
}

const isChecked = (el: HTMLElement) => el.matches('[aria-checked="true"], [aria-current]:not([aria-current="false"])');

export interface Menu {
  open: boolean;
  buttonRef: RefObject<HTMLButtonElement | null>;
  menuRef: RefObject<HTMLDivElement | null>;
  /** Closes the menu; with `refocus`, the focus goes back to its button (after a choice made in it). */
  close: (refocus?: boolean) => void;
  /** Spread on the menu button. */
  buttonProps: {
    ref: RefObject<HTMLButtonElement | null>;
    'aria-expanded': boolean;
    /** The menu's id while it is open. */
    'aria-controls': string | undefined;
    onClick: () => void;
    onKeyDown: (e: KeyboardEvent<HTMLButtonElement>) => void;
  };
  /** Spread on the menu's box (which is mounted only while `open`). */
  menuProps: {
    ref: RefObject<HTMLDivElement | null>;
    id: string;
    role: 'menu';
    onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => void;
  };
}

/**
 * One menu button and its menu. `onOpen` hears every opening (a bar of several menus closes the
 * others there). `inside` are further boxes a click in which keeps the menu open.
 */
export function useMenu({ onOpen, inside = [] }: { onOpen?: () => void; inside?: readonly RefObject<HTMLElement | null>[] } = {}): Menu {
  // The item the focus goes to when the menu opens: the checked or first one, or the last; null while shut.
  const [at, setAt] = useState<'first' | 'last' | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuId = useId();
  const open = at !== null;

  const close = (refocus = false) => {
    setAt(null);
    if (refocus) buttonRef.current?.focus();
  };
  const show = (where: 'first' | 'last') => {
    onOpen?.();
    setAt(where);
  };

  useDismiss(open, () => setAt(null), [menuRef, buttonRef, ...inside], buttonRef);

  const focusItem = (where: 'first' | 'last') => {
    const items = itemsOf(menuRef.current);
    const to = where === 'last' ? items[items.length - 1] : (items.find(isChecked) ?? items[0]);
    to?.focus();
  };
  useEffect(() => {
    if (at !== null) focusItem(at);
  }, [at]);

  return {
    open,
    buttonRef,
    menuRef,
    close,
    buttonProps: {
      ref: buttonRef,
      'aria-expanded': open,
      'aria-controls': open ? menuId : undefined,
      // Enter and Space press the button: a press opens the menu, or closes it.
      onClick: () => (open ? setAt(null) : show('first')),
      onKeyDown: (e) => {
        if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
        e.preventDefault();
        const where = e.key === 'ArrowUp' ? 'last' : 'first';
        if (open) focusItem(where);
        else show(where);
      },
    },
    menuProps: {
      ref: menuRef,
      id: menuId,
      role: 'menu',
      onKeyDown: (e) => {
        if (e.key === 'Tab') {
          setAt(null);
          return;
        }
        const items = itemsOf(menuRef.current);
        const to = movedTo(e.key, items.indexOf(document.activeElement as HTMLElement), items.length, 'ArrowUp', 'ArrowDown');
        if (to === null) return;
        e.preventDefault();
        items[to].focus();
      },
    },
  };
}
