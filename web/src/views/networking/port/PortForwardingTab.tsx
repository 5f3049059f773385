// The Networking page's Port Forwarding tab: a local port check with the public address, and for
// the selected server UPnP forwarding on the router with a matching firewall rule, the address
// friends use, and (on Windows) the restart with administrator rights the firewall needs.
import { ChevronDown, ChevronUp } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import {
  addFirewallRule,
  addUpnpPortMapping,
  checkPortListening,
  discoverUpnpGateway,
  getCustomDomain,
  getPlatform,
  getPublicIp,
  getServerProperties,
  getUpnpSettings,
  isAdmin,
  relaunchElevated,
  removeFirewallRule,
  removeUpnpPortMapping,
  restartServer,
  setServerProperties,
  setUpnpSettings,
  type UpnpGateway,
} from '../../../ipc';
import { Modal } from '../../../ui/Modal';
import { useStore } from '../../../ui/store';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { InfoTip } from '../../../ui/InfoTip';
import { Masked } from '../Masked';
import { parsePort, PORT_ERROR } from '../../../ui/port';
import { ProgressDialog } from '../../../ui/ProgressDialog';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { propertyValue, withProperty } from '../../server/public';
import '../../../ui/card.css';
import '../networking.css';

/** The service that answers get_public_ip, as the tooltip names it. */
export const PUBLIC_IP_SERVICE = 'api.ipify.org';
const COPIED_MS = 2000;
const DEFAULT_DESCRIPTION = 'Kettleway Minecraft Server';

/** The port of a server.properties value when it is an integer, else null. */
export function integerPort(value: string | undefined): number | null {
  return value !== undefined && /^[+-]?\d+$/.test(value.trim()) ? Number(value.trim()) : null;
}

