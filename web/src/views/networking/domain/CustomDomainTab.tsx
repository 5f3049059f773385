// The Networking page's Custom Domain tab: a name friends can type instead of the public address
// (a free DuckDNS name, an A record kept current in a Cloudflare zone, or records the user makes
// at their own DNS provider), and tunnel services for those who cannot open a port at all.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import {
  getCloudflareSettings,
  getCustomDomain,
  getDuckdnsSettings,
  getPublicIp,
  getServerProperties,
  setCloudflareSettings,
  setCustomDomain,
  setDuckdnsSettings,
  updateCloudflareNow,
  updateDuckdnsNow,
} from '../../../ipc';
import { useStore } from '../../../ui/store';
import { selectedServer } from '../../../shell/state/stores';
import { CopyButton } from '../CopyButton';
import { ExternalLink } from '../ExternalLink';
import { InfoTip } from '../../../ui/InfoTip';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { propertyValue } from '../../server/public';
import '../../../ui/card.css';
import '../networking.css';

export const DUCKDNS_DOMAIN = 'duckdns.org';
export const DUCKDNS_SUFFIX = `.${DUCKDNS_DOMAIN}`;
const DUCKDNS_SITE = 'https://www.duckdns.org';
const CLOUDFLARE_TOKENS_PAGE = 'https://dash.cloudflare.com/profile/api-tokens';
const EXAMPLE_NAME = 'play.example.com';
const DEFAULT_PORT = 25565;
const MANUAL_MESSAGE_MS = 2000;
const DNS_MESSAGE_MS = 3000;

type Method = 'duckdns' | 'cloudflare' | 'manual';

/** The subdomain part of a stored DuckDNS name: the suffix removed when the name ends with it. */
export function duckSubdomain(stored: string | null): string {
  const d = stored ?? '';
  return d.endsWith(DUCKDNS_SUFFIX) ? d.slice(0, -DUCKDNS_SUFFIX.length) : d;
}

/** The full DuckDNS name of a typed subdomain: trimmed, with the suffix; empty for an empty one. */
export function duckFullName(subdomain: string): string {
  const s = subdomain.trim();
  return s === '' ? '' : `${s}${DUCKDNS_SUFFIX}`;
}

/** A message that goes away on its own after `ms`. */
function useFleetingMessage(ms: number): [string | null, (m: string | null) => void] {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (m: string | null) => {
    clearTimeout(timer.current);
    setMessage(m);
    if (m !== null) timer.current = setTimeout(() => setMessage(null), ms);
  };
  return [message, show];
}

// The switch, last update, progress and messages of one DNS service, and its save: store the
// settings, and when that leaves the service switched on, update at once, read the new time and
// make the name the shared address if the server has none.
function useDnsService(updatedMessage: string) {
  const [enabled, setEnabled] = useState(false);
  const [last, setLast] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, showMessage] = useFleetingMessage(DNS_MESSAGE_MS);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback((s: { enabled: boolean; last_update_unix: number | null }) => {
    setEnabled(s.enabled);
    setLast(s.last_update_unix);
  }, []);
  const save = async (on: boolean, complete: boolean, steps: { store: () => Promise<unknown>; update: () => Promise<unknown>; lastUpdate: () => Promise<number | null>; share: () => Promise<void> }) => {
    setBusy(true);
    setError(null);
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
      setError(String(e));
    } finally {
      setBusy(false);
    }
  };
  return { enabled, last, busy, message, error, load, save };
}

type DnsService = ReturnType<typeof useDnsService>;

