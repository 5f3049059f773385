// A control that saves on every change (a slider moved by a key held down, by arrow presses one
// after another, or dragged) tells the user what follows from the change only once it is done: a
// dialog opened under the keys or the pointer still moving the control would take their next
// presses and stop the move after one step.
import { useEffect, useRef, type FocusEvent, type KeyboardEvent, type PointerEvent } from 'react';

/** How long after the last key is let go a change by the keyboard counts as done. */
export const CHANGE_PAUSE_MS = 1200;

export interface ChangeDone<T extends HTMLElement> {
  /** Called with each change of the control's value. */
  changed: () => void;
  /** Spread on the control. */
  handlers: {
    onKeyDown: (e: KeyboardEvent<T>) => void;
    onKeyUp: (e: KeyboardEvent<T>) => void;
    onPointerDown: (e: PointerEvent<T>) => void;
    onBlur: (e: FocusEvent<T>) => void;
  };
}

/**
 * Calls `done` once after a run of changes of a control: when the pointer that moved it is let go
 * (wherever it is then), when the keys are let go and no other is pressed for CHANGE_PAUSE_MS, or
 * when the control loses the focus; never while a key or the pointer still holds it. Nothing when
 * nothing changed.
 */
export function useChangeDone<T extends HTMLElement>(done: () => void, pauseMs = CHANGE_PAUSE_MS): ChangeDone<T> {
  const pending = useRef(false);
  const pointerHeld = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const latest = useRef(done);
  latest.current = done;
  const releasePointer = useRef<(() => void) | null>(null);

  const finish = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
    if (!pending.current || pointerHeld.current) return;
    pending.current = false;
    latest.current();
  };

  useEffect(
    () => () => {
      clearTimeout(timer.current);
      releasePointer.current?.();
    },
    [],
  );

  return {
    changed: () => {
      pending.current = true;
    },
    handlers: {
      onKeyDown: () => {
        clearTimeout(timer.current);
        timer.current = undefined;
      },
      onKeyUp: () => {
        clearTimeout(timer.current);
        timer.current = setTimeout(finish, pauseMs);
      },
      onPointerDown: () => {
        // The pointer may be let go outside the control (a drag past its end): heard on the whole window.
        if (pointerHeld.current) return;
        pointerHeld.current = true;
        const up = () => {
          release();
          finish();
        };
        const release = () => {
          pointerHeld.current = false;
          window.removeEventListener('pointerup', up, true);
          window.removeEventListener('pointercancel', up, true);
          releasePointer.current = null;
        };
        window.addEventListener('pointerup', up, true);
        window.addEventListener('pointercancel', up, true);
        releasePointer.current = release;
      },
      onBlur: () => {
        if (!pointerHeld.current) finish();
      },
    },
  };
}