export function PortForwardingTab() {
  const folder = useStore(selectedServer);

  // First card
  const [checkPort, setCheckPort] = useState('25565');
  const [checkResult, setCheckResult] = useState<boolean | null>(null);
  const [checkIp, setCheckIp] = useState<string | null>(null);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [showCheckIp, setShowCheckIp] = useState(false);
  const [elevated, setElevated] = useState(false);
  const [platform, setPlatform] = useState<string | null>(null);

  // Second card
  const [upnpPort, setUpnpPort] = useState('25565');
  const [protocol, setProtocol] = useState('BOTH');
  const [description, setDescription] = useState(DEFAULT_DESCRIPTION);
  const [enabled, setEnabled] = useState(false);
  const [gateway, setGateway] = useState<UpnpGateway | null>(null);
  const [discovering, setDiscovering] = useState(false);
  const [enabling, setEnabling] = useState(false);
  const [disabling, setDisabling] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [publicIp, setPublicIp] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [serverPort, setServerPort] = useState<number | null>(null);
  const [showAddress, setShowAddress] = useState(false);
  const [restartOpen, setRestartOpen] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const [restartError, setRestartError] = useState<string | null>(null);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [customDomain, setCustomDomainState] = useState<string | null>(null);

  const isWindows = platform === 'windows';

  useEffect(() => {
    isAdmin().then(
      (v) => setElevated(v === true),
      () => {},
    );
    getPlatform().then(setPlatform, () => {});
  }, []);

  useEffect(() => {
    if (!folder) return;
    let current = true;
    getCustomDomain(folder).then(
      (d) => current && setCustomDomainState(d ?? null),
      () => {},
    );
    (async () => {
      let known: number | null = null;
      try {
        const port = integerPort(propertyValue(await getServerProperties(folder), 'server-port'));
        if (!current) return;
        if (port !== null) {
          known = port;
          setServerPort(port);
        }
      } catch {
        // The fields stay as they were.
      }
      try {
        const s = await getUpnpSettings(folder);
        if (!current) return;
        if (s.port !== null && s.port !== 0) setUpnpPort(String(s.port));
        else if (known !== null) setUpnpPort(String(known));
        setProtocol(s.protocol);
        setDescription(s.description);
        setEnabled(s.enabled);
      } catch {
        // The fields stay as they were.
      }
    })();
    return () => {
      current = false;
    };
  }, [folder]);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);

  // Remembers the server's settings; nothing waits for it and a failure is not shown.
  const save = (change: Partial<{ port: string; protocol: string; description: string; enabled: boolean }>) => {
    if (!folder) return;
    const port = change.port ?? upnpPort;
    const n = /^\d+$/.test(port) && Number(port) > 0 ? Number(port) : null;
    setUpnpSettings(folder, n, change.protocol ?? protocol, change.description ?? description, change.enabled ?? enabled).catch(() => {});
  };

  // An edit of a remembered field: shown at once and saved.
  const edit = (set: (v: string) => void, key: 'port' | 'protocol' | 'description') => (e: { target: { value: string } }) => {
    set(e.target.value);
    save({ [key]: e.target.value });
  };

  // Whether a firewall command may run now: on Windows only when elevated (asked afresh).
  const firewallAllowed = async () => (isWindows ? (await isAdmin().catch(() => false)) === true : true);

  // The operations' running marks, which Cancel in the progress dialog clears while they go on.
  const runs = useRef({ discover: 0, enable: 0, disable: 0 });
  const progressTitle = discovering ? 'Discovering Router' : enabling ? 'Enabling uPnP' : disabling ? 'Disabling uPnP' : null;
  const cancelProgress = () => {
    runs.current = { discover: runs.current.discover + 1, enable: runs.current.enable + 1, disable: runs.current.disable + 1 };
    setDiscovering(false);
    setEnabling(false);
    setDisabling(false);
  };

  const check = async () => {
    const port = parsePort(checkPort);
    if (port === null) {
      setCheckError(PORT_ERROR);
      return;
    }
    setChecking(true);
    setCheckError(null);
    try {
      const [listening, ip] = await Promise.all([checkPortListening(port), getPublicIp()]);
      setCheckResult(listening);
      setCheckIp(ip);
    } catch (e) {
      setCheckError(String(e));
    } finally {
      setChecking(false);
    }
  };

  const enable = async () => {
    const port = parsePort(upnpPort);
    if (port === null) {
      setError(PORT_ERROR);
      return;
    }
    const run = ++runs.current.enable;
    setEnabling(true);
    setNotice(null);
    setError(null);
    try {
      if (folder && serverPort !== null && port !== serverPort) {
        const entries = await getServerProperties(folder);
        await setServerProperties(folder, withProperty(entries, 'server-port', String(port)));
        setServerPort(port);
        if (serverRunning.get()) setRestartOpen(true);
      }
      const reply = await addUpnpPortMapping(port, protocol, description);
      setNotice(reply);
      setEnabled(true);
      save({ enabled: true });
      getPublicIp().then(setPublicIp, () => setPublicIp(null));
      if (await firewallAllowed()) {
        try {
          await addFirewallRule(port, protocol);
          setNotice(`${reply} Firewall rule added.`);
        } catch (e) {
          setNotice(`${reply} Firewall rule failed: ${String(e)}`);
        }
      }
    } catch (e) {
      setError(String(e));
    } finally {
      if (runs.current.enable === run) setEnabling(false);
    }
  };

  const disable = async () => {
    const port = parsePort(upnpPort);
    if (port === null) return;
    const run = ++runs.current.disable;
    setDisabling(true);
    setError(null);
    try {
      await removeUpnpPortMapping(port, protocol);
      if (await firewallAllowed()) await removeFirewallRule(port, protocol);
      setNotice('Port mapping removed.');
      setEnabled(false);
      save({ enabled: false });
    } catch (e) {
      setError(String(e));
    } finally {
      if (runs.current.disable === run) setDisabling(false);
    }
  };

  const discover = async () => {
    const run = ++runs.current.discover;
    setDiscovering(true);
    setError(null);
    try {
      setGateway(await discoverUpnpGateway());
    } catch (e) {
      setError(String(e));
      setGateway(null);
    } finally {
      if (runs.current.discover === run) setDiscovering(false);
    }
  };

  const copyAddress = async () => {
    setError(null);
    try {
      if (customDomain) {
        await navigator.clipboard.writeText(customDomain);
      } else {
        let ip = publicIp;
        if (ip === null) {
          ip = await getPublicIp();
          setPublicIp(ip);
        }
        await navigator.clipboard.writeText(`${ip}:${upnpPort}`);
      }
      setCopied(true);
    } catch (e) {
      setError(String(e));
    }
  };

  const allowFirewall = async () => {
    try {
      await relaunchElevated();
    } catch (e) {
      setError(String(e));
    }
  };

  const restartNow = async () => {
    if (!folder) return;
    setRestarting(true);
    setRestartError(null);
    try {
      await restartServer(folder);
      setRestartOpen(false);
    } catch (e) {
      setRestartError(String(e));
    } finally {
      setRestarting(false);
    }
  };

  const addressHost = customDomain ?? publicIp;

  return (
    <div className="networking">
      <section className="view-card" aria-labelledby="pf-check">
        <div className="view-card-header">
          <h2 id="pf-check">
            Check if friends can join{' '}
            <InfoTip text="Tests whether your server's door (its 'port') is open, and shows the address the internet sees your PC as. If you're not sure your server is reachable from outside your house, run this." />
          </h2>
        </div>
        <div className="networking-row">
          <label htmlFor="pf-check-port">Port:</label>
          <input id="pf-check-port" className="input networking-port" value={checkPort} onChange={(e) => setCheckPort(e.target.value)} />
          <button type="button" className="button" disabled={checking} onClick={check}>
            {checking ? 'Checking...' : 'Check'}
          </button>
        </div>
        {checkError && <p className="text-danger networking-line">{checkError}</p>}
        {checkResult !== null && (
          <p className="networking-line">
            Port {checkPort}: {checkResult ? 'listening locally' : 'not listening locally'}
          </p>
        )}
        {checkIp !== null && (
          <div className="networking-row">
            <span>Public IP: </span>
            <Masked text={checkIp} shown={showCheckIp} onToggle={() => setShowCheckIp((v) => !v)} />
            <InfoTip
              text={`Fetched from ${PUBLIC_IP_SERVICE}. A local listening check can't confirm internet-facing reachability - to actually confirm friends can connect, forward this port on your router and check it at a 'port checker' site using this IP.`}
            />
          </div>
        )}
        {isWindows && <p className="networking-line">Running as administrator: {elevated ? 'yes' : 'no'}</p>}
      </section>

      <section className="view-card" aria-labelledby="pf-upnp">
        <div className="view-card-header">
          <h2 id="pf-upnp">
            Let friends connect automatically{' '}
            <InfoTip text="Technical name: uPnP port forwarding. Normally you'd have to log into your router and manually open a door for the game to let outside traffic in - this asks the router to do that for you automatically. Settings here are remembered for this server; nothing changes on your PC until you click a button below." />
          </h2>
        </div>
        {platform !== null && !isWindows && (
          <p className="networking-note">
            For extra reliability, Kettleway can also add a matching firewall rule (via <code>ufw</code> or <code>firewalld</code>) - clicking
            "Enable" below may pop up a system authorization prompt for this.
          </p>
        )}
        {isWindows && !elevated && (
          <div className="networking-note">
            <p>For extra reliability, Kettleway can also add a matching Windows Firewall rule - this needs a one-time admin permission.</p>
            <span className="networking-row">
              <button type="button" className="button" onClick={allowFirewall}>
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
                value={upnpPort}
                onChange={edit(setUpnpPort, 'port')}
              />
              <button type="button" className="button primary" disabled={enabling} onClick={enable}>
                {enabling ? 'Enabling...' : 'Enable'}
              </button>
              <button type="button" className="button" disabled={disabling || !enabled} onClick={disable}>
                {disabling ? 'Disabling...' : 'Disable'}
              </button>
              <button
                type="button"
                className="button networking-advanced-toggle"
                aria-expanded={advancedOpen}
                onClick={() => setAdvancedOpen((v) => !v)}
              >
                Advanced {advancedOpen ? <ChevronUp size={15} aria-hidden="true" /> : <ChevronDown size={15} aria-hidden="true" />}
              </button>
            </div>
            {advancedOpen && (
              <div className="networking-advanced" role="group" aria-label="Advanced">
                {gateway === null ? (
                  <p className="dim networking-line">Optional - confirms your router supports automatic forwarding before you enable it.</p>
                ) : (
                  <p className="networking-line">Found a UPnP-capable router (local IP {gateway.local_ip}).</p>
                )}
                <div className="networking-row">
                  <button type="button" className="button" disabled={discovering} onClick={discover}>
                    {discovering ? 'Searching...' : 'Discover Router'}
                  </button>
                </div>
                <div className="networking-row">
                  <label htmlFor="pf-protocol">Protocol:</label>
                  <select
                    id="pf-protocol"
                    className="input networking-protocol"
                    value={protocol}
                    onChange={edit(setProtocol, 'protocol')}
                  >
                    <option value="BOTH">Both (Recommended)</option>
                    <option value="TCP">TCP</option>
                    <option value="UDP">UDP</option>
                  </select>
                </div>
                <div className="networking-row">
                  <label htmlFor="pf-description">Description:</label>
                  <input
                    id="pf-description"
                    className="input networking-description"
                    value={description}
                    onChange={edit(setDescription, 'description')}
                  />
                </div>
              </div>
            )}
            <div className="networking-row">
              <button type="button" className="button" onClick={copyAddress}>
                {copied ? 'Copied!' : 'Copy Address'}
              </button>
              {addressHost !== null && (
                <Masked
                  text={customDomain ?? `${publicIp}:${upnpPort}`}
                  shown={showAddress}
                  onToggle={() => setShowAddress((v) => !v)}
                />
              )}
            </div>
            <p className="dim networking-line">
              Want friends to connect with a name instead of numbers? <Link to="/networking?tab=domain">Set up a custom domain</Link>.
            </p>
            {notice && <p className="networking-line">{notice}</p>}
            {error && <p className="text-danger networking-line">{error}</p>}
            {restartError && <p className="text-danger networking-line">{restartError}</p>}
          </>
        )}
      </section>

      <ProgressDialog title={progressTitle} onCancel={cancelProgress} />

      <Modal open={restartOpen} title="Restart Required" onClose={() => !restarting && setRestartOpen(false)}>
        <p>Server port changed to {upnpPort}. This requires a restart.</p>
        <div className="dialog-actions">
          <button type="button" className="button" disabled={restarting} onClick={() => setRestartOpen(false)}>
            Later
          </button>
          <button type="button" className="button primary" disabled={restarting} onClick={restartNow}>
            {restarting ? 'Restarting...' : 'Restart Now'}
          </button>
        </div>
      </Modal>
    </div>
  );
}
