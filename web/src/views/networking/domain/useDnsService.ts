// The switch, last update, progress and messages of one DNS service (DuckDNS or Cloudflare), and
// its save: store the settings, and when that leaves the service switched on, update at once, read
// the new time and make the name the shared address if the server has none.
import { useCallback } from 'react';
import { useAction } from '../../../ui/useAction';
import { useFleetingMessage } from '../../../ui/useFleetingMessage';
import { useFilled } from '../../../ui/useFilled';
import { announce } from '../../../ui/announce';

const DNS_MESSAGE_MS = 3000;

export interface DnsSteps {
  store: () => Promise<unknown>;
  update: () => Promise<unknown>;
  lastUpdate: () => Promise<number | null>;
  share: () => Promise<void>;
}

export function useDnsService(updatedMessage: string) {
  // A save's state wins over settings read late (see useFilled).
  const [enabled, setEnabled, fillEnabled] = useFilled(false);
  const [last, setLast, fillLast] = useFilled<number | null>(null);
  const [message, showMessage] = useFleetingMessage(DNS_MESSAGE_MS);

  const load = useCallback(
    (s: { enabled: boolean; last_update_unix: number | null }) => {
      fillEnabled(s.enabled);
      fillLast(s.last_update_unix);
    },
    [fillEnabled, fillLast],
  );
  const save = useAction(async (on: boolean, complete: boolean, steps: DnsSteps) => {
    try {
      await steps.store();
      const nowOn = on && complete;
      setEnabled(nowOn);
      if (nowOn) {
        await steps.update();
        showMessage(updatedMessage);
        setLast(await steps.lastUpdate());
        await steps.share();
      } else {
        showMessage('Saved.');
      }
    } catch (e) {
      // Shown under the panel's buttons, and said ("Failed to reach ...").
      announce(String(e));
      throw e;
    }
  });
  return { enabled, last, busy: save.busy, message, error: save.error, load, save: save.run };
}

export type DnsService = ReturnType<typeof useDnsService>;
