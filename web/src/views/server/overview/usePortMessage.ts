// What the last port change said, for as long as it holds: a confirmation ("Port updated.") goes by
// itself; what asks something of the user (a restart, a domain to update, forwarding to move by
// hand) stays until the server stops or starts, when a restart was made or the advice had its time.
import { useState } from 'react';
import { serverRunning } from '../../../shell/state/stores';
import { useFleetingMessage } from '../../../ui/useFleetingMessage';
import { useStore } from '../../../ui/store';
import type { PortChangeAnswer } from './portChange';

/** How long a port change that only confirms what it did stays in sight. */
export const PORT_CONFIRMATION_MS = 4000;

export function usePortMessage(): [PortChangeAnswer | null, (answer: PortChangeAnswer | null) => void] {
  const [info, setInfo] = useFleetingMessage<PortChangeAnswer>(
    PORT_CONFIRMATION_MS,
    (a) => a.asks,
    (a) => [a.text, a.clash ?? ''].join(' '),
  );
  const running = useStore(serverRunning);
  const [infoRun, setInfoRun] = useState(running);
  if (infoRun !== running) {
    setInfoRun(running);
    if (info?.asks) setInfo(null);
  }
  return [info, setInfo];
}
