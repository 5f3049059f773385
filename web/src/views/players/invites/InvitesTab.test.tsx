import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { InviteInfo } from '../../../ipc';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { installCore, type Call } from '../../../test/core';
import { renderAt, settle } from '../../../app/render.fixture';
import { INVITE_AGE_LIMIT_MS, isOldInvite, serverNameOf } from './invites';
import { announcement } from '../../../ui/announce';

afterEach(() => {
  vi.useRealTimers();
  selectedServer.set(null);
  serverRunning.set(false);
});

const invite = (over: Partial<InviteInfo> = {}): InviteInfo => ({
  code: 'c1',
  url: 'https://kettleway.app/i/c1',
  server_name: 'alpha',
  address: '203.0.113.7:25565',
  created_at: new Date().toISOString(),
  pending_requests: [],
  ...over,
});

interface World {
  invites?: InviteInfo[];
  real?: Record<string, boolean>;
  publicIp?: string | null;
  domain?: string | null;
  fail?: string[];
}

function installInvites(world: World = {}): Call[] {
  return installCore((cmd, args) => {
    if (world.fail?.includes(cmd)) throw `${cmd} failed`;
    switch (cmd) {
      case 'list_invites':
        return world.invites ?? [];
      case 'verify_minecraft_username':
        return world.real?.[args.username as string] ?? true;
      case 'get_custom_domain':
        return world.domain ?? null;
      case 'get_public_ip':
        if (world.publicIp === null) throw 'Failed to reach IP lookup service: offline';
        return world.publicIp ?? '203.0.113.7';
      case 'get_server_properties':
        return [{ key: 'server-port', value: '25570' }];
      case 'create_invite':
        return invite({ code: 'new', url: 'https://kettleway.app/i/new', address: args.address as string });
      default:
        return null;
    }
  });
}

const panel = () => within(screen.getByRole('tabpanel'));
const sent = (calls: Call[], cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('rules', () => {
  it.each([
    ['/srv/alpha', 'alpha'],
    ['C:\\srv\\beta\\', 'beta'],
    ['/srv/gamma//', 'gamma'],
  ])('%s is named %s', (folder, name) => expect(serverNameOf(folder)).toBe(name));

  it('warns only past the age limit, never for a date it cannot read', () => {
    const now = Date.parse('2026-01-08T00:00:00Z');
    expect(isOldInvite(new Date(now - INVITE_AGE_LIMIT_MS).toISOString(), now)).toBe(false);
    expect(isOldInvite(new Date(now - INVITE_AGE_LIMIT_MS - 1).toISOString(), now)).toBe(true);
    expect(isOldInvite('yesterday-ish', now)).toBe(false);
  });
});

describe('Invites', () => {
  it('asks for a server and calls nothing without one', async () => {
    const calls = installInvites();
    renderAt('/players?tab=invites');
    await settle();
    expect(panel().getByText('Select a server folder first.')).toBeTruthy();
    expect(calls).toEqual([]);
  });

  it('makes the address from the public address and the port, and puts the invite first', async () => {
    selectedServer.set('/srv/alpha/');
    const calls = installInvites({ invites: [invite()] });
    renderAt('/players?tab=invites');
    await settle();
    fireEvent.click(panel().getByRole('button', { name: 'Create Invite' }));
    await settle();
    expect(sent(calls, 'create_invite')).toEqual([{ serverName: 'alpha', address: '203.0.113.7:25570' }]);
    expect(
      panel()
        .getAllByText(/^https:/)
        .map((n) => n.textContent),
    ).toEqual(['https://kettleway.app/i/new', 'https://kettleway.app/i/c1']);
    expect(announcement.get()).toBe('Invite created: https://kettleway.app/i/new');
  });

  it('makes no invite that points at this PC alone when the public address is unknown', async () => {
    selectedServer.set('/srv/alpha');
    const calls = installInvites({ publicIp: null });
    renderAt('/players?tab=invites');
    await settle();
    fireEvent.click(panel().getByRole('button', { name: 'Create Invite' }));
    await settle();
    expect(sent(calls, 'create_invite')).toEqual([]);
    expect(panel().getByText(/^Couldn't find this PC's public address, so no invite was made: /)).toBeTruthy();
  });

  it('uses the custom domain as it is', async () => {
    selectedServer.set('/srv/alpha');
    const calls = installInvites({ domain: 'play.example.org' });
    renderAt('/players?tab=invites');
    await settle();
    fireEvent.click(panel().getByRole('button', { name: 'Create Invite' }));
    await settle();
    expect(sent(calls, 'create_invite')).toEqual([{ serverName: 'alpha', address: 'play.example.org' }]);
  });

  it('approves on the invite’s own running server only, with a checked name', async () => {
    selectedServer.set('/srv/alpha');
    const calls = installInvites({
      invites: [
        invite({ pending_requests: ['Alex', 'Ghost', 'bad name'] }),
        invite({ code: 'c2', url: 'https://kettleway.app/i/c2', server_name: 'beta', pending_requests: ['Steve'] }),
      ],
      real: { Ghost: false },
    });
    renderAt('/players?tab=invites');
    await settle();
    const row = (name: string) => within(panel().getByLabelText(`Request from ${name}`));
    const approve = (name: string) => row(name).getByRole('button', { name: 'Approve' }) as HTMLButtonElement;
    expect(approve('Alex').disabled).toBe(true);
    expect(approve('Alex').title).toBe('Start the server to whitelist this player.');
    expect((row('Alex').getByRole('button', { name: 'Deny' }) as HTMLButtonElement).disabled).toBe(false);

    act(() => serverRunning.set(true));
    expect(approve('Ghost').disabled).toBe(true);
    expect(row('Ghost').getByText('⚠ not a Mojang account', { exact: false })).toBeTruthy();
    fireEvent.click(approve('Alex'));
    await settle();
    expect(sent(calls, 'send_server_command')).toEqual([{ folder: '/srv/alpha', command: 'whitelist add Alex' }]);
    expect(sent(calls, 'dismiss_whitelist_request')).toEqual([{ code: 'c1', username: 'Alex' }]);
    expect(panel().queryByLabelText('Request from Alex')).toBeNull();

    // Another server's invite, and a name the game would not take, go no further than the page.
    fireEvent.click(approve('Steve'));
    await settle();
    expect(panel().getByText('This invite is for "beta". Select that server to approve its requests.')).toBeTruthy();
    fireEvent.click(approve('bad name'));
    await settle();
    expect(panel().getByText('"bad name" isn\'t a valid Minecraft player name.')).toBeTruthy();
    expect(sent(calls, 'send_server_command')).toHaveLength(1);
  });

  it('keeps the request when the console command fails', async () => {
    selectedServer.set('/srv/alpha');
    serverRunning.set(true);
    const calls = installInvites({ invites: [invite({ pending_requests: ['Alex'] })], fail: ['send_server_command'] });
    renderAt('/players?tab=invites');
    await settle();
    fireEvent.click(panel().getByRole('button', { name: 'Approve' }));
    await settle();
    expect(panel().getByText('send_server_command failed')).toBeTruthy();
    expect(sent(calls, 'dismiss_whitelist_request')).toEqual([]);
    expect(panel().getByLabelText('Request from Alex')).toBeTruthy();
  });
});
