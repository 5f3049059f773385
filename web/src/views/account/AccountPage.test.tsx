import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RelayStatus } from '../../ipc';
import { selectedServer } from '../../shell/state/stores';
import { installCore, type Call } from '../../test/core';
import { renderAt, settle } from '../../app/render.fixture';
import { SYNC_POLL_MS } from './useAccount';

afterEach(() => {
  vi.useRealTimers();
  selectedServer.set(null);
});

interface World {
  email?: string | null;
  status?: (RelayStatus | null | 'fail')[];
  login?: (args: Record<string, unknown>) => string;
}

function installAccount(world: World): Call[] {
  return installCore((cmd, args) => {
    if (cmd === 'get_logged_in_email') return world.email ?? null;
    if (cmd === 'get_relay_status') {
      const next = world.status?.length ? world.status.shift()! : null;
      if (next === 'fail') throw 'no';
      return next;
    }
    if (cmd === 'device_login') return world.login!(args);
    if (cmd === 'get_rcon_status') return { configured: true, port: 25575 };
    return null;
  });
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('Account', () => {
  it('signs in with the authenticator code the service asks for', async () => {
    const calls = installAccount({
      login: (args) => {
        if (args.totpCode === null) throw 'mfa_required: enter your code';
        if (args.totpCode !== '123456') throw 'Invalid code';
        return 'Ada@Example.org';
      },
    });
    renderAt('/account');
    await settle();
    fireEvent.change(field('Email'), { target: { value: '  ada@example.org ' } });
    fireEvent.change(field('Password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Log in' }));
    await settle();
    expect(screen.getByText('Enter the 6-digit code from your authenticator app.')).toBeTruthy();
    expect(screen.queryByText(/mfa_required/)).toBeNull();
    fireEvent.change(field('6-digit code'), { target: { value: '12a34' } });
    expect(field('6-digit code').value).toBe('1234');
    expect((screen.getByRole('button', { name: 'Verify' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field('6-digit code'), { target: { value: '999999' } });
    fireEvent.click(screen.getByRole('button', { name: 'Verify' }));
    await settle();
    expect(screen.getByText('Invalid code')).toBeTruthy();
    fireEvent.change(field('6-digit code'), { target: { value: '123456' } });
    fireEvent.click(screen.getByRole('button', { name: 'Verify' }));
    await settle();
    expect(screen.getByText('Ada@Example.org')).toBeTruthy();
    const logins = calls.filter((c) => c.cmd === 'device_login').map((c) => c.args);
    expect(logins[0]).toEqual({ email: 'ada@example.org', password: 'pw', totpCode: null });
    expect(logins[2]).toEqual({ email: 'ada@example.org', password: 'pw', totpCode: '123456' });
  });

  it('shows the website sync line from the first status on and keeps it through a failed read', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const synced: RelayStatus = { ok: true, message: 'Synced /srv/a.', at_unix: 1_700_000_000 };
    const calls = installAccount({
      email: 'a@b.c',
      status: [null, synced, 'fail', { ok: false, message: 'Not logged in - log in on the Account page.', at_unix: 1_700_000_005 }],
    });
    renderAt('/account');
    await settle();
    expect(screen.queryByText(/Website sync/)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(SYNC_POLL_MS));
    expect(screen.getByText(/^Website sync: OK - Synced \/srv\/a\. \(.+\)$/).className).toContain('dim');
    await act(() => vi.advanceTimersByTimeAsync(SYNC_POLL_MS));
    expect(screen.getByText(/^Website sync: OK/)).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(SYNC_POLL_MS));
    expect(screen.getByText(/^Website sync: Failed - Not logged in/).className).toContain('text-danger');

    fireEvent.click(screen.getByRole('button', { name: 'Log out' }));
    await settle();
    expect(screen.getByRole('button', { name: 'Log in on the Website' })).toBeTruthy();
    const polls = calls.filter((c) => c.cmd === 'get_relay_status').length;
    await act(() => vi.advanceTimersByTimeAsync(SYNC_POLL_MS * 2));
    expect(calls.filter((c) => c.cmd === 'get_relay_status').length).toBe(polls);
  });

  it('resets the console password of the selected server', async () => {
    selectedServer.set('/srv/alpha');
    const calls = installAccount({});
    renderAt('/account');
    await settle();
    fireEvent.click(screen.getByRole('tab', { name: 'Security' }));
    await settle();
    expect(screen.getByText('Set up and working.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reset Console Password' }));
    await settle();
    expect(screen.getByText('New RCON password saved. Restart the server for it to take effect.')).toBeTruthy();
    expect(calls.filter((c) => c.cmd === 'regenerate_rcon_password').map((c) => c.args)).toEqual([{ folder: '/srv/alpha' }]);
  });
});
