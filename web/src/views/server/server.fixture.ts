// A stand-in core for the Server page's tabs: one server's settings, properties and statistics,
// the machine's figures, and a failure text per command ("name" or "name:folder").
import { installCore, type Call } from '../../test/core';
import type { MetricsSample, PropertyEntry, ServerInfo, SystemSpecs, UpnpSettings } from '../../ipc';

export interface ServerSim {
  info: ServerInfo;
  ramMb: number;
  properties: PropertyEntry[];
  upnp: UpnpSettings;
  domain: string | null;
  publicIp: string | null;
  platform: string;
  admin: boolean;
  /** Answers of get_server_stats, in order; the last one repeats. */
  stats: { cpu_percent: number; memory_mb: number }[];
  history: MetricsSample[];
  preset: string;
  totalMb: number;
  docker: boolean;
  dockerAvailable: boolean;
  specs: SystemSpecs;
  /** Folder → when its server's process began (Unix ms), as get_server_started_at answers; none: not known. */
  startedAt: Record<string, number>;
  /** Port → what find_port_clash says of it (none: no clash). */
  clashes: Record<number, string>;
  fail: Record<string, string>;
}

export function installServerSim(init: Partial<ServerSim> = {}): { sim: ServerSim; calls: Call[] } {
  const sim: ServerSim = {
    info: { platform: 'Paper', version: '1.21.4' },
    ramMb: 4096,
    properties: [
      { key: 'server-port', value: '25565' },
      { key: 'difficulty', value: 'normal' },
      { key: 'view-distance', value: '10' },
      { key: 'max-tick-time', value: '60000' },
    ],
    upnp: { port: 25565, protocol: 'TCP', description: 'Kettleway', enabled: false },
    domain: null,
    publicIp: '203.0.113.7',
    platform: 'linux',
    admin: false,
    stats: [{ cpu_percent: 10, memory_mb: 1024 }],
    history: [],
    preset: 'default',
    totalMb: 32768,
    docker: false,
    dockerAvailable: true,
    specs: { cpu_name: 'Test CPU 9000', ram_gb: 32, ram_type: 'DDR5' },
    startedAt: {},
    clashes: {},
    fail: {},
    ...init,
  };
  let statsAsked = 0;
  const calls = installCore((cmd, args) => {
    const failure = sim.fail[`${cmd}:${args.folder as string}`] ?? sim.fail[cmd];
    if (failure !== undefined) throw failure;
    switch (cmd) {
      case 'get_server_info':
        return sim.info;
      case 'get_server_ram_mb':
        return sim.ramMb;
      case 'set_server_ram_mb':
        sim.ramMb = args.ramMb as number;
        return null;
      case 'get_server_properties':
        return sim.properties;
      case 'set_server_properties':
        sim.properties = args.entries as PropertyEntry[];
        return null;
      case 'get_upnp_settings':
        return sim.upnp;
      case 'set_upnp_settings':
        sim.upnp = {
          port: args.port as number,
          protocol: args.protocol as string,
          description: args.description as string,
          enabled: args.enabled as boolean,
        };
        return null;
      case 'add_upnp_port_mapping':
        return 'mapped';
      case 'remove_upnp_port_mapping':
      case 'add_firewall_rule':
      case 'remove_firewall_rule':
      case 'set_manual_mc_version':
      case 'restart_server':
        return null;
      case 'get_custom_domain':
        return sim.domain;
      case 'get_public_ip':
        if (!sim.publicIp) throw 'no public address';
        return sim.publicIp;
      case 'get_platform':
        return sim.platform;
      case 'is_admin':
        return sim.admin;
      case 'get_server_stats':
        return sim.stats[Math.min(statsAsked++, sim.stats.length - 1)];
      case 'get_server_started_at':
        return sim.startedAt[args.folder as string] ?? null;
      case 'get_system_specs':
        return sim.specs;
      case 'find_port_clash':
        return sim.clashes[args.port as number] ?? null;
      case 'get_metrics_history':
        return sim.history;
      case 'get_jvm_flag_preset':
        return sim.preset;
      case 'set_jvm_flag_preset':
        sim.preset = args.preset as string;
        return null;
      case 'get_total_system_memory_mb':
        return sim.totalMb;
      case 'is_docker_available':
        return sim.dockerAvailable;
      case 'get_docker_enabled':
        return sim.docker;
      case 'set_docker_enabled':
        sim.docker = args.enabled as boolean;
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  });
  return { sim, calls };
}

/** The commands sent by name, with their arguments, leaving out the reads. */
export const writes = (calls: Call[]) => calls.filter((c) => !/^(get_|is_|find_)/.test(c.cmd)).map((c) => [c.cmd, c.args]);
