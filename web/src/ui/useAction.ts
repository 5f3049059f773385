import { useState } from 'react';

export interface Action<A extends unknown[]> {
  /** The work is under way. */
  busy: boolean;
  /** The text of the last run's failure; cleared when a run starts. */
  error: string | null;
  /** Runs the work; answers whether it succeeded. A failure is kept as `error`, never thrown. */
  run: (...args: A) => Promise<boolean>;
  setError: (error: string | null) => void;
}

/**
 * An action the user starts: while it runs `busy` is set (the view disables its control), and its
 * failure is kept as the error's text for the view to show.
 */
export function useAction<A extends unknown[]>(work: (...args: A) => Promise<unknown>): Action<A> {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (...args: A) => {
    setBusy(true);
    setError(null);
    try {
      await work(...args);
      return true;
    } catch (e) {
      setError(String(e));
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run, setError };
}
