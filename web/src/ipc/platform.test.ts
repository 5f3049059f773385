import { describe, expect, it, vi } from 'vitest';
import { deferred, installCore } from '../test/core';

// Each case loads the command layer afresh: its one cached answer lives as long as the page.
describe('getPlatform', () => {
  it('asks the core once, however many callers wait', async () => {
    vi.resetModules();
    const fresh = await import('./index');
    const answer = deferred<string>();
    const calls = installCore(() => answer.promise);
    const first = fresh.getPlatform();
    const second = fresh.getPlatform();
    answer.resolve('linux');
    await expect(Promise.all([first, second, fresh.getPlatform()])).resolves.toEqual(['linux', 'linux', 'linux']);
    expect(calls.map((c) => c.cmd)).toEqual(['get_platform']);
  });

  it('keeps a failure as the answer for the rest of the page', async () => {
    vi.resetModules();
    const fresh = await import('./index');
    const calls = installCore(() => {
      throw 'core unavailable';
    });
    await expect(fresh.getPlatform()).rejects.toBe('core unavailable');
    installCore(() => 'linux');
    await expect(fresh.getPlatform()).rejects.toBe('core unavailable');
    expect(calls).toHaveLength(1);
  });
});
