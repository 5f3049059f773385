// A control whose name changes with state (Start and Stop, Op and Deop) is drawn anew with each
// name: WebKitGTK tells the accessibility bus nothing of a label changed in place, so a screen reader
// would go on calling the control by its old name. A new element in the old one's place is told of
// (a child added, with its name), and the focus, if the old one had it, moves to the new one (a
// focus event: the new name is read out). A busy label ("Starting…") is no new name: a busy
// control is heard through its busy state (BusyButton), keeps the element it had while its work
// runs, and is drawn anew once it is done if its name then differs (Start, Starting…, Stop: one
// new element, named Stop; a refused Start: none).
import { cloneElement, Fragment, useCallback, useRef, type ReactElement, type Ref, type RefCallback, type RefObject } from 'react';

export interface RenamedProps<T extends HTMLElement> {
  /** The name the control has now; a new one draws the control anew. */
  name: string;
  /** The control's work is under way: its name meanwhile (a busy label) draws nothing anew. */
  busy?: boolean;
  /** Set to the control's element, for code that needs it (a ref of the control's own is replaced). */
  also?: RefObject<T | null>;
  /** The control. */
  children: ReactElement<{ ref?: Ref<T> }>;
}

/** Draws the control of `children` anew whenever `name` changes, the focus kept on it. */
export function Renamed<T extends HTMLElement>({ name, busy = false, also, children }: RenamedProps<T>) {
  // The name the control was last drawn with while not busy.
  const drawn = useRef(name);
  if (!busy) drawn.current = name;
  const hadFocus = useRef(false);
  const keep = useRef(also);
  keep.current = also;
  // Detached before the old element leaves the page (the focus is still on it then), attached once
  // the new one is in.
  const ref = useCallback<RefCallback<T>>((el) => {
    if (!el) return;
    if (keep.current) keep.current.current = el;
    const dropped = document.activeElement === null || document.activeElement === document.body;
    if (hadFocus.current && dropped) el.focus({ preventScroll: true });
    hadFocus.current = false;
    return () => {
      hadFocus.current = document.activeElement === el;
      if (keep.current?.current === el) keep.current.current = null;
    };
  }, []);
  return <Fragment key={drawn.current}>{cloneElement(children, { ref })}</Fragment>;
}
