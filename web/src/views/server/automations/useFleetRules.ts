// The fleet rules (one scheduled rule copied onto several servers) and the known servers to pick
// from, with their platforms.
import { useEffect, useState } from 'react';
import {
  createFleetAutomationRule,
  deleteFleetAutomationRule,
  getKnownServers,
  getServerInfo,
  listFleetAutomationRules,
  type FleetAutomationRule,
} from '../../../ipc';
import { failureAs, logFailure } from '../../../platform/log';

export interface FleetRuleInput {
  name: string;
  folders: string[];
  minutes: number;
  kind: string;
  command: string | null;
}

export function useFleetRules() {
  const [servers, setServers] = useState<{ folder: string; platform: string }[]>([]);
  // The known folders, once read: a rule's server missing from them was deleted or forgotten.
  const [known, setKnown] = useState<ReadonlySet<string> | null>(null);
  const [fleet, setFleet] = useState<FleetAutomationRule[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);

  const load = async () => {
    try {
      const known = await getKnownServers();
      setKnown(new Set(known));
      const platformOf = (folder: string) =>
        getServerInfo(folder).then((i) => i.platform, failureAs('', `reading the platform of ${folder}`));
      setServers(await Promise.all(known.map(async (folder) => ({ folder, platform: await platformOf(folder) }))));
    } catch (e) {
      logFailure('reading the known servers')(e);
    }
    try {
      setFleet(await listFleetAutomationRules());
      setLoadError(null);
    } catch (e) {
      setLoadError(String(e));
    }
  };

  useEffect(() => {
    void load();
  }, []);

  /** Creates the rule on every server picked; answers the servers it failed on. */
  const create = async (rule: FleetRuleInput) => {
    const [, failed] = await createFleetAutomationRule({
      name: rule.name,
      targetFolders: rule.folders,
      trigger: 'scheduled',
      actions: [{ kind: rule.kind, command: rule.command, webhook_url: null }],
      firstJoinOnly: false,
      scheduleMinutes: rule.minutes,
      circuitBreakerMaxPerHour: 3,
    });
    await load();
    return failed;
  };

  const remove = async (id: string) => {
    await deleteFleetAutomationRule(id);
    await load();
  };

  return { servers, known, fleet, loadError, create, remove };
}
