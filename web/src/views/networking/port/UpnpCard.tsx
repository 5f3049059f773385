// The Port Forwarding tab's second card: UPnP forwarding on the router for the selected server,
// with a matching firewall rule, the address friends use, and (on Windows) the restart with
// administrator rights the firewall needs.
import { ChevronDown, ChevronUp } from 'lucide-react';
import { useRef, useState } from 'react';
import { BusyButton, useFocusAfter } from '../../../ui/BusyButton';
import { Link } from 'react-router';
import {
  addFirewallRule,
  addUpnpPortMapping,
  discoverUpnpGateway,
  getPublicIp,
  getServerProperties,
  relaunchElevated,
  removeFirewallRule,
  removeUpnpPortMapping,
  setServerProperties,
  type UpnpGateway,
} from '../../../ipc';
import { serverRunning } from '../../../shell/state/stores';
import { serverPortChanged } from '../../../shell/state/serverErrors';
import { InfoTip } from '../../../ui/InfoTip';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { parsePort, PORT_ERROR } from '../../../ui/port';
import { ProgressDialog } from '../../../ui/ProgressDialog';
import { useAction, type Action } from '../../../ui/useAction';
import { useFleetingMessage } from '../../../ui/useFleetingMessage';
import { announce } from '../../../ui/announce';
import { useInSight } from '../../../ui/useInSight';
import { withProperty } from '../../server/public';
import { Masked } from '../Masked';
import { RestartDialog } from './RestartDialog';
import { UpnpAdvanced } from './UpnpAdvanced';
import { askElevated, type PortForwarding } from './usePortForwarding';

const COPIED_MS = 2000;

/** What a failure of the card's actions says: the core's words, and for a router not found what to do. */
const failureSaid = (error: string) => (/SSDP timed out/.test(error) ? `${error} ${NO_ROUTER_NEXT}` : error);

/** The action's work, its failure said as the card shows it. */
function saying<A extends unknown[]>(work: (...args: A) => Promise<unknown>) {
  return async (...args: A) => {
    try {
      await work(...args);
    } catch (e) {
      announce(failureSaid(String(e)));
      throw e;
    }
  };
}

/** What to do when no router answered the search: the core's message says only what happened. */
export const NO_ROUTER_NEXT =
  "Turn on UPnP in your router's settings and press Enable again, or open the port by hand in the router's settings (its port forwarding page).";

