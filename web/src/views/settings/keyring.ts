// The failures of the system keyring, where the settings keep their keys, and what the user can do
// about them: the keyring may be locked, not started yet, or restarted since; the core opens a new
// session with it at the next try, so unlocking or starting it and trying again is enough.

const KEYRING_FAILURES = ["Couldn't access platform secure storage", 'Platform secure storage failure'];

export const KEYRING_NEXT_STEP = "Unlock your desktop's keyring (or start it if it isn't running), then try again.";

/** Whether a command's failure text is the keyring's. */
export function isKeyringFailure(message: string): boolean {
  return KEYRING_FAILURES.some((start) => message.includes(start));
}

/**
 * The failure's text; the keyring's as what failed and the next step, then the keyring's own words
 * (a D-Bus error's name and text), which a user needs only to look further.
 */
export function withKeyringNextStep(message: string): string {
  const start = KEYRING_FAILURES.find((s) => message.includes(s));
  if (start === undefined) return message;
  const at = message.indexOf(start);
  const detail = message
    .slice(at + start.length)
    .replace(/^[:.\s]+/, '')
    .trim();
  const before = message.slice(0, at);
  return `${before}${start}. ${KEYRING_NEXT_STEP}${detail === '' ? '' : ` (${detail.replace(/\.$/, '')})`}`;
}
