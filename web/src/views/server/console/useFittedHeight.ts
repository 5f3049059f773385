import { useEffect, useLayoutEffect, type RefObject } from 'react';

/** The line area's least and greatest height, in pixels. */
const LEAST = 120;
const MOST = 420;

const footOf = (main: HTMLElement) => main.getBoundingClientRect().bottom - (parseFloat(getComputedStyle(main).paddingBottom) || 0);

/**
 * Sizes `box` (the line area) so that `card` ends at the foot of the scrolling main area while it
 * is scrolled to its top: the newest line and the command field are in sight together in a small
 * window, whatever the notices above the view take. Fitted again whenever the main area's size
 * changes (the window, a notice shown or put away).
 */
export function useFittedHeight(box: RefObject<HTMLElement | null>, card: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = box.current;
    const main = el?.closest('main');
    if (!el || !main || typeof ResizeObserver === 'undefined') return;
    const fit = () => {
      const inside = card.current;
      if (!inside) return;
      const top = el.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
      const below = inside.getBoundingClientRect().bottom - el.getBoundingClientRect().bottom;
      const room = footOf(main) - main.getBoundingClientRect().top - top - below;
      el.style.height = `${Math.round(Math.min(MOST, Math.max(LEAST, room)))}px`;
    };
    fit();
    const watch = new ResizeObserver(fit);
    watch.observe(main);
    return () => watch.disconnect();
  }, [box, card]);

  // Where even the least height leaves the card's foot out of sight (notices take most of a small
  // window), the view is scrolled on opening as far as it needs, never past the line area's top,
  // so that the newest line shows. After the layout effects, which put a view opened by navigation
  // at its top.
  useEffect(() => {
    const el = box.current;
    const inside = card.current;
    const main = el?.closest('main');
    if (!el || !inside || !main) return;
    const over = inside.getBoundingClientRect().bottom - footOf(main);
    const room = el.getBoundingClientRect().top - main.getBoundingClientRect().top;
    if (over > 0 && room > 0) main.scrollTop += Math.min(over, room);
  }, [box, card]);
}