// The main button, Disable, the status line, what to give friends (children) and the messages.
function ServiceControls({ service, ready, onSave, children }: { service: DnsService; ready: boolean; onSave: (on: boolean) => void; children?: ReactNode }) {
  const { enabled, last, busy, message, error } = service;
  return (
    <>
      <div className="networking-row">
        <button type="button" className="button primary" disabled={busy || !ready} onClick={() => onSave(true)}>
          {busy ? 'Saving...' : enabled ? 'Update Now' : 'Enable'}
        </button>
        {enabled && (
          <button type="button" className="button" disabled={busy} onClick={() => onSave(false)}>
            Disable
          </button>
        )}
      </div>
      {enabled ? (
        <p className="dim networking-line">
          Enabled - checked every few minutes.
          {last ? ` Last updated ${new Date(last * 1000).toLocaleString()}.` : ''}
        </p>
      ) : (
        <p className="dim networking-line">Not enabled yet.</p>
      )}
      {enabled && children}
      {message && <p className="networking-line">{message}</p>}
      {error && <p className="text-danger networking-line">{error}</p>}
    </>
  );
}

function HowTo({ summary = 'How do I get this?', children }: { summary?: string; children: ReactNode }) {
  return (
    <details className="networking-howto">
      <summary>{summary}</summary>
      {children}
    </details>
  );
}

