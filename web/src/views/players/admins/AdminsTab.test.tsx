import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ServerAdmin } from '../../../ipc';
import { selectedServer } from '../../../shell/state/stores';
import { installCore, type Call } from '../../../test/core';
import { renderAt, settle } from '../../../app/render.fixture';

afterEach(() => {
  vi.restoreAllMocks();
  selectedServer.set(null);
});

const admin = (id: number, over: Partial<ServerAdmin> = {}): ServerAdmin => ({
  id,
  admin_user_id: `u${id}`,
  status: 'active',
  can_console: false,
  can_restart: false,
  can_backups: false,
  can_files: false,
  can_whitelist: false,
  profiles: { email: `a${id}@example.org`, display_name: null },
  updated_at: null,
  ...over,
});

function installAdmins(admins: ServerAdmin[], failUpdatesOf: string[] = []): Call[] {
  return installCore((cmd, args) => {
    if (cmd === 'list_server_admins') return admins;
    if (cmd === 'update_server_admin_permissions' && failUpdatesOf.includes(args.adminUserId as string))
      throw "You don't have permission to do that.";
    return null;
  });
}

const manager = () => within(screen.getByRole('region', { name: 'Admin manager' }));
const grants = () => within(screen.getByRole('region', { name: 'Current grants' }));
const box = (label: string) => manager().getByRole('checkbox', { name: label }) as HTMLInputElement;

describe('Roles & Admins', () => {
  it('shows active admins in the manager and every grant below', async () => {
    selectedServer.set('/srv/alpha');
    installAdmins([
      admin(1, { can_console: true, can_whitelist: true, profiles: { email: 'mod@example.org', display_name: 'Mod' } }),
      admin(2, { status: 'revoked', updated_at: '2026-01-02T03:04:05Z' }),
      admin(3, { status: 'pending', profiles: null }),
    ]);
    renderAt('/players?tab=admins');
    await settle();
    expect(
      manager()
        .getAllByText(/^(Mod|a2@example.org|u3)$/)
        .map((n) => n.textContent),
    ).toEqual(['Mod']);
    expect(manager().getByText("Tick a box below to set someone's role:")).toBeTruthy();
    for (const role of ['Viewer', 'Moderator', 'Co-Owner'])
      expect((manager().getByRole('button', { name: role }) as HTMLButtonElement).disabled).toBe(true);
    const rows = grants().getAllByLabelText(/^Grant of /);
    expect(rows.map((r) => r.textContent)).toEqual([
      'ModActiveConsole, Whitelist',
      expect.stringMatching(/^a2@example\.orgRevoked, last changed .+None$/),
      'u3ActiveNone',
    ]);
  });

  it('puts a permission back when the change fails, and applies roles to the selection', async () => {
    selectedServer.set('/srv/alpha');
    const calls = installAdmins([admin(1), admin(2)], ['u2']);
    renderAt('/players?tab=admins');
    await settle();
    fireEvent.click(box('Backups (a1@example.org)'));
    await settle();
    expect(box('Backups (a1@example.org)').checked).toBe(true);
    fireEvent.click(box('Backups (a2@example.org)'));
    await settle();
    expect(box('Backups (a2@example.org)').checked).toBe(false);
    expect(manager().getByText("You don't have permission to do that.")).toBeTruthy();

    fireEvent.click(box('Select a1@example.org'));
    fireEvent.click(box('Select a2@example.org'));
    expect(manager().getByText('2 selected, apply a role:')).toBeTruthy();
    fireEvent.click(manager().getByRole('button', { name: 'Co-Owner' }));
    await settle();
    const updates = calls.filter((c) => c.cmd === 'update_server_admin_permissions').map((c) => c.args);
    const all = { can_console: true, can_restart: true, can_backups: true, can_files: true, can_whitelist: true };
    expect(updates.slice(-2)).toEqual([
      { folder: '/srv/alpha', adminUserId: 'u1', permissions: all },
      { folder: '/srv/alpha', adminUserId: 'u2', permissions: all },
    ]);
    expect(box('File manager (a1@example.org)').checked).toBe(true);
    expect(box('File manager (a2@example.org)').checked).toBe(false);
  });

  it('invites by trimmed e-mail and starts the next invitation afresh', async () => {
    selectedServer.set('/srv/alpha/');
    const calls = installAdmins([]);
    renderAt('/players?tab=admins');
    await settle();
    const invite = manager().getByRole('button', { name: 'Invite Admin' }) as HTMLButtonElement;
    const email = manager().getByLabelText('Admin email') as HTMLInputElement;
    fireEvent.change(email, { target: { value: '   ' } });
    expect(invite.disabled).toBe(true);
    fireEvent.change(email, { target: { value: ' friend@example.org ' } });
    fireEvent.click(box('Console commands (invitation)'));
    fireEvent.click(invite);
    await settle();
    expect(calls.find((c) => c.cmd === 'invite_server_admin')?.args).toEqual({
      folder: '/srv/alpha/',
      serverName: 'alpha',
      adminEmail: 'friend@example.org',
      permissions: { can_console: true, can_restart: false, can_backups: false, can_files: false, can_whitelist: false },
    });
    expect(email.value).toBe('');
    expect(box('Console commands (invitation)').checked).toBe(false);
  });

  it('asks before revoking, naming an admin without profile "this admin"', async () => {
    selectedServer.set('/srv/alpha');
    const calls = installAdmins([admin(4, { profiles: null })]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    renderAt('/players?tab=admins');
    await settle();
    fireEvent.click(manager().getByRole('button', { name: 'Revoke' }));
    expect(confirm).toHaveBeenCalledWith("Revoke this admin's access?");
    expect(calls.some((c) => c.cmd === 'revoke_server_admin')).toBe(false);
  });
});
