// A change of the current server rebuilds every view, the Settings view included, which would
// open again on its first tab. A rename changes the current server, so it leaves word here for
// the rebuilt view: open on the Server tab and show "Renamed." for the rest of its 2 seconds.
// The core switches to the renamed folder before its answer reaches the page, and the page's own
// look at the current server may see the switch first: a view rebuilt for another server while a
// rename is under way is the renamed one, and takes the word then.
import { createContext } from 'react';

export const RENAMED_MS = 2000;

export interface SettingsResume {
  /** The server the word is for: the renamed folder. */
  folder: string;
  tab: string;
  renamedUntil: number;
}

let pending: SettingsResume | null = null;
/** The folder whose rename is under way, and the folder the word was taken for before its answer. */
let renaming: string | null = null;
let takenEarly: string | null = null;

/** A rename of `folder` begins; `renameEnded` when it has its answer, whatever it is. */
export function renameBegins(folder: string): void {
  renaming = folder;
  takenEarly = null;
}

export function renameEnded(): void {
  renaming = null;
  takenEarly = null;
}

export function resumeAfterRename(folder: string, now = Date.now()): void {
  // Already taken by a view rebuilt before the answer came: no word left for a later opening.
  if (takenEarly === folder) return;
  pending = { folder, tab: 'server', renamedUntil: now + RENAMED_MS };
}

/** Taken by every opening of the Settings view; applies only to the server it was left for. */
export function takeResume(current: string | null, now = Date.now()): SettingsResume | null {
  if (renaming !== null && takenEarly === null && current !== null && current !== renaming) {
    takenEarly = current;
    return { folder: current, tab: 'server', renamedUntil: now + RENAMED_MS };
  }
  const r = pending;
  pending = null;
  return r && r.folder === current ? r : null;
}

/** The word the Settings view was opened with, for its tabs. */
export const SettingsResumeContext = createContext<SettingsResume | null>(null);
