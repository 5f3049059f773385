import { afterEach, describe, expect, it, vi } from 'vitest';
import { installCore } from '../../test/core';
import { startKeyringNotices } from './keyringNotice';
import { dismissNotice, notices } from './notices';

afterEach(() => {
  for (const n of notices.get()) dismissNotice(n.id);
});

describe('keyring notice', () => {
  it('shows one sticky warning per start without the keyring, naming the server and the cause', async () => {
    const calls = installCore();
    const stop = startKeyringNotices();
    await vi.waitFor(() => expect(calls.map((c) => c.cmd)).toContain('plugin:event|listen'));
    const error = "Couldn't access platform secure storage: the keyring is locked";
    window.__KETTLEWAY_EVENT__('keyring-unavailable', { folder: '/srv/mc/survival/', error });
    window.__KETTLEWAY_EVENT__('keyring-unavailable', { folder: '/srv/mc/creative', error });
    const shown = notices.get();
    expect(shown).toHaveLength(1);
    expect(shown[0]).toMatchObject({ kind: 'warning', sticky: true });
    expect(shown[0].message).toBe(
      'Started “creative” without the system keyring: its RCON password was taken from the ' +
        "server's own settings file. Unlock the keyring (or set one up) to keep the password there. " +
        error,
    );
    stop();
    expect(calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'keyring-unavailable' } });
  });
});
