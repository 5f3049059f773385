import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { selectedServer } from '../../../shell/state/stores';
import { CustomDomainTab } from './CustomDomainTab';
import { callsOf, click, flush, installNetSim } from '../networking.fixture';
import { announcement } from '../../../ui/announce';

const FOLDER = '/srv/alpha';

async function show() {
  render(
    <MemoryRouter>
      <CustomDomainTab />
    </MemoryRouter>,
  );
  await flush();
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });

beforeEach(() => selectedServer.set(FOLDER));
afterEach(() => {
  vi.useRealTimers();
  selectedServer.set(null);
});

describe('Custom Domain', () => {
  it('keeps what is typed and saved when the stored settings are read only after that', async () => {
    const { sim, calls } = installNetSim({ hold: { get_duckdns_settings: true, get_custom_domain: true } });
    await show();
    type('DuckDNS subdomain', 'mybox');
    type('DuckDNS token', 'duck-token');
    await click('Enable');
    expect(callsOf(calls, 'set_duckdns_settings')).toEqual([
      ['set_duckdns_settings', { folder: FOLDER, domain: 'mybox.duckdns.org', token: 'duck-token', enabled: true }],
    ]);
    // The settings as they stood when the tab opened come back now: they change nothing shown.
    sim.duck = { domain: null, token: null, enabled: false, last_update_unix: null };
    await act(async () => {
      (sim.hold.get_duckdns_settings as () => void)();
      (sim.hold.get_custom_domain as () => void)();
    });
    expect(field('DuckDNS subdomain').value).toBe('mybox');
    expect(field('DuckDNS token').value).toBe('duck-token');
    expect(screen.getByText(/^Enabled - checked every few minutes/)).toBeTruthy();
  });

  it('asks for a server when none is selected', async () => {
    installNetSim();
    selectedServer.set(null);
    await show();
    expect(screen.getByText(/No server selected/)).toBeTruthy();
    expect(screen.queryByText('Give your server a name')).toBeNull();
  });

  it('opens on DuckDNS and shows a stored name without the suffix whole, saving it with the suffix', async () => {
    const { sim, calls } = installNetSim({
      duck: { domain: 'mybox', token: 't0k', enabled: false, last_update_unix: null },
      cf: { api_token: 'cf', root_domain: 'example.org', record_name: 'play.example.org', enabled: true, last_update_unix: 0 },
    });
    await show();
    expect(screen.getByRole('button', { name: 'Free (DuckDNS)' }).getAttribute('aria-pressed')).toBe('true');
    expect(field('DuckDNS subdomain').value).toBe('mybox');
    expect(screen.getByText('Not enabled yet.')).toBeTruthy();
    await click('Enable');
    expect(callsOf(calls, 'set_duckdns_settings', 'update_duckdns_now')).toEqual([
      ['set_duckdns_settings', { folder: FOLDER, domain: 'mybox.duckdns.org', token: 't0k', enabled: true }],
      ['update_duckdns_now', { folder: FOLDER }],
    ]);
    expect(screen.getByText('Saved and updated - your DuckDNS domain now points here.')).toBeTruthy();
    expect(screen.getByText(/^Enabled - checked every few minutes\. Last updated .+\.$/)).toBeTruthy();
    expect(screen.getByText('mybox.duckdns.org:25565')).toBeTruthy();
    // The first DNS name becomes the shared address.
    expect(sim.domain).toBe('mybox.duckdns.org');

    // A later Cloudflare save does not replace it; a last update of 0 shows no time.
    await click('On Cloudflare');
    expect(screen.getByText('Enabled - checked every few minutes.')).toBeTruthy();
    await click('Update Now');
    expect(screen.getByText('Saved and updated - your domain now points here.')).toBeTruthy();
    expect(sim.domain).toBe('mybox.duckdns.org');
  });

  it('keeps a DuckDNS service that failed to update switched on, with the error under the panel', async () => {
    const { sim } = installNetSim({
      fail: { update_duckdns_now: 'DuckDNS rejected the update - check the subdomain and token are correct.' },
    });
    await show();
    expect((screen.getByRole('button', { name: 'Enable' }) as HTMLButtonElement).disabled).toBe(true);
    type('DuckDNS subdomain', ' mybox ');
    type('DuckDNS token', 'wrong');
    await click('Enable');
    expect(screen.getByText('DuckDNS rejected the update - check the subdomain and token are correct.')).toBeTruthy();
    expect(screen.getByText('Enabled - checked every few minutes.')).toBeTruthy();
    expect(sim.duck.enabled).toBe(true);
    expect(sim.domain).toBeNull();
  });

  it.each([
    ['DuckDNS', 'update_duckdns_now', 'Failed to reach DuckDNS: connection refused'],
    ['Cloudflare', 'update_cloudflare_now', 'Failed to reach Cloudflare: connection refused'],
  ])('says why %s could not be updated, as it shows it', async (service, command, why) => {
    installNetSim({
      duck: { domain: 'mybox', token: 't0k', enabled: false, last_update_unix: null },
      cf: { api_token: 'cf', root_domain: 'example.org', record_name: 'play', enabled: false, last_update_unix: null },
      fail: { [command]: why },
    });
    await show();
    if (service === 'Cloudflare') await click('On Cloudflare');
    announcement.set('');
    await click('Enable');
    expect(screen.getByText(why)).toBeTruthy();
    expect(announcement.get()).toBe(why);
  });

  it.each([
    ['a name under the root domain', 'mc', 'example.com', 'mc.example.com:25565'],
    ['the full name', 'mc.example.com', 'example.com', 'mc.example.com:25565'],
    ['the full name in other letters, with a final dot', 'MC.Example.com.', 'example.com', 'MC.Example.com:25565'],
    ['the root domain itself', 'example.com', 'example.com', 'example.com:25565'],
    ['the root as "@"', '@', 'example.com', 'example.com:25565'],
  ])('gives friends the whole Cloudflare name: %s', async (_, record, root, shown) => {
    installNetSim({ cf: { api_token: 'cf', root_domain: root, record_name: record, enabled: true, last_update_unix: 0 } });
    await show();
    await click('On Cloudflare');
    expect(screen.getByText(shown)).toBeTruthy();
  });

  it('shares the whole Cloudflare name when the server shares no address yet', async () => {
    const { sim } = installNetSim({
      cf: { api_token: 'cf', root_domain: 'example.com', record_name: 'mc', enabled: false, last_update_unix: null },
    });
    await show();
    await click('On Cloudflare');
    await click('Enable');
    expect(sim.domain).toBe('mc.example.com');
  });

  it('shows the manual records with the game port, and saves or clears the shared address', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { sim } = installNetSim({ properties: [{ key: 'server-port', value: 'abc' }], domain: 'old.example.org' });
    await show();
    await click("I'll do it myself");
    expect(screen.getByText('Currently sharing:')).toBeTruthy();
    type('Your domain', '  mc.example.net ');
    expect(screen.getByText('mc.example.net -> 203.0.113.7')).toBeTruthy();
    expect(screen.getByText('_minecraft._tcp.mc.example.net -> 0 5 25565 mc.example.net')).toBeTruthy();
    await click('Save');
    expect(sim.domain).toBe('mc.example.net');
    expect(screen.getByText('Saved.')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2100);
    });
    expect(screen.queryByText('Saved.')).toBeNull();

    type('Your domain', '   ');
    await click('Save');
    expect(sim.domain).toBeNull();
    expect(screen.getByText('Cleared.')).toBeTruthy();
    expect(screen.queryByText('Currently sharing:')).toBeNull();

    // A tunnel address is shared the same way.
    type('Tunnel address', 'abc.ply.gg:12345');
    await click('Use This Address');
    expect(sim.domain).toBe('abc.ply.gg:12345');

    // A save that fails says why under its button, and shares nothing new.
    sim.fail.set_custom_domain = 'The settings file could not be written.';
    type('Tunnel address', 'xyz.ply.gg:1');
    await click('Use This Address');
    expect(screen.getByText('The settings file could not be written.')).toBeTruthy();
    expect(sim.domain).toBe('abc.ply.gg:12345');
  });
});
