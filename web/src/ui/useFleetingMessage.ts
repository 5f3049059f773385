import { useEffect, useRef, useState } from 'react';
import { announce } from './announce';

/**
 * A message that goes away on its own `ms` after it is shown (a "Saved." or "Copied!"): the message
 * or null, and the function that shows one (null clears it at once). A message shown anew restarts
 * the time; leaving the view stops it. One that `stays` says so is not timed: it goes when cleared.
 * A message that is text is also said in the page's live region; another is said as `said` puts it.
 */
export function useFleetingMessage<T = string>(
  ms: number,
  stays?: (message: T) => boolean,
  said?: (message: T) => string,
): [T | null, (message: T | null) => void] {
  const [message, setMessage] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (m: T | null) => {
    clearTimeout(timer.current);
    setMessage(m);
    if (typeof m === 'string') announce(m);
    else if (m !== null && said) announce(said(m));
    if (m !== null && !stays?.(m)) timer.current = setTimeout(() => setMessage(null), ms);
  };
  return [message, show];
}
