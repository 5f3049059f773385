// Notices: short messages, timed or sticky: the lasting ones in the notices' strip below the title bar,
// the passing ones floating at the content area's foot. A key keeps at most one notice of its sort on
// screen: a new one replaces the old.
import { announce, announceIfQuiet } from '../../ui/announce';
import { HELP_EMAIL } from '../../ui/product';
import { createStore } from '../../ui/store';

export type NoticeKind = 'success' | 'info' | 'warning' | 'error';

/** A button a notice offers beside its text; a click runs it and closes the notice. */
export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface Notice {
  id: number;
  kind: NoticeKind;
  message: string;
  sticky: boolean;
  key: string | null;
  action?: NoticeAction;
  /** What more there is to say, folded under the message until the user unfolds it. */
  details?: string;
  /** Called when the user closes the notice (not when it times out or is replaced). */
  onClose?: () => void;
  /** The server the notice is about: it goes when that server is deleted or forgotten. */
  folder?: string;
}

export interface NoticeOptions {
  /** Absent: sticky exactly when the kind is "error". */
  sticky?: boolean;
  key?: string;
  action?: NoticeAction;
  details?: string;
  onClose?: () => void;
  folder?: string;
}

/** How long a notice that is not sticky stays on screen. */
export const NOTICE_TIMEOUT_MS = 4000;

/** The notices on screen, oldest first; replaced whole on every change. */
export const notices = createStore<readonly Notice[]>([]);

let lastOrder = 0;

/**
 * The next number of the order in which boxes come to the notices' strip, shared by every sort of
 * notice (these, the crash notices, the update notice), so that the strip knows its newest box.
 */
export function nextNoticeOrder(): number {
  return ++lastOrder;
}

/** Shows a notice and returns its id (its place in the strip's order of arrival). */
export function pushNotice(kind: NoticeKind, message: string, options: NoticeOptions = {}): number {
  const sticky = options.sticky ?? kind === 'error';
  const id = nextNoticeOrder();
  const key = options.key ?? null;
  const kept = key === null ? notices.get() : notices.get().filter((n) => n.key !== key);
  const notice: Notice = { id, kind, message, sticky, key };
  if (options.action) notice.action = options.action;
  if (options.details) notice.details = options.details;
  if (options.onClose) notice.onClose = options.onClose;
  if (options.folder !== undefined) notice.folder = options.folder;
  notices.set([...kept, notice]);
  // The feedback invitation comes on its own time and answers nothing: it never takes the place of
  // an answer in the live region.
  if (key === FEEDBACK_KEY) announceIfQuiet(message);
  else announce(message);
  if (!sticky) setTimeout(() => dismissNotice(id), NOTICE_TIMEOUT_MS);
  return id;
}

/** The user closes a notice: its close hook runs, then it is removed. */
export function closeNotice(notice: Notice): void {
  notice.onClose?.();
  dismissNotice(notice.id);
}

/** Removes the notice with this id; without one, nothing changes and no subscriber is told. */
export function dismissNotice(id: number): void {
  const list = notices.get();
  if (!list.some((n) => n.id === id)) return;
  notices.set(list.filter((n) => n.id !== id));
}

// ---- the feedback invitation ------------------------------------------------------------------

const HIDE_FEEDBACK_KEY = 'kettleway.hideFeedbackToast';

/** The feedback invitation's notice key; the sidebar shows that notice, the notices' strip does not. */
export const FEEDBACK_KEY = 'feedback';

/** How long after the page starts the feedback invitation appears. */
export const FEEDBACK_DELAY_MS = 8000;

export const FEEDBACK_MESSAGE = `Using Kettleway? Email ${HELP_EMAIL} with any feedback or questions.`;

function readHideFeedback(): boolean {
  try {
    return localStorage.getItem(HIDE_FEEDBACK_KEY) === 'true';
  } catch {
    return false;
  }
}

/** Whether the feedback invitation is suppressed; read from local storage once, at load. */
export const hideFeedbackToast = createStore(readHideFeedback());

export function setHideFeedbackToast(value: boolean): void {
  if (value === hideFeedbackToast.get()) return;
  try {
    localStorage.setItem(HIDE_FEEDBACK_KEY, value ? 'true' : 'false');
  } catch {
    // Storage may be unavailable; the choice still holds for this page load.
  }
  hideFeedbackToast.set(value);
}

/**
 * Starts the feedback invitation's timer unless it is suppressed; returns the function that
 * cancels the timer (the root calls it when it unmounts).
 */
export function startFeedbackNotice(): () => void {
  if (hideFeedbackToast.get()) return () => {};
  const timer = setTimeout(() => pushNotice('info', FEEDBACK_MESSAGE, { sticky: true, key: FEEDBACK_KEY }), FEEDBACK_DELAY_MS);
  return () => clearTimeout(timer);
}
