// The Windows build's side of the Port Forwarding tab (in a file of its own: the platform is asked
// once per page load).
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, expect, it } from 'vitest';
import { selectedServer } from '../../../shell/state/stores';
import { callsOf, installNetSim } from '../networking.fixture';
import { PortForwardingTab } from './PortForwardingTab';

afterEach(() => selectedServer.set(null));

it('without elevation maps the port, adds no firewall rule and offers the restart as administrator', async () => {
  const { calls } = installNetSim({
    platform: 'windows',
    admin: false,
    fail: { relaunch_elevated: 'Failed to relaunch elevated: no powershell' },
  });
  selectedServer.set('/srv/alpha');
  render(
    <MemoryRouter>
      <PortForwardingTab />
    </MemoryRouter>,
  );
  await act(async () => {});
  expect(screen.getByText('Running as administrator: no')).toBeTruthy();
  const forwarding = within(screen.getByRole('region', { name: /Let friends connect automatically/ }));
  expect(forwarding.queryByText('ufw')).toBeNull();
  await act(async () => {
    fireEvent.click(forwarding.getByRole('button', { name: 'Enable' }));
  });
  await act(async () => {});
  expect(forwarding.getByText('Port 25565 forwarded via UPnP (TCP + UDP)')).toBeTruthy();
  expect(callsOf(calls, 'add_firewall_rule')).toEqual([]);

  await act(async () => {
    fireEvent.click(forwarding.getByRole('button', { name: 'Allow Firewall Access' }));
  });
  expect(forwarding.getByText('Failed to relaunch elevated: no powershell')).toBeTruthy();
});
