// What the page says in passing ("Saved.", "Backup created.", a notice's text) goes to a screen
// reader through one polite live region that is in the page from its start (LiveRegion, in the
// frame): a region that comes with its text is often not read, one that is there already is.
//
// Answers queue: each text is said, in the order given, however close the next one comes (two
// answers of one click, an answer and a notice in the same render). The live region takes them
// one at a time and gives each a moment of its own before the next takes its place.
import { createStore } from './store';

/** The text given last to be said ('' before any): what the live region says now or will say next. */
export const announcement = createStore('');

// The texts not yet taken by the live region, oldest first.
const waiting: string[] = [];
const listeners = new Set<() => void>();

/** Has the live region say `text` (politely: after what the reader is saying, and after every text given before). */
export function announce(text: string): void {
  const said = text.trim();
  if (said === '') return;
  waiting.push(said);
  announcement.set(said);
  for (const l of [...listeners]) l();
}

/**
 * Has the live region say `text` only if it has said nothing yet and nothing waits: for what is
 * offered in passing (an invitation), which must never take the place of an answer, nor come
 * between the user and one.
 */
export function announceIfQuiet(text: string): void {
  if (announcement.get() === '' && waiting.length === 0) announce(text);
}

/** The oldest text not yet said, taken off the queue; undefined when none waits. */
export function takeAnnouncement(): string | undefined {
  return waiting.shift();
}

/** Has `listener` hear of every text given to be said; answers the call that stops it. */
export function onAnnouncement(listener: () => void): () => void {
  const entry = () => listener();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

/** Forgets every text given and not yet said, and the last one given: a page's fresh start (a test's). */
export function resetAnnouncements(): void {
  waiting.length = 0;
  announcement.set('');
}
