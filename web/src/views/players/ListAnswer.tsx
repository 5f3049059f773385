// The answer to a change asked in a player list's field or by a player's button: a bubble laid over
// the card just under the field or the player's row (above it when the room below is out of sight),
// so that showing it moves no other field, row or button the user may be about to click. A press elsewhere or Escape puts it away.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import { useDismiss } from '../../ui/useDismiss';

/** The box of the nearest ancestor that scrolls: what of `el` is in sight. */
function sightOf(el: HTMLElement): { top: number; bottom: number } {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === 'auto' || overflowY === 'scroll') return p.getBoundingClientRect();
  }
  return { top: 0, bottom: window.innerHeight };
}

export function ListAnswer({
  text,
  danger,
  near,
  onDismiss,
}: {
  text: string;
  danger: boolean;
  /** The form or row the bubble hangs from: a press inside it keeps the bubble. */
  near: RefObject<HTMLElement | null>;
  onDismiss: () => void;
}) {
  const bubble = useRef<HTMLParagraphElement>(null);
  useDismiss(true, onDismiss, [near, bubble]);
  // Placed before it is painted; brought in sight only when neither side is (a field the window
  // shows in part).
  useLayoutEffect(() => {
    const el = bubble.current;
    const form = near.current;
    if (!el || !form) return;
    el.classList.replace('above', 'below');
    const view = sightOf(form);
    const field = form.getBoundingClientRect();
    const height = el.getBoundingClientRect().height;
    if (field.bottom + height > view.bottom && field.top - height >= view.top) el.classList.replace('below', 'above');
    el.scrollIntoView?.({ block: 'nearest' });
  }, [text, danger, near]);
  return (
    <p ref={bubble} className={`list-answer below${danger ? ' text-danger' : ''}`} role={danger ? 'alert' : 'status'}>
      {text}
    </p>
  );
}
