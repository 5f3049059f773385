// A server start that went on without the system keyring (locked and not unlocked, or no keyring
// service at all): the core started the server with the RCON password from the server's own
// settings file and says so once per start. One notice tells the user, replacing any earlier one.
import { onKeyringUnavailable, type KeyringUnavailable } from '../../ipc';
import { pushNotice } from './notices';
import { logFailure } from '../../platform/log';

export function keyringNoticeText({ folder, error }: KeyringUnavailable): string {
  const name = folder.replace(/\/+$/, '').split('/').pop() || folder;
  return (
    `Started “${name}” without the system keyring: its RCON password was taken from the ` +
    `server's own settings file. Unlock the keyring (or set one up) to keep the password there. ${error}`
  );
}

/** Shows the notice for every such start; returns the function that stops listening. */
export function startKeyringNotices(): () => void {
  let live = true;
  let stop: (() => void) | null = null;
  onKeyringUnavailable((notice) => {
    pushNotice('warning', keyringNoticeText(notice), { key: 'keyring', sticky: true });
  })
    .then((unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    })
    .catch(logFailure('listening for keyring notices'));
  return () => {
    live = false;
    stop?.();
  };
}
