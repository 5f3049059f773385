// The system keyring, as the page tells of it.
//
// Just before the desktop asks for the keyring's password (or for a new keyring's), a notice says
// why Kettleway asks; it goes with the prompt. A server start that went on without the keyring (the
// prompt dismissed, or no keyring service) was given the RCON password from the server's own
// settings file: one notice says so, replacing any earlier one, and offers to try the keyring
// again. The core asks no more after a dismissed prompt until that choice; once the user closes the
// notice it is not shown again in this page's life unless they chose to try again.
import { onKeyringPrompt, onKeyringUnavailable, retryKeyring, type KeyringUnavailable } from '../../ipc';
import { logFailure } from '../../platform/log';
import { createStore } from '../../ui/store';
import { dismissNotice, pushNotice } from './notices';

const KEY = 'keyring';

/**
 * The keyring's error since a server started without it, until it is reached again through "Use the
 * keyring"; null while nothing says it is out of reach. What tells of the keys (the Security tab)
 * reads it, so that it never says they are kept safely beside a notice that says otherwise.
 */
export const keyringUnreachable = createStore<string | null>(null);

export const KEYRING_PROMPT_TEXT =
  'Your desktop is about to ask for its keyring password (or for a password for a new keyring). ' +
  "Kettleway keeps each server's console (RCON) password and your API keys there, never in its own files. " +
  "If you cancel, servers still start: the console password then stays in each server's own settings file.";

export const USE_KEYRING_LABEL = 'Use the keyring';

const serverName = (folder: string) => folder.replace(/\/+$/, '').split('/').pop() || folder;

/**
 * The notice of a start without the keyring: what happened, and (folded under it, so that the notice
 * takes a few lines of the window) what to do and the keyring's own error.
 */
export function keyringNoticeText({ folder, error }: KeyringUnavailable): { message: string; details: string } {
  return {
    message: `Started “${serverName(folder)}” without the system keyring.`,
    details: `Its RCON password was taken from the server's own settings file. Unlock the keyring (or set one up) to keep the password there. ${error}`,
  };
}

/** Shows the notices; returns the function that stops listening. */
export function startKeyringNotices(): () => void {
  let live = true;
  const stops: (() => void)[] = [];
  // The user closed the notice of a start without the keyring: no more of them until they try again.
  let quiet = false;
  let promptNotice: number | null = null;

  const tryAgain = (folder: string) => {
    quiet = false;
    retryKeyring(folder).then(
      () => {
        keyringUnreachable.set(null);
        pushNotice('success', `“${serverName(folder)}” now keeps its RCON password in the system keyring.`, { key: KEY });
      },
      (e) => unavailable({ folder, error: String(e) }),
    );
  };
  const unavailable = (notice: KeyringUnavailable) => {
    // Out of reach whether or not the user still wants to hear of it.
    keyringUnreachable.set(notice.error);
    if (quiet) return;
    const { message, details } = keyringNoticeText(notice);
    pushNotice('warning', message, {
      key: KEY,
      folder: notice.folder,
      details,
      sticky: true,
      action: { label: USE_KEYRING_LABEL, run: () => tryAgain(notice.folder) },
      onClose: () => {
        quiet = true;
      },
    });
  };
  const prompt = (shown: boolean) => {
    if (shown) {
      promptNotice = pushNotice('info', KEYRING_PROMPT_TEXT, { key: KEY, sticky: true });
    } else if (promptNotice !== null) {
      dismissNotice(promptNotice);
      promptNotice = null;
    }
  };
  const keep = (unlisten: () => void) => {
    if (live) stops.push(unlisten);
    else unlisten();
  };
  onKeyringUnavailable(unavailable).then(keep).catch(logFailure('listening for the keyring'));
  onKeyringPrompt(prompt).then(keep).catch(logFailure('listening for the keyring'));
  return () => {
    live = false;
    for (const stop of stops.splice(0)) stop();
  };
}
