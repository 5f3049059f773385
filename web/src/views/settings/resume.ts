// A change of the current server rebuilds every view, the Settings view included, which would
// open again on its first tab. A rename changes the current server, so it leaves word here for
// the rebuilt view: open on the Server tab and show "Renamed." for the rest of its 2 seconds.
import { createContext } from 'react';

export const RENAMED_MS = 2000;

export interface SettingsResume {
  /** The server the word is for: the renamed folder. */
  folder: string;
  tab: string;
  renamedUntil: number;
}

let pending: SettingsResume | null = null;

export function resumeAfterRename(folder: string, now = Date.now()): void {
  pending = { folder, tab: 'server', renamedUntil: now + RENAMED_MS };
}

/** Taken by every opening of the Settings view; applies only to the server it was left for. */
export function takeResume(current: string | null): SettingsResume | null {
  const r = pending;
  pending = null;
  return r && r.folder === current ? r : null;
}

/** The word the Settings view was opened with, for its tabs. */
export const SettingsResumeContext = createContext<SettingsResume | null>(null);
