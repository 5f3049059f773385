// A value of a form that a read from the core fills in, until the person changes it: a read that
// comes back after they typed or chose is older than what they did, and is dropped.
import { useCallback, useRef, useState } from 'react';

/** `[value, change, fill]`: `change` is the person's (and what the view does for them), `fill` the read's. */
export function useFilled<T>(initial: T): [T, (value: T) => void, (value: T) => void] {
  const [value, setValue] = useState(initial);
  const changed = useRef(false);
  const change = useCallback((next: T) => {
    changed.current = true;
    setValue(next);
  }, []);
  const fill = useCallback((read: T) => {
    if (!changed.current) setValue(read);
  }, []);
  return [value, change, fill];
}
