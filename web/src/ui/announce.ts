// What the page says in passing ("Saved.", "Backup created.", a notice's text) goes to a screen
// reader through one polite live region that is in the page from its start (LiveRegion, in the
// frame): a region that comes with its text is often not read, one that is there already is.
import { createStore } from './store';

/** The text the live region holds now. */
export const announcement = createStore('');

// The same text said again is emptied first, so that the region changes and is read anew.
let pending: ReturnType<typeof setTimeout> | undefined;
const AGAIN_MS = 100;

/** Has the live region say `text` (politely: after what the reader is saying). */
export function announce(text: string): void {
  const said = text.trim();
  if (said === '') return;
  clearTimeout(pending);
  if (announcement.get() !== said) {
    announcement.set(said);
    return;
  }
  announcement.set('');
  pending = setTimeout(() => {
    pending = undefined;
    announcement.set(said);
  }, AGAIN_MS);
}

/**
 * Has the live region say `text` only if it has said nothing yet: for what is offered in passing (an
 * invitation), which must never take the place of an answer the user is waiting to hear.
 */
export function announceIfQuiet(text: string): void {
  if (announcement.get() === '' && pending === undefined) announce(text);
}
