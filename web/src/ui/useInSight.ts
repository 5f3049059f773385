import { useEffect, useRef } from 'react';

/**
 * A ref for an answer that belongs where the person acted: whenever `shown` becomes a new value
 * (not null, undefined, false or ''), the element it is put on is scrolled into sight, by the
 * nearest edge. An answer that comes late (a failure after a long wait, a refusal at the foot of the
 * page) is never left below the fold at the window's first size.
 */
export function useInSight<T extends HTMLElement>(shown: unknown) {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (shown) ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [shown]);
  return ref;
}
