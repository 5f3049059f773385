// A stand-in core for the Networking tabs: one server's settings and properties, the router and
// firewall commands, and a failure text (or a held answer) per command.
import { act, fireEvent, screen } from '@testing-library/react';
import { installCore, type Call } from '../../test/core';
import type { PropertyEntry } from '../../ipc';

export interface NetSim {
  properties: PropertyEntry[];
  upnp: { port: number | null; protocol: string; description: string; enabled: boolean };
  domain: string | null;
  duck: { domain: string | null; token: string | null; enabled: boolean; last_update_unix: number | null };
  cf: {
    api_token: string | null;
    root_domain: string | null;
    record_name: string | null;
    enabled: boolean;
    last_update_unix: number | null;
  };
  publicIp: string;
  platform: string;
  admin: boolean;
  listening: boolean;
  fail: Record<string, string>;
  /** Commands whose answers wait until the test calls the function stored here. */
  hold: Record<string, (() => void) | true>;
}

export function installNetSim(init: Partial<NetSim> = {}): { sim: NetSim; calls: Call[] } {
  const sim: NetSim = {
    properties: [{ key: 'server-port', value: '25565' }],
    upnp: { port: 25565, protocol: 'BOTH', description: 'Kettleway Minecraft Server', enabled: false },
    domain: null,
    duck: { domain: null, token: null, enabled: false, last_update_unix: null },
    cf: { api_token: null, root_domain: null, record_name: null, enabled: false, last_update_unix: null },
    publicIp: '203.0.113.7',
    platform: 'linux',
    admin: false,
    listening: true,
    fail: {},
    hold: {},
    ...init,
  };
  const calls = installCore(async (cmd, args) => {
    if (sim.hold[cmd] === true) await new Promise<void>((release) => (sim.hold[cmd] = release));
    const failure = sim.fail[cmd];
    if (failure !== undefined) throw failure;
    switch (cmd) {
      case 'get_platform':
        return sim.platform;
      case 'is_admin':
        return sim.admin;
      case 'get_public_ip':
        return sim.publicIp;
      case 'check_port_listening':
        return sim.listening;
      case 'get_server_properties':
        return sim.properties;
      case 'set_server_properties':
        sim.properties = args.entries as PropertyEntry[];
        return null;
      case 'get_upnp_settings':
        return sim.upnp;
      case 'set_upnp_settings':
        sim.upnp = {
          port: args.port as number | null,
          protocol: args.protocol as string,
          description: args.description as string,
          enabled: args.enabled as boolean,
        };
        return null;
      case 'get_custom_domain':
        return sim.domain;
      case 'set_custom_domain':
        sim.domain = (args.domain as string | null) ?? null;
        return null;
      case 'add_upnp_port_mapping':
        return `Port ${args.port as number} forwarded via UPnP (TCP + UDP)`;
      case 'discover_upnp_gateway':
        return { control_url: 'http://192.168.1.1:5000/ctl/IPConn', service_type: 'urn:x', local_ip: '192.168.1.20' };
      case 'get_duckdns_settings':
        return sim.duck;
      case 'set_duckdns_settings': {
        const domain = (args.domain as string) || null;
        const token = (args.token as string) || null;
        sim.duck = { ...sim.duck, domain, token, enabled: (args.enabled as boolean) && !!domain && !!token };
        return null;
      }
      case 'update_duckdns_now':
        sim.duck = { ...sim.duck, last_update_unix: 1_700_000_000 };
        return null;
      case 'get_cloudflare_settings':
        return sim.cf;
      case 'set_cloudflare_settings': {
        const t = (args.apiToken as string) || null;
        const z = (args.rootDomain as string) || null;
        const r = (args.recordName as string) || null;
        sim.cf = { ...sim.cf, api_token: t, root_domain: z, record_name: r, enabled: (args.enabled as boolean) && !!t && !!z && !!r };
        return null;
      }
      case 'update_cloudflare_now':
        sim.cf = { ...sim.cf, last_update_unix: 1_700_000_100 };
        return null;
      default:
        return null;
    }
  });
  return { sim, calls };
}

/** The calls of these commands, as [name, args]. */
export function callsOf(calls: Call[], ...names: string[]): [string, Record<string, unknown>][] {
  return calls.filter((c) => names.includes(c.cmd)).map((c) => [c.cmd, c.args]);
}

/** Lets the answers of the stand-in core and what they set off settle. */
export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });
}

/** Clicks the button of that name and lets what it starts settle. */
export async function click(name: string): Promise<void> {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
  });
  await flush();
}
