// Rows that change places glide from their old position to the new one: after each render every
// child of the list marked with data-glide-key that moved is put back where it was and then eased
// to where it is now.
import { useLayoutEffect, useRef, type RefObject } from 'react';

export const GLIDE_MS = 340;

/** The vertical shift of a glide under way (0 when none), from the computed transform. */
function shiftOf(el: HTMLElement): number {
  const m = /^matrix\(([^)]*)\)$/.exec(getComputedStyle(el).transform);
  return m ? Number(m[1].split(',')[5]) || 0 : 0;
}

export function useGlide(list: RefObject<HTMLElement | null>): void {
  const last = useRef(new Map<string, number>());
  useLayoutEffect(() => {
    const el = list.current;
    const now = new Map<string, number>();
    if (!el) {
      last.current = now;
      return;
    }
    const still = typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    for (const child of Array.from(el.children) as HTMLElement[]) {
      const key = child.dataset.glideKey;
      if (!key) continue;
      // Where the row rests, not where a glide under way has it now.
      const top = child.getBoundingClientRect().top - shiftOf(child);
      now.set(key, top);
      const before = last.current.get(key);
      if (still || before === undefined || before === top) continue;
      child.style.transition = 'none';
      child.style.transform = `translateY(${before - top}px)`;
      void child.offsetHeight; // the old place is drawn before the glide starts
      child.style.transition = `transform ${GLIDE_MS}ms ease-out`;
      child.style.transform = '';
    }
    last.current = now;
  });
}
