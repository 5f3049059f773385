// What the Port Forwarding tab reads from the core: the platform and whether Kettleway runs with
// administrator rights, and for the selected server its port, custom domain and remembered UPnP
// settings. An edit of a remembered setting is shown at once and saved.
import { useEffect, useState } from 'react';
import { getCustomDomain, getPlatform, getServerProperties, getUpnpSettings, isAdmin, setUpnpSettings } from '../../../ipc';
import { failureAs, logFailure } from '../../../platform/log';
import { propertyValue } from '../../server/public';

const DEFAULT_DESCRIPTION = 'Kettleway Minecraft Server';

/** The port of a server.properties value when it is an integer, else null. */
export function integerPort(value: string | undefined): number | null {
  return value !== undefined && /^[+-]?\d+$/.test(value.trim()) ? Number(value.trim()) : null;
}

/** The UPnP settings remembered for a server, as the fields show them. */
export interface UpnpFields {
  port: string;
  protocol: string;
  description: string;
  enabled: boolean;
}

const DEFAULT_FIELDS: UpnpFields = { port: '25565', protocol: 'BOTH', description: DEFAULT_DESCRIPTION, enabled: false };

/** Whether Kettleway runs with administrator rights; false when that cannot be told. */
export const askElevated = () => isAdmin().then((v) => v === true, failureAs(false, 'asking for administrator rights'));

export function usePortForwarding(folder: string | null) {
  const [platform, setPlatform] = useState<string | null>(null);
  const [elevated, setElevated] = useState(false);
  const [customDomain, setCustomDomain] = useState<string | null>(null);
  const [serverPort, setServerPort] = useState<number | null>(null);
  const [fields, setFields] = useState<UpnpFields>(DEFAULT_FIELDS);

  useEffect(() => {
    void askElevated().then(setElevated);
    getPlatform().then(setPlatform, logFailure('reading the platform'));
  }, []);

  useEffect(() => {
    if (!folder) return;
    let current = true;
    getCustomDomain(folder).then((d) => current && setCustomDomain(d ?? null), logFailure('reading the custom domain'));
    (async () => {
      const entries = await getServerProperties(folder).catch(failureAs(null, 'reading server.properties'));
      if (!current) return;
      const known = entries === null ? null : integerPort(propertyValue(entries, 'server-port'));
      if (known !== null) setServerPort(known);
      const s = await getUpnpSettings(folder).catch(failureAs(null, 'reading the port forwarding settings'));
      if (!current || s === null) return;
      setFields((f) => ({
        port: s.port !== null && s.port !== 0 ? String(s.port) : known !== null ? String(known) : f.port,
        protocol: s.protocol,
        description: s.description,
        enabled: s.enabled,
      }));
    })();
    return () => {
      current = false;
    };
  }, [folder]);

  // Remembers the server's settings; nothing waits for it and a failure is logged.
  const remember = (change: Partial<UpnpFields>) => {
    const next = { ...fields, ...change };
    setFields((f) => ({ ...f, ...change }));
    if (!folder) return;
    const n = /^\d+$/.test(next.port) && Number(next.port) > 0 ? Number(next.port) : null;
    setUpnpSettings({ folder, port: n, protocol: next.protocol, description: next.description, enabled: next.enabled }).catch(
      logFailure('saving the port forwarding settings'),
    );
  };

  return {
    isWindows: platform === 'windows',
    /** null until the platform is known. */
    platform,
    elevated,
    customDomain,
    serverPort,
    setServerPort,
    fields,
    remember,
  };
}

export type PortForwarding = ReturnType<typeof usePortForwarding>;
