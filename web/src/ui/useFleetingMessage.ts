import { useEffect, useRef, useState } from 'react';

/**
 * A message that goes away on its own `ms` after it is shown (a "Saved." or "Copied!"): the message
 * or null, and the function that shows one (null clears it at once). A message shown anew restarts
 * the time; leaving the view stops it.
 */
export function useFleetingMessage(ms: number): [string | null, (message: string | null) => void] {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (m: string | null) => {
    clearTimeout(timer.current);
    setMessage(m);
    if (m !== null) timer.current = setTimeout(() => setMessage(null), ms);
  };
  return [message, show];
}
