import { act } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installCore } from '../../test/core';
import { KEYRING_PROMPT_TEXT, keyringUnreachable, startKeyringNotices } from './keyringNotice';
import { closeNotice, dismissNotice, notices } from './notices';

afterEach(() => {
  for (const n of notices.get()) dismissNotice(n.id);
});

const error = "Couldn't access platform secure storage: the keyring's prompt was dismissed";
const startedWithout = (folder: string) => window.__KETTLEWAY_EVENT__('keyring-unavailable', { folder, error });
const listening = async (calls: { cmd: string; args: Record<string, unknown> }[]) =>
  vi.waitFor(() => expect(calls.filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(2));

describe('keyring notices', () => {
  it('shows one sticky warning per start without the keyring, naming the server and the cause', async () => {
    const calls = installCore();
    const stop = startKeyringNotices();
    await listening(calls);
    startedWithout('/srv/mc/survival/');
    startedWithout('/srv/mc/creative');
    const shown = notices.get();
    expect(shown).toHaveLength(1);
    expect(shown[0]).toMatchObject({ kind: 'warning', sticky: true });
    expect(shown[0].message).toBe('Started “creative” without the system keyring.');
    expect(shown[0].details).toBe(
      "Its RCON password was taken from the server's own settings file. Unlock the keyring (or set one up) to keep the password there. " +
        error,
    );
    stop();
    expect(calls.slice(-2).map((c) => c.args.event)).toEqual(['keyring-unavailable', 'keyring-prompt']);
  });

  it('says why before the desktop asks, and takes it back once the prompt is gone', async () => {
    const calls = installCore();
    const stop = startKeyringNotices();
    await listening(calls);
    window.__KETTLEWAY_EVENT__('keyring-prompt', { shown: true });
    expect(notices.get().map((n) => [n.kind, n.message])).toEqual([['info', KEYRING_PROMPT_TEXT]]);
    window.__KETTLEWAY_EVENT__('keyring-prompt', { shown: false });
    expect(notices.get()).toEqual([]);
    stop();
  });

  it('offers to try the keyring again, and once closed by the user stays closed', async () => {
    let refuse = true;
    const calls = installCore((cmd) => {
      if (cmd === 'retry_keyring' && refuse) throw new Error('Platform secure storage failure: no');
      return null;
    });
    const stop = startKeyringNotices();
    await listening(calls);
    keyringUnreachable.set(null);
    startedWithout('/srv/mc/survival');
    // Told to what speaks of the keys, until the keyring is reached again.
    expect(keyringUnreachable.get()).toBe(error);
    notices.get()[0].action!.run();
    await vi.waitFor(() => expect(notices.get()[0]?.details).toMatch(/Platform secure storage failure: no$/));
    expect(keyringUnreachable.get()).toBe('Platform secure storage failure: no');
    expect(calls.filter((c) => c.cmd === 'retry_keyring').map((c) => c.args)).toEqual([{ folder: '/srv/mc/survival' }]);
    refuse = false;
    notices.get()[0].action!.run();
    await vi.waitFor(() =>
      expect(notices.get().map((n) => [n.kind, n.message])).toEqual([
        ['success', '“survival” now keeps its RCON password in the system keyring.'],
      ]),
    );
    expect(keyringUnreachable.get()).toBeNull();

    startedWithout('/srv/mc/creative');
    act(() => closeNotice(notices.get()[0]));
    startedWithout('/srv/mc/creative');
    expect(notices.get()).toEqual([]);
    // Closed, the notice stays away; the keyring is still out of reach.
    expect(keyringUnreachable.get()).toBe(error);
    stop();
  });
});
