// DuckDNS names: the service keeps the whole name, the panel shows only the subdomain.
export const DUCKDNS_DOMAIN = 'duckdns.org';
export const DUCKDNS_SUFFIX = `.${DUCKDNS_DOMAIN}`;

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
