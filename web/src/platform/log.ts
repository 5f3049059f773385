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
