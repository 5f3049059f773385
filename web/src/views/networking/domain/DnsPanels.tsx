// The Custom Domain tab's DuckDNS and Cloudflare panels: the service's fields, its controls, and
// once it is on, the exact address to give friends.
import { Link } from 'react-router';
import { ExternalLink } from '../ExternalLink';
import { DUCKDNS_DOMAIN, DUCKDNS_SUFFIX } from './duckdns';
import { cloudflareFullName } from './cloudflare';
import { HowTo, ServiceControls, ServiceForm } from './parts';
import type { CustomDomain } from './useCustomDomain';

const DUCKDNS_SITE = 'https://www.duckdns.org';
const CLOUDFLARE_TOKENS_PAGE = 'https://dash.cloudflare.com/profile/api-tokens';
export const EXAMPLE_NAME = 'play.example.com';

export function DuckDnsPanel({ duck, port }: { duck: CustomDomain['duck']; port: number }) {
  const ready = duck.sub.trim() !== '' && duck.token.trim() !== '';
  return (
    <ServiceForm ready={ready} onSave={duck.save}>
      <HowTo>
        <ol>
          <li>
            Sign in at <ExternalLink href={DUCKDNS_SITE}>{DUCKDNS_DOMAIN}</ExternalLink> (GitHub/Google/Reddit, free).
          </li>
          <li>Add a subdomain, then copy the token shown at the top of the page.</li>
          <li>
            Also turn on port forwarding on the <Link to="/networking">Networking page</Link> - a domain alone doesn't fix reachability.
          </li>
        </ol>
      </HowTo>
      <div className="networking-row">
        <input
          className="input networking-subdomain"
          placeholder="yourname"
          aria-label="DuckDNS subdomain"
          value={duck.sub}
          onChange={(e) => duck.setSub(e.target.value)}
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
          value={duck.token}
          onChange={(e) => duck.setToken(e.target.value)}
        />
      </div>
      <ServiceControls service={duck.service} ready={ready} onSave={duck.save}>
        {duck.sub.trim() !== '' && (
          <div className="networking-nested">
            <p>Give friends exactly this (the port is required):</p>
            <code>
              {duck.sub.trim()}
              {DUCKDNS_SUFFIX}:{port}
            </code>
          </div>
        )}
      </ServiceControls>
    </ServiceForm>
  );
}

export function CloudflarePanel({ cf, port }: { cf: CustomDomain['cf']; port: number }) {
  const ready = cf.token.trim() !== '' && cf.root.trim() !== '' && cf.record.trim() !== '';
  return (
    <ServiceForm ready={ready} onSave={cf.save}>
      <HowTo>
        <p>
          In the Cloudflare dashboard, go to <ExternalLink href={CLOUDFLARE_TOKENS_PAGE}>My Profile → API Tokens</ExternalLink> and create
          one scoped to your domain's zone with <strong>Zone:DNS:Edit</strong> permission - not your account password.
        </p>
      </HowTo>
      <div className="networking-column">
        <input
          className="input networking-wide"
          type="password"
          autoComplete="off"
          placeholder="Cloudflare API token"
          aria-label="Cloudflare API token"
          value={cf.token}
          onChange={(e) => cf.setToken(e.target.value)}
        />
        <input
          className="input networking-wide"
          placeholder="Root domain (example.com)"
          aria-label="Root domain"
          value={cf.root}
          onChange={(e) => cf.setRoot(e.target.value)}
        />
        <input
          className="input networking-wide"
          placeholder={`Subdomain to point (${EXAMPLE_NAME})`}
          aria-label="Subdomain to point"
          value={cf.record}
          onChange={(e) => cf.setRecord(e.target.value)}
        />
      </div>
      <ServiceControls service={cf.service} ready={ready} onSave={cf.save}>
        {cf.record.trim() !== '' && (
          <div className="networking-nested">
            <p>Give friends exactly this, or set up an SRV record ("I'll do it myself" tab) to drop the port:</p>
            <code>
              {cloudflareFullName(cf.record, cf.root)}:{port}
            </code>
          </div>
        )}
      </ServiceControls>
    </ServiceForm>
  );
}