export function CustomDomainTab() {
  const folder = useStore(selectedServer);
  const [publicIp, setPublicIp] = useState<string | null>(null);
  const [gamePort, setGamePort] = useState<number | null>(null);
  const [method, setMethod] = useState<Method>('duckdns');
  const [domainInput, setDomainInput] = useState('');
  const [tunnelInput, setTunnelInput] = useState('');
  const [sharedAddress, setSharedAddress] = useState<string | null>(null);
  const [manualMessage, showManualMessage] = useFleetingMessage(MANUAL_MESSAGE_MS);

  const [duckSub, setDuckSub] = useState('');
  const [duckToken, setDuckToken] = useState('');
  const duck = useDnsService('Saved and updated - your DuckDNS domain now points here.');

  const [cfToken, setCfToken] = useState('');
  const [cfRoot, setCfRoot] = useState('');
  const [cfRecord, setCfRecord] = useState('');
  const cf = useDnsService('Saved and updated - your domain now points here.');

  const loadDuck = duck.load;
  const loadCf = cf.load;

  useEffect(() => {
    getPublicIp().then(setPublicIp, () => {});
  }, []);

  useEffect(() => {
    if (!folder) return;
    let current = true;
    setGamePort(null);
    getServerProperties(folder).then(
      (answer) => {
        const v = propertyValue(answer, 'server-port');
        const n = v === undefined || v.trim() === '' ? NaN : Number(v);
        if (current && Number.isInteger(n)) setGamePort(n);
      },
      () => {},
    );
    getCustomDomain(folder).then(
      (d) => {
        if (!current) return;
        setDomainInput(d ?? '');
        setSharedAddress(d);
      },
      () => {},
    );
    getDuckdnsSettings(folder).then(
      (s) => {
        if (!current) return;
        setDuckSub(duckSubdomain(s.domain));
        setDuckToken(s.token ?? '');
        loadDuck(s);
      },
      () => {},
    );
    getCloudflareSettings(folder).then(
      (s) => {
        if (!current) return;
        setCfToken(s.api_token ?? '');
        setCfRoot(s.root_domain ?? '');
        setCfRecord(s.record_name ?? '');
        loadCf(s);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [folder, loadDuck, loadCf]);

  if (!folder) return <NoServerPlaceholder />;

  const shownPort = gamePort ?? DEFAULT_PORT;
  const shownName = domainInput.trim() || EXAMPLE_NAME;

  const saveShared = async (given?: string) => {
    const text = (given ?? domainInput).trim();
    setDomainInput(text);
    try {
      await setCustomDomain(folder, text === '' ? null : text);
    } catch {
      return;
    }
    setSharedAddress(text === '' ? null : text);
    showManualMessage(text === '' ? 'Cleared.' : 'Saved.');
  };

  // After a successful update: a server without a shared address shares the DNS name from now on.
  const shareIfNone = async (name: string) => {
    if (sharedAddress) return;
    await setCustomDomain(folder, name);
    setDomainInput(name);
    setSharedAddress(name);
  };

  const saveDuck = (on: boolean) => {
    const full = duckFullName(duckSub);
    const token = duckToken.trim();
    void duck.save(on, full !== '' && token !== '', {
      store: () => setDuckdnsSettings(folder, full, token, on),
      update: () => updateDuckdnsNow(folder),
      lastUpdate: async () => (await getDuckdnsSettings(folder)).last_update_unix,
      share: () => shareIfNone(full),
    });
  };

  const saveCf = (on: boolean) => {
    const token = cfToken.trim();
    const root = cfRoot.trim();
    const record = cfRecord.trim();
    void cf.save(on, token !== '' && root !== '' && record !== '', {
      store: () => setCloudflareSettings(folder, token, root, record, on),
      update: () => updateCloudflareNow(folder),
      lastUpdate: async () => (await getCloudflareSettings(folder)).last_update_unix,
      share: () => shareIfNone(record),
    });
  };

  const methodButton = (id: Method, label: string) => (
    <button type="button" className={`button${method === id ? ' primary' : ''}`} aria-pressed={method === id} onClick={() => setMethod(id)}>
      {label}
    </button>
  );

  const duckReady = duckSub.trim() !== '' && duckToken.trim() !== '';
  const cfReady = cfToken.trim() !== '' && cfRoot.trim() !== '' && cfRecord.trim() !== '';

  return (
    <div className="networking">
      <h2 className="networking-heading">
        Give your server a name{' '}
        <InfoTip text="Lets friends type a name instead of raw numbers. Pick DuckDNS if you don't own a domain, Cloudflare if your domain's DNS is already there, or do it yourself elsewhere. All three assume friends can already join by IP and port - this just makes that address nicer." />
      </h2>
      <section className="view-card" aria-label="Custom domain">
        <div className="networking-row networking-methods" role="group" aria-label="Method">
          {methodButton('duckdns', 'Free (DuckDNS)')}
          {methodButton('cloudflare', 'On Cloudflare')}
          {methodButton('manual', "I'll do it myself")}
        </div>

        {method === 'duckdns' && (
          <div className="networking-panel">
            <HowTo>
              <ol>
                <li>
                  Sign in at <ExternalLink href={DUCKDNS_SITE}>{DUCKDNS_DOMAIN}</ExternalLink> (GitHub/Google/Reddit, free).
                </li>
                <li>Add a subdomain, then copy the token shown at the top of the page.</li>
                <li>
                  Also turn on port forwarding on the <Link to="/networking">Networking page</Link> - a domain alone doesn't fix
                  reachability.
                </li>
              </ol>
            </HowTo>
            <div className="networking-row">
              <input
                className="input networking-subdomain"
                placeholder="yourname"
                aria-label="DuckDNS subdomain"
                value={duckSub}
                onChange={(e) => setDuckSub(e.target.value)}
              />
              <span className="dim">{DUCKDNS_SUFFIX}</span>
            </div>
            <div className="networking-row">
              <input
                className="input networking-wide"
                type="password"
                autoComplete="off"
                placeholder="Token (from the DuckDNS site)"
                aria-label="DuckDNS token"
                value={duckToken}
                onChange={(e) => setDuckToken(e.target.value)}
              />
            </div>
            <ServiceControls service={duck} ready={duckReady} onSave={saveDuck}>
              {duckSub.trim() !== '' && (
                <div className="networking-nested">
                  <p>Give friends exactly this (the port is required):</p>
                  <code>
                    {duckSub.trim()}
                    {DUCKDNS_SUFFIX}:{shownPort}
                  </code>
                </div>
              )}
            </ServiceControls>
          </div>
        )}

        {method === 'cloudflare' && (
          <div className="networking-panel">
            <HowTo>
              <p>
                In the Cloudflare dashboard, go to <ExternalLink href={CLOUDFLARE_TOKENS_PAGE}>My Profile → API Tokens</ExternalLink> and
                create one scoped to your domain's zone with <strong>Zone:DNS:Edit</strong> permission - not your account password.
              </p>
            </HowTo>
            <div className="networking-column">
              <input
                className="input networking-wide"
                type="password"
                autoComplete="off"
                placeholder="Cloudflare API token"
                aria-label="Cloudflare API token"
                value={cfToken}
                onChange={(e) => setCfToken(e.target.value)}
              />
              <input
                className="input networking-wide"
                placeholder="Root domain (example.com)"
                aria-label="Root domain"
                value={cfRoot}
                onChange={(e) => setCfRoot(e.target.value)}
              />
              <input
                className="input networking-wide"
                placeholder={`Subdomain to point (${EXAMPLE_NAME})`}
                aria-label="Subdomain to point"
                value={cfRecord}
                onChange={(e) => setCfRecord(e.target.value)}
              />
            </div>
            <ServiceControls service={cf} ready={cfReady} onSave={saveCf}>
              {cfRecord.trim() !== '' && (
                <div className="networking-nested">
                  <p>Give friends exactly this, or set up an SRV record ("I'll do it myself" tab) to drop the port:</p>
                  <code>
                    {cfRecord.trim()}:{shownPort}
                  </code>
                </div>
              )}
            </ServiceControls>
          </div>
        )}

        {method === 'manual' && (
          <div className="networking-panel">
            <p className="networking-line">Add these at your domain provider's DNS settings page:</p>
            <div className="networking-nested">
              <div className="networking-copy-row">
                <span className="networking-copy-label">A record</span>
                <code>
                  {shownName} {'->'} {publicIp ?? '(detecting your public IP...)'}
                </code>
                <CopyButton value={`${shownName} -> ${publicIp ?? '(detecting your public IP...)'}`} />
              </div>
              <div className="networking-copy-row">
                <span className="networking-copy-label">SRV record</span>
                <code>
                  _minecraft._tcp.{shownName} {'->'} 0 5 {shownPort} {shownName}
                </code>
                <CopyButton value={`_minecraft._tcp.${shownName} -> 0 5 ${shownPort} ${shownName}`} />
              </div>
            </div>
            <HowTo summary="What's the SRV record for?">
              <p>
                Lets people type just the domain, no port - without it they'd need{' '}
                <code>
                  {shownName}:{shownPort}
                </code>
                .
              </p>
            </HowTo>
            <div className="networking-row">
              <input
                className="input networking-wide"
                placeholder={EXAMPLE_NAME}
                aria-label="Your domain"
                value={domainInput}
                onChange={(e) => setDomainInput(e.target.value)}
              />
              <button type="button" className="button" onClick={() => saveShared()}>
                Save
              </button>
            </div>
            {manualMessage && <p className="networking-line">{manualMessage}</p>}
            {sharedAddress && (
              <p className="networking-line">
                Currently sharing: <code>{sharedAddress}</code>
              </p>
            )}
          </div>
        )}
      </section>

      <h2 className="networking-heading">
        Can't connect at all?{' '}
        <InfoTip text="A tunnel service runs a small program on this PC that opens an outbound connection to their servers instead of needing router/port-forwarding setup. None of these are run by or affiliated with Kettleway - independent services, pick whichever you trust. If one lags or goes down, that's their infrastructure, not Kettleway's." />
      </h2>
      <section className="view-card" aria-label="Tunnel services">
        <ul className="networking-tunnels">
          <li>
            <ExternalLink href="https://playit.gg">
              <strong>playit.gg</strong>
            </ExternalLink>{' '}
            - built for game servers, needs their dashboard once to set up.
          </li>
          <li>
            <ExternalLink href="https://ngrok.com">
              <strong>ngrok</strong>
            </ExternalLink>{' '}
            - reliable, but free tier (~1GB/month) runs out within a session or two.
          </li>
          <li>
            <ExternalLink href="https://github.com/ekzhang/bore">
              <strong>bore</strong>
            </ExternalLink>{' '}
            - zero setup, no account, but best-effort only.
          </li>
        </ul>
        <div className="networking-row">
          <input
            className="input networking-wide"
            placeholder="Paste the address it gives you"
            aria-label="Tunnel address"
            value={tunnelInput}
            onChange={(e) => setTunnelInput(e.target.value)}
          />
          <button type="button" className="button" disabled={tunnelInput.trim() === ''} onClick={() => saveShared(tunnelInput)}>
            Use This Address
          </button>
        </div>
      </section>
    </div>
  );
}