export function UpnpCard({ folder, net }: { folder: string | null; net: PortForwarding }) {
  const { fields, remember, customDomain, serverPort, isWindows, elevated } = net;
  const [notice, setNotice] = useState<string | null>(null);
  const [publicIp, setPublicIp] = useState<string | null>(null);
  const [gateway, setGateway] = useState<UpnpGateway | null>(null);
  const [restartOpen, setRestartOpen] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [showAddress, setShowAddress] = useState(false);
  const [copied, showCopied] = useFleetingMessage(COPIED_MS);

  // Whether a firewall command may run now: on Windows only when elevated (asked afresh).
  const firewallAllowed = async () => (isWindows ? await askElevated() : true);

  const enable = useAction(
    saying(async (port: number) => {
      setNotice(null);
      if (folder && serverPort !== null && port !== serverPort) {
        const entries = await getServerProperties(folder);
        await setServerProperties(folder, withProperty(entries, 'server-port', String(port)));
        serverPortChanged(folder, port);
        net.setServerPort(port);
        if (serverRunning.get()) setRestartOpen(true);
      }
      const reply = await addUpnpPortMapping(port, fields.protocol, fields.description);
      setNotice(reply);
      remember({ enabled: true });
      getPublicIp().then(setPublicIp, () => setPublicIp(null));
      let said = reply;
      if (await firewallAllowed()) {
        try {
          await addFirewallRule(port, fields.protocol);
          said = `${reply} Firewall rule added.`;
        } catch (e) {
          said = `${reply} Firewall rule failed: ${String(e)}`;
        }
        setNotice(said);
      }
      announce(said);
    }),
  );
  const disable = useAction(
    saying(async (port: number) => {
      await removeUpnpPortMapping(port, fields.protocol);
      if (await firewallAllowed()) await removeFirewallRule(port, fields.protocol);
      setNotice('Port mapping removed.');
      announce('Port mapping removed.');
      remember({ enabled: false });
    }),
  );
  const discover = useAction(
    saying(async () => {
      try {
        setGateway(await discoverUpnpGateway());
      } catch (e) {
        setGateway(null);
        throw e;
      }
    }),
  );
  const copy = useAction(
    saying(async () => {
      let text = customDomain;
      if (!text) {
        const ip = publicIp ?? (await getPublicIp());
        setPublicIp(ip);
        text = `${ip}:${fields.port}`;
      }
      await navigator.clipboard.writeText(text);
      showCopied('Copied!');
    }),
  );
  const allowFirewall = useAction(saying(relaunchElevated));

  // The card shows one failure: that of the action started last.
  const actions: Pick<Action<never>, 'error' | 'setError'>[] = [enable, disable, discover, copy, allowFirewall];
  const error = actions.map((a) => a.error).find((e) => e !== null) ?? null;
  const start = <A extends unknown[]>(action: Action<A>, ...args: A) => {
    for (const a of actions) if (a !== (action as object)) a.setError(null);
    void action.run(...args);
  };
  const startEnable = () => {
    const port = parsePort(fields.port);
    if (port !== null) return start(enable, port);
    for (const a of actions) a.setError(null);
    enable.setError(PORT_ERROR);
    announce(PORT_ERROR);
  };
  const startDisable = () => {
    const port = parsePort(fields.port);
    if (port !== null) start(disable, port);
  };

  // Cancel in the progress dialog stops the waiting; the operation goes on and its answer arrives.
  const progressTitle = discover.busy ? 'Discovering Router' : enable.busy ? 'Enabling UPnP' : disable.busy ? 'Disabling UPnP' : null;
  const cancelProgress = () => [discover, enable, disable].forEach((a) => a.cancel());

  // Once forwarding is off its Disable button is disabled: the focus goes to Enable, beside it.
  const enableButton = useRef<HTMLButtonElement>(null);
  useFocusAfter(disable.busy, () => enableButton.current);

  const addressHost = customDomain ?? publicIp;
  const noticeLine = useInSight<HTMLParagraphElement>(notice);
  const errorLine = useInSight<HTMLParagraphElement>(error);

  return (
    <section className="view-card" aria-labelledby="pf-upnp">
      <div className="view-card-header">
        <h2 id="pf-upnp">
          Let friends connect automatically{' '}
          <InfoTip text="Technical name: uPnP port forwarding. Normally you'd have to log into your router and manually open a door for the game to let outside traffic in - this asks the router to do that for you automatically. Settings here are remembered for this server; nothing changes on your PC until you click a button below." />
        </h2>
      </div>
      {net.platform !== null && !isWindows && (
        <p className="networking-note">
          For extra reliability, Kettleway can also add a matching firewall rule (via <code>ufw</code> or <code>firewalld</code>) - clicking
          "Enable" below may pop up a system authorization prompt for this.
        </p>
      )}
      {isWindows && !elevated && (
        <div className="networking-note">
          <p>For extra reliability, Kettleway can also add a matching Windows Firewall rule - this needs a one-time admin permission.</p>
          <span className="networking-row">
            <button type="button" className="button" onClick={() => start(allowFirewall)}>
              Allow Firewall Access
            </button>
            <InfoTip text="Restarts Kettleway once with a Windows permission prompt (UAC), then adds a firewall rule so the port stays open. Your settings above are already saved either way - nothing is lost by skipping this." />
          </span>
        </div>
      )}
      {!folder ? (
        <NoServerPlaceholder />
      ) : (
        <>
          <div className="networking-row">
            <label htmlFor="pf-upnp-port">Port:</label>
            <input
              id="pf-upnp-port"
              className="input networking-port"
              value={fields.port}
              onChange={(e) => remember({ port: e.target.value })}
            />
            {/* Busy, each is covered by the progress dialog, which is what a screen reader hears: the
                button keeps its element, so the focus comes back to it when the dialog goes. */}
            <BusyButton ref={enableButton} className="button primary" busy={enable.busy} onClick={startEnable}>
              {enable.busy ? 'Enabling...' : 'Enable'}
            </BusyButton>
            <BusyButton className="button" busy={disable.busy} disabled={!fields.enabled} onClick={startDisable}>
              {disable.busy ? 'Disabling...' : 'Disable'}
            </BusyButton>
            <button
              type="button"
              className="button networking-advanced-toggle"
              aria-expanded={advancedOpen}
              onClick={() => setAdvancedOpen((v) => !v)}
            >
              Advanced {advancedOpen ? <ChevronUp size={15} aria-hidden="true" /> : <ChevronDown size={15} aria-hidden="true" />}
            </button>
          </div>
          {/* Under the buttons that asked, where the eyes are: the card's foot may lie below the fold. */}
          {notice && (
            <p ref={noticeLine} className="networking-line">
              {notice}
            </p>
          )}
          {error && (
            <p ref={errorLine} className="text-danger networking-line">
              <span>{error}</span>
              {/SSDP timed out/.test(error) && <span> {NO_ROUTER_NEXT}</span>}
            </p>
          )}
          {advancedOpen && (
            <UpnpAdvanced
              gateway={gateway}
              discovering={discover.busy}
              onDiscover={() => start(discover)}
              fields={fields}
              onEdit={remember}
            />
          )}
          <div className="networking-row">
            <button type="button" className="button" onClick={() => start(copy)}>
              {copied ?? 'Copy Address'}
            </button>
            {addressHost !== null && (
              <Masked text={customDomain ?? `${publicIp}:${fields.port}`} shown={showAddress} onToggle={() => setShowAddress((v) => !v)} />
            )}
          </div>
          <p className="dim networking-line">
            Want friends to connect with a name instead of numbers? <Link to="/networking?tab=domain">Set up a custom domain</Link>.
          </p>
          <RestartDialog folder={folder} port={fields.port} open={restartOpen} onClose={() => setRestartOpen(false)} />
        </>
      )}
      <ProgressDialog title={progressTitle} onCancel={cancelProgress} />
    </section>
  );
}
