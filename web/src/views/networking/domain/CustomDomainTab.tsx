// The Networking page's Custom Domain tab: a name friends can type instead of the public address
// (a free DuckDNS name, an A record kept current in a Cloudflare zone, or records the user makes
// at their own DNS provider), and tunnel services for those who cannot open a port at all. Each
// panel is its own component; what they read from the core comes from one data hook.
import { useState } from 'react';
import { selectedServer } from '../../../shell/state/stores';
import { InfoTip } from '../../../ui/InfoTip';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { useStore } from '../../../ui/store';
import { CloudflarePanel, DuckDnsPanel } from './DnsPanels';
import { ManualPanel } from './ManualPanel';
import { TunnelsCard } from './TunnelsCard';
import { useCustomDomain } from './useCustomDomain';
import '../../../ui/card.css';
import '../networking.css';

const DEFAULT_PORT = 25565;

type Method = 'duckdns' | 'cloudflare' | 'manual';

const METHODS: readonly (readonly [Method, string])[] = [
  ['duckdns', 'Free (DuckDNS)'],
  ['cloudflare', 'On Cloudflare'],
  ['manual', "I'll do it myself"],
];

function DomainCards({ folder }: { folder: string }) {
  const domain = useCustomDomain(folder);
  const [method, setMethod] = useState<Method>('duckdns');
  const port = domain.gamePort ?? DEFAULT_PORT;
  return (
    <div className="networking">
      <h2 className="networking-heading">
        Give your server a name{' '}
        <InfoTip text="Lets friends type a name instead of raw numbers. Pick DuckDNS if you don't own a domain, Cloudflare if your domain's DNS is already there, or do it yourself elsewhere. All three assume friends can already join by IP and port - this just makes that address nicer." />
      </h2>
      <section className="view-card" aria-label="Custom domain">
        <div className="networking-row networking-methods" role="group" aria-label="Method">
          {METHODS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              className={`button${method === id ? ' primary' : ''}`}
              aria-pressed={method === id}
              onClick={() => setMethod(id)}
            >
              {label}
            </button>
          ))}
        </div>
        {method === 'duckdns' && <DuckDnsPanel duck={domain.duck} port={port} />}
        {method === 'cloudflare' && <CloudflarePanel cf={domain.cf} port={port} />}
        {method === 'manual' && <ManualPanel shared={domain.shared} publicIp={domain.publicIp} port={port} />}
      </section>
      <TunnelsCard shared={domain.shared} />
    </div>
  );
}

export function CustomDomainTab() {
  const folder = useStore(selectedServer);
  return folder ? <DomainCards folder={folder} /> : <NoServerPlaceholder />;
}
