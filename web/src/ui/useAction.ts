import { useRef, useState } from 'react';

export interface Action<A extends unknown[]> {
  /** The work is under way (and the view still waits for it). */
  busy: boolean;
  /** The text of the last run's failure; cleared when a run starts. */
  error: string | null;
  /** Runs the work; answers whether it succeeded. A failure is kept as `error`, never thrown. */
  run: (...args: A) => Promise<boolean>;
  /** Stops waiting for the run under way: `busy` is cleared at once; the work goes on, and its failure is still kept. */
  cancel: () => void;
  setError: (error: string | null) => void;
}

/**
 * An action the user starts: while it runs `busy` is set (the view disables its control), and its
 * failure is kept as the error's text for the view to show. Of runs that overlap, the last one
 * started clears `busy`.
 */
export function useAction<A extends unknown[]>(work: (...args: A) => Promise<unknown>): Action<A> {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);
  const run = async (...args: A) => {
    const mine = ++latest.current;
    setBusy(true);
    setError(null);
    try {
      await work(...args);
      return true;
    } catch (e) {
      setError(String(e));
      return false;
    } finally {
      if (latest.current === mine) setBusy(false);
    }
  };
  const cancel = () => {
    latest.current++;
    setBusy(false);
  };
  return { busy, error, run, cancel, setError };
}
