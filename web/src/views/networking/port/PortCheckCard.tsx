// The Port Forwarding tab's first card: whether a port is listening on this PC, with the public
// address the internet sees (masked until revealed), and on Windows whether Kettleway runs elevated.
import { useEffect, useState } from 'react';
import { checkPortListening, getPublicIp } from '../../../ipc';
import { InfoTip } from '../../../ui/InfoTip';
import { parsePort, PORT_ERROR } from '../../../ui/port';
import { useAction } from '../../../ui/useAction';
import { useFilled } from '../../../ui/useFilled';
import { Masked } from '../Masked';
import { BusyButton } from '../../../ui/BusyButton';
import { announce } from '../../../ui/announce';

/** The service that answers get_public_ip, as the tooltip names it. */
export const PUBLIC_IP_SERVICE = 'api.ipify.org';

export function PortCheckCard({ isWindows, elevated, serverPort }: { isWindows: boolean; elevated: boolean; serverPort: number | null }) {
  // The selected server's own port once it is read, unless the person typed one already.
  const [port, setPort, fillPort] = useFilled('25565');
  useEffect(() => {
    if (serverPort !== null) fillPort(String(serverPort));
  }, [serverPort, fillPort]);
  const [listening, setListening] = useState<boolean | null>(null);
  const [ip, setIp] = useState<string | null>(null);
  const [showIp, setShowIp] = useState(false);
  const check = useAction(async (at: number) => {
    try {
      const [answer, address] = await Promise.all([checkPortListening(at), getPublicIp()]);
      setListening(answer);
      setIp(address);
      // The address stays masked on the screen: it is not read out either.
      announce(`Port ${at}: ${answer ? 'listening locally' : 'not listening locally'}.`);
    } catch (e) {
      announce(String(e));
      throw e;
    }
  });

  const start = () => {
    const at = parsePort(port);
    if (at === null) {
      check.setError(PORT_ERROR);
      announce(PORT_ERROR);
    } else void check.run(at);
  };

  return (
    <section className="view-card" aria-labelledby="pf-check">
      <div className="view-card-header">
        <h2 id="pf-check">
          Check if friends can join{' '}
          <InfoTip text="Tests whether your server's door (its 'port') is open, and shows the address the internet sees your PC as. If you're not sure your server is reachable from outside your house, run this." />
        </h2>
      </div>
      <div className="networking-row">
        <label htmlFor="pf-check-port">Port:</label>
        <input id="pf-check-port" className="input networking-port" value={port} onChange={(e) => setPort(e.target.value)} />
        <BusyButton className="button" busy={check.busy} onClick={start}>
          {check.busy ? 'Checking...' : 'Check'}
        </BusyButton>
      </div>
      {check.error && <p className="text-danger networking-line">{check.error}</p>}
      {listening !== null && (
        <p className="networking-line">
          Port {port}: {listening ? 'listening locally' : 'not listening locally'}
        </p>
      )}
      {ip !== null && (
        <div className="networking-row">
          <span>Public IP: </span>
          <Masked text={ip} shown={showIp} onToggle={() => setShowIp((v) => !v)} />
          <InfoTip
            text={`Fetched from ${PUBLIC_IP_SERVICE}. A local listening check can't confirm internet-facing reachability - to actually confirm friends can connect, forward this port on your router and check it at a 'port checker' site using this IP.`}
          />
        </div>
      )}
      {isWindows && <p className="networking-line">Running as administrator: {elevated ? 'yes' : 'no'}</p>}
    </section>
  );
}
