import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { callsOf, click, flush, installNetSim } from '../networking.fixture';
import { PortForwardingTab } from './PortForwardingTab';
import { announcement } from '../../../ui/announce';

const FOLDER = '/srv/alpha';
const FIREWALL_AND_MAPPING = [
  'add_upnp_port_mapping',
  'remove_upnp_port_mapping',
  'add_firewall_rule',
  'remove_firewall_rule',
  'set_server_properties',
];

async function show() {
  render(
    <MemoryRouter>
      <PortForwardingTab />
    </MemoryRouter>,
  );
  await flush();
}

const forwarding = () => within(screen.getByRole('region', { name: /Let friends connect automatically/ }));
const portField = () => forwarding().getByLabelText('Port:') as HTMLInputElement;

beforeEach(() => selectedServer.set(FOLDER));
afterEach(() => {
  selectedServer.set(null);
  serverRunning.set(false);
});

describe('Port Forwarding', () => {
  it('asks for a server when none is selected, and still offers the check', async () => {
    installNetSim();
    selectedServer.set(null);
    await show();
    expect(screen.getByText(/No server selected/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Check' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Enable' })).toBeNull();
  });

  it("offers the selected server's own port to check, and leaves a port the person typed", async () => {
    const { sim } = installNetSim({ properties: [{ key: 'server-port', value: '25570' }] });
    sim.hold.get_server_properties = true;
    await show();
    const check = within(screen.getByRole('region', { name: /Check if friends can join/ }));
    const field = check.getByLabelText('Port:') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '25590' } });
    await act(async () => (sim.hold.get_server_properties as () => void)());
    await flush();
    expect(field.value).toBe('25590');
    cleanup();

    const { calls } = installNetSim({ properties: [{ key: 'server-port', value: '25570' }] });
    await show();
    const again = within(screen.getByRole('region', { name: /Check if friends can join/ }));
    expect((again.getByLabelText('Port:') as HTMLInputElement).value).toBe('25570');
    await click('Check');
    expect(callsOf(calls, 'check_port_listening')).toEqual([['check_port_listening', { port: 25570 }]]);
  });

  it('checks a port and masks the public address until revealed', async () => {
    const { calls } = installNetSim({ listening: false });
    await show();
    const check = within(screen.getByRole('region', { name: /Check if friends can join/ }));
    fireEvent.change(check.getByLabelText('Port:'), { target: { value: '0' } });
    await click('Check');
    expect(check.getByText('Enter a valid port number (1-65535).')).toBeTruthy();
    expect(callsOf(calls, 'check_port_listening')).toEqual([]);

    fireEvent.change(check.getByLabelText('Port:'), { target: { value: '25570' } });
    await click('Check');
    expect(callsOf(calls, 'check_port_listening')).toEqual([['check_port_listening', { port: 25570 }]]);
    expect(check.getByText('Port 25570: not listening locally')).toBeTruthy();
    expect(announcement.get()).toBe('Port 25570: not listening locally.');
    expect(check.getByText('***********')).toBeTruthy();
    fireEvent.click(check.getByRole('button', { name: 'Show' }));
    expect(check.getByText('203.0.113.7')).toBeTruthy();
    // Not a Windows build: no elevation line, and the firewall note names ufw and firewalld.
    expect(screen.queryByText(/Running as administrator/)).toBeNull();
    expect(forwarding().getByText('ufw')).toBeTruthy();
  });

  it('falls back to the server port when none is stored, and remembers every edit', async () => {
    const { calls } = installNetSim({
      properties: [{ key: 'server-port', value: '25570' }],
      upnp: { port: 0, protocol: 'UDP', description: 'Mine', enabled: false },
    });
    await show();
    expect(portField().value).toBe('25570');
    fireEvent.change(portField(), { target: { value: '2557x' } });
    fireEvent.click(screen.getByRole('button', { name: /Advanced/ }));
    fireEvent.change(screen.getByLabelText('Description:'), { target: { value: 'Friends' } });
    expect(callsOf(calls, 'set_upnp_settings').map(([, a]) => a)).toEqual([
      { folder: FOLDER, port: null, protocol: 'UDP', description: 'Mine', enabled: false },
      { folder: FOLDER, port: null, protocol: 'UDP', description: 'Friends', enabled: false },
    ]);
  });

  it('refuses a port out of range: Enable says so, Disable does nothing', async () => {
    const { calls } = installNetSim({ upnp: { port: 25565, protocol: 'BOTH', description: 'K', enabled: true } });
    await show();
    fireEvent.change(portField(), { target: { value: '70000' } });
    await click('Enable');
    expect(forwarding().getByText('Enter a valid port number (1-65535).')).toBeTruthy();
    await click('Disable');
    expect(callsOf(calls, ...FIREWALL_AND_MAPPING)).toEqual([]);
  });

  it('enables forwarding with a firewall rule and disables both', async () => {
    const { sim, calls } = installNetSim();
    await show();
    await click('Enable');
    expect(callsOf(calls, ...FIREWALL_AND_MAPPING)).toEqual([
      ['add_upnp_port_mapping', { port: 25565, protocol: 'BOTH', description: 'Kettleway Minecraft Server' }],
      ['add_firewall_rule', { port: 25565, protocol: 'BOTH' }],
    ]);
    expect(forwarding().getByText('Port 25565 forwarded via UPnP (TCP + UDP) Firewall rule added.')).toBeTruthy();
    expect(announcement.get()).toBe('Port 25565 forwarded via UPnP (TCP + UDP) Firewall rule added.');
    expect(sim.upnp.enabled).toBe(true);
    // The address to give friends, masked until revealed.
    fireEvent.click(forwarding().getByRole('button', { name: 'Show' }));
    expect(forwarding().getByText('203.0.113.7:25565')).toBeTruthy();

    sim.fail.remove_firewall_rule = 'ufw delete allow 25565/tcp was denied or failed.';
    await click('Disable');
    expect(forwarding().getByText('ufw delete allow 25565/tcp was denied or failed.')).toBeTruthy();
    expect(announcement.get()).toBe('ufw delete allow 25565/tcp was denied or failed.');
    expect(sim.upnp.enabled).toBe(true);
    delete sim.fail.remove_firewall_rule;
    await click('Disable');
    expect(forwarding().getByText('Port mapping removed.')).toBeTruthy();
    expect(announcement.get()).toBe('Port mapping removed.');
    expect(sim.upnp.enabled).toBe(false);
  });

  it('tells a failed firewall rule apart from the mapping', async () => {
    installNetSim({ fail: { add_firewall_rule: 'Authorization prompt timed out.' } });
    await show();
    await click('Enable');
    expect(
      forwarding().getByText('Port 25565 forwarded via UPnP (TCP + UDP) Firewall rule failed: Authorization prompt timed out.'),
    ).toBeTruthy();
  });

  it('moves the server to the typed port first, asking for a restart of a running server', async () => {
    const { sim, calls } = installNetSim({
      properties: [
        { key: 'motd', value: 'hi' },
        { key: 'server-port', value: '25565' },
      ],
    });
    serverRunning.set(true);
    await show();
    fireEvent.change(portField(), { target: { value: '25570' } });
    await click('Enable');
    expect(sim.properties).toEqual([
      { key: 'motd', value: 'hi' },
      { key: 'server-port', value: '25570' },
    ]);
    expect(callsOf(calls, 'add_upnp_port_mapping')[0][1].port).toBe(25570);
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByText('Server port changed to 25570. This requires a restart.')).toBeTruthy();
    await act(async () => {
      fireEvent.click(dialog.getByRole('button', { name: 'Restart Now' }));
    });
    await flush();
    expect(callsOf(calls, 'restart_server')).toEqual([['restart_server', { folder: FOLDER }]]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a failed mapping leaves forwarding off and says why', async () => {
    const { sim } = installNetSim({ fail: { add_upnp_port_mapping: 'No UPnP-capable router responded (SSDP timed out).' } });
    await show();
    await click('Enable');
    expect(forwarding().getByText('No UPnP-capable router responded (SSDP timed out).')).toBeTruthy();
    // With what to do next, said by the page's one live region, not by a live element of the card.
    expect(forwarding().getByText(/Turn on UPnP in your router's settings and press Enable again/)).toBeTruthy();
    expect(forwarding().queryByRole('alert')).toBeNull();
    expect(announcement.get()).toBe(
      "No UPnP-capable router responded (SSDP timed out). Turn on UPnP in your router's settings and press Enable again, or open the port by hand in the router's settings (its port forwarding page).",
    );
    expect(sim.upnp.enabled).toBe(false);
    expect((screen.getByRole('button', { name: 'Disable' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('Cancel closes the progress dialog while the search goes on, and its answer still arrives', async () => {
    const { sim } = installNetSim({ hold: { discover_upnp_gateway: true } });
    await show();
    fireEvent.click(screen.getByRole('button', { name: /Advanced/ }));
    await click('Discover Router');
    expect(within(screen.getByRole('dialog')).getByText('Discovering Router')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Searching...' }).getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect((screen.getByRole('button', { name: 'Discover Router' }) as HTMLButtonElement).disabled).toBe(false);
    await act(async () => (sim.hold.discover_upnp_gateway as () => void)());
    await flush();
    expect(screen.getByText('Found a UPnP-capable router (local IP 192.168.1.20).')).toBeTruthy();
  });

  it('copies the custom domain alone, or the public address with the port', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { sim } = installNetSim({ domain: 'play.example.com' });
    await show();
    await click('Copy Address');
    expect(writeText).toHaveBeenLastCalledWith('play.example.com');
    expect(screen.getByRole('button', { name: 'Copied!' })).toBeTruthy();

    sim.domain = null;
    selectedServer.set('/srv/beta');
    await flush();
    fireEvent.change(portField(), { target: { value: '25570' } });
    await click('Copied!');
    expect(writeText).toHaveBeenLastCalledWith('203.0.113.7:25570');
  });
});
