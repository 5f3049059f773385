// The one pending website sign-in: a one-time state that the sign-in link must bring back within
// ten minutes. It lives only in the page's memory, so a reload or a restart forgets it.

/** How long a state stays good after it was made. */
export const SIGN_IN_STATE_LIFETIME_MS = 10 * 60 * 1000;

interface PendingSignIn {
  state: string;
  expiresAt: number;
}

let pending: PendingSignIn | null = null;

/** Makes a new state (32 lower-case hex digits from the random source), replacing any earlier one. */
export function createSignInState(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const state = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  pending = { state, expiresAt: Date.now() + SIGN_IN_STATE_LIFETIME_MS };
  return state;
}

/** Forgets the pending state: a link that brings it back later signs nothing in. */
export function dropSignInState(): void {
  pending = null;
}

/**
 * Takes the pending state away, whatever the outcome, and answers whether `candidate` is that state
 * and it has not expired.
 */
export function consumeSignInState(candidate: string | null | undefined): boolean {
  const taken = pending;
  pending = null;
  return taken !== null && typeof candidate === 'string' && candidate === taken.state && Date.now() < taken.expiresAt;
}
