// Failures the page handles without showing them: background hand-offs whose failure is ignored,
// and look-ups whose failure counts as a default. They go to the web view's console, where they
// can be found when something looks wrong; the user sees nothing of them.

/** A rejection handler that logs the failure of `what` and settles with undefined. */
export function logFailure(what: string): (reason: unknown) => void {
  return (reason) => console.warn(`[kettleway] ${what} failed:`, reason);
}

/** A rejection handler that logs the failure of `what` and settles with `fallback` in its place. */
export function failureAs<T>(fallback: T, what: string): (reason: unknown) => T {
  return (reason) => {
    logFailure(what)(reason);
    return fallback;
  };
}

/**
 * The failures of work that runs again and again (a polling tick), each logged once, when it
 * begins, rather than at every run. A failure of `what` begins at its first run that fails after
 * one that worked (or at its very first), or that fails with another text than the last time;
 * `worked(what)` ends it.
 */
export class FailureLog {
  private readonly current = new Map<string, string>();

  failed(what: string, reason: unknown, log: (reason: unknown) => void = logFailure(what)): void {
    const text = String(reason);
    if (this.current.get(what) === text) return;
    this.current.set(what, text);
    log(reason);
  }

  worked(what: string): void {
    this.current.delete(what);
  }
}
