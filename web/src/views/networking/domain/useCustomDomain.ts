// What the Custom Domain tab reads from the core for the selected server: the public address, the
// game port, the shared address and the DuckDNS and Cloudflare settings; and the saves of the
// shared address and of each DNS service.
import { useEffect, useState } from 'react';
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
import { logFailure } from '../../../platform/log';
import { cloudflareFullName } from './cloudflare';
import { useFleetingMessage } from '../../../ui/useFleetingMessage';
import { propertyValue } from '../../server/public';
import { duckFullName, duckSubdomain } from './duckdns';
import { useDnsService } from './useDnsService';
import { useFilled } from '../../../ui/useFilled';

const MANUAL_MESSAGE_MS = 2000;

export function useCustomDomain(folder: string) {
  const [publicIp, setPublicIp] = useState<string | null>(null);
  const [gamePort, setGamePort] = useState<number | null>(null);
  const [domainInput, setDomainInput, fillDomainInput] = useFilled('');
  const [sharedAddress, setSharedAddress] = useState<string | null>(null);
  const [sharedMessage, showSharedMessage] = useFleetingMessage(MANUAL_MESSAGE_MS);
  // What the person types wins over settings read late (see useFilled).
  const [duckSub, setDuckSub, fillDuckSub] = useFilled('');
  const [duckToken, setDuckToken, fillDuckToken] = useFilled('');
  const duck = useDnsService('Saved and updated - your DuckDNS domain now points here.');
  const [cfToken, setCfToken, fillCfToken] = useFilled('');
  const [cfRoot, setCfRoot, fillCfRoot] = useFilled('');
  const [cfRecord, setCfRecord, fillCfRecord] = useFilled('');
  const cf = useDnsService('Saved and updated - your domain now points here.');
  const loadDuck = duck.load;
  const loadCf = cf.load;

  useEffect(() => {
    getPublicIp().then(setPublicIp, logFailure('looking up the public IP'));
  }, []);

  useEffect(() => {
    let current = true;
    setGamePort(null);
    getServerProperties(folder).then((answer) => {
      const v = propertyValue(answer, 'server-port');
      const n = v === undefined || v.trim() === '' ? NaN : Number(v);
      if (current && Number.isInteger(n)) setGamePort(n);
    }, logFailure('reading server.properties'));
    getCustomDomain(folder).then((d) => {
      if (!current) return;
      fillDomainInput(d ?? '');
      setSharedAddress(d);
    }, logFailure('reading the custom domain'));
    getDuckdnsSettings(folder).then((s) => {
      if (!current) return;
      fillDuckSub(duckSubdomain(s.domain));
      fillDuckToken(s.token ?? '');
      loadDuck(s);
    }, logFailure('reading the DuckDNS settings'));
    getCloudflareSettings(folder).then((s) => {
      if (!current) return;
      fillCfToken(s.api_token ?? '');
      fillCfRoot(s.root_domain ?? '');
      fillCfRecord(s.record_name ?? '');
      loadCf(s);
    }, logFailure('reading the Cloudflare settings'));
    return () => {
      current = false;
    };
  }, [folder, loadDuck, loadCf, fillDomainInput, fillDuckSub, fillDuckToken, fillCfToken, fillCfRoot, fillCfRecord]);

  /** Makes `given` (else the typed domain) the address shared with friends; an empty one clears it. */
  const saveShared = async (given?: string) => {
    const text = (given ?? domainInput).trim();
    setDomainInput(text);
    await setCustomDomain(folder, text === '' ? null : text);
    setSharedAddress(text === '' ? null : text);
    showSharedMessage(text === '' ? 'Cleared.' : 'Saved.');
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
      store: () => setCloudflareSettings({ folder, apiToken: token, rootDomain: root, recordName: record, enabled: on }),
      update: () => updateCloudflareNow(folder),
      lastUpdate: async () => (await getCloudflareSettings(folder)).last_update_unix,
      share: () => shareIfNone(cloudflareFullName(record, root)),
    });
  };

  return {
    publicIp,
    gamePort,
    shared: { input: domainInput, setInput: setDomainInput, address: sharedAddress, message: sharedMessage, save: saveShared },
    duck: { service: duck, sub: duckSub, setSub: setDuckSub, token: duckToken, setToken: setDuckToken, save: saveDuck },
    cf: {
      service: cf,
      token: cfToken,
      setToken: setCfToken,
      root: cfRoot,
      setRoot: setCfRoot,
      record: cfRecord,
      setRecord: setCfRecord,
      save: saveCf,
    },
  };
}

export type CustomDomain = ReturnType<typeof useCustomDomain>;
