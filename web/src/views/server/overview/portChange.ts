// Moving a server to another game port: server.properties first, then its port forwarding and
// firewall rule when forwarding is on, with a message for each step the user should know about.
import {
  addFirewallRule,
  addUpnpPortMapping,
  findPortClash,
  getCustomDomain,
  getPlatform,
  getUpnpSettings,
  isAdmin,
  removeFirewallRule,
  removeUpnpPortMapping,
  setServerProperties,
  setUpnpSettings,
} from '../../../ipc';
import { failureAs, logFailure } from '../../../platform/log';
import { serverPortChanged } from '../../../shell/state/serverErrors';

export { parsePort, PORT_ERROR } from '../../../ui/port';

export interface PortChange {
  folder: string;
  oldPort: number | null;
  newPort: number;
  running: boolean;
}

/** What a port change tells: its messages joined by blanks, and whether one asks something of the user. */
export interface PortChangeAnswer {
  text: string;
  /** False when the text only confirms what was done (it may then go by itself). */
  asks: boolean;
  /** What the new port shares with another known server (running or not), or null. */
  clash: string | null;
}

/**
 * Saves the new port and moves what depends on it. Rejects with the error text when the port
 * itself could not be saved; otherwise answers the messages to show.
 */
export async function changePort({ folder, oldPort, newPort, running }: PortChange): Promise<PortChangeAnswer> {
  await setServerProperties(folder, [{ key: 'server-port', value: String(newPort) }]);
  serverPortChanged(folder, newPort);
  const messages = ['Port updated.'];
  // The port is kept either way: another server on it stops only a start while that one runs.
  const clash = await findPortClash(folder, newPort).catch(failureAs(null, 'comparing the port with the other servers'));
  let asks = clash !== null;

  const upnp = await getUpnpSettings(folder).catch(failureAs(null, 'reading the port forwarding settings'));
  if (upnp?.enabled === true && oldPort !== null) {
    try {
      await removeUpnpPortMapping(oldPort, upnp.protocol);
      await addUpnpPortMapping(newPort, upnp.protocol, upnp.description);
      await setUpnpSettings({ folder, port: newPort, protocol: upnp.protocol, description: upnp.description, enabled: true });
      messages.push(`Port forwarding moved to ${newPort}.`);
      if ((await getPlatform()) !== 'windows' || (await isAdmin())) {
        await removeFirewallRule(oldPort, upnp.protocol).catch(logFailure('removing the old firewall rule'));
        // The old rule may be gone already; only a rule for the new port counts as an update.
        const added = await addFirewallRule(newPort, upnp.protocol).then(() => true, failureAs(false, 'adding the firewall rule'));
        if (added) messages.push('Firewall rule updated.');
      }
    } catch (e) {
      messages.push(`Couldn't move port forwarding automatically: ${String(e)}`);
      asks = true;
    }
  }

  const domain = await getCustomDomain(folder).catch(failureAs(null, 'reading the custom domain'));
  if (domain) {
    messages.push(
      `${domain} can't be updated to point at the new port automatically - please modify this in your domain provider ` +
        `(add/update an SRV record for port ${newPort}), or share the address as ${domain}:${newPort} in the meantime.`,
    );
    asks = true;
  }
  if (running) {
    messages.push('Restart the server for the new port to take effect.');
    asks = true;
  }
  return { text: messages.join(' '), asks, clash };
}
