import { useEffect, useState } from 'react';
import { getLoggedInEmail, getRelayStatus, type RelayStatus } from '../../ipc';
import { failureAs, logFailure } from '../../platform/log';

/** How often the website sync line is read while signed in. */
export const SYNC_POLL_MS = 5_000;

/** The signed-in e-mail, read once when the view opens; `undefined` until that answer. */
export function useSignedInEmail() {
  const [email, setEmail] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    getLoggedInEmail()
      .catch(failureAs(null, 'reading the signed-in e-mail'))
      .then((e) => live && setEmail(e));
    return () => {
      live = false;
    };
  }, []);
  return [email, setEmail] as const;
}

/**
 * The last relay status, read at once and every 5 s while `active`; a failed read keeps what was
 * known.
 */
export function useRelayStatus(active: boolean): RelayStatus | null {
  const [status, setStatus] = useState<RelayStatus | null>(null);
  useEffect(() => {
    if (!active) return;
    let live = true;
    const read = () =>
      getRelayStatus()
        .then((s) => live && setStatus(s))
        .catch(logFailure('reading the relay status'));
    void read();
    const timer = setInterval(read, SYNC_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [active]);
  return status;
}
