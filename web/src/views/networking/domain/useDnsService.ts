// The switch, last update, progress and messages of one DNS service (DuckDNS or Cloudflare), and
// its save: store the settings, and when that leaves the service switched on, update at once, read
// the new time and make the name the shared address if the server has none.
import { useCallback, useState } from 'react';
import { useAction } from '../../../ui/useAction';
import { useFleetingMessage } from '../../../ui/useFleetingMessage';

const DNS_MESSAGE_MS = 3000;

export interface DnsSteps {
  store: () => Promise<unknown>;
  update: () => Promise<unknown>;
  lastUpdate: () => Promise<number | null>;
  share: () => Promise<void>;
}

export function useDnsService(updatedMessage: string) {
  const [enabled, setEnabled] = useState(false);
  const [last, setLast] = useState<number | null>(null);
  const [message, showMessage] = useFleetingMessage(DNS_MESSAGE_MS);

  const load = useCallback((s: { enabled: boolean; last_update_unix: number | null }) => {
    setEnabled(s.enabled);
    setLast(s.last_update_unix);
  }, []);
  const save = useAction(async (on: boolean, complete: boolean, steps: DnsSteps) => {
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
  });
  return { enabled, last, busy: save.busy, message, error: save.error, load, save: save.run };
}

export type DnsService = ReturnType<typeof useDnsService>;
