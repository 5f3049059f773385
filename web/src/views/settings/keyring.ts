// The failures of the system keyring, where the settings keep their keys, and what the user can do
// about them: the keyring may be locked, not started yet, or restarted since; the core opens a new
// session with it at the next try, so unlocking or starting it and trying again is enough.

const KEYRING_FAILURES = ["Couldn't access platform secure storage", 'Platform secure storage failure'];

export const KEYRING_NEXT_STEP = "Unlock your desktop's keyring (or start it if it isn't running), then try again.";

/** Whether a command's failure text is the keyring's. */
export function isKeyringFailure(message: string): boolean {
  return KEYRING_FAILURES.some((start) => message.includes(start));
}

/** The failure's text, followed by the next step when it is the keyring's. */
export function withKeyringNextStep(message: string): string {
  return isKeyringFailure(message) ? `${message}. ${KEYRING_NEXT_STEP}` : message;
}
