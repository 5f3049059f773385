import { afterEach, expect, it, vi } from 'vitest';
import { installCore } from '../../test/core';
import { dismissNotice, notices } from './notices';
import { startRestoreRollbackNotices } from './restoreNotice';

afterEach(() => {
  for (const n of notices.get()) dismissNotice(n.id);
});

it('tells of each restore rolled back, before the page came and later, naming the server and the archive', async () => {
  const waiting = [[{ folder: '/srv/mc/alpha/', archive: 'backup-1700000000.zip' }], [], [{ folder: '/srv/mc/beta', archive: '' }]];
  const calls = installCore((cmd) => (cmd === 'take_rolled_back_restores' ? waiting.shift() : null));
  const stop = startRestoreRollbackNotices();
  await vi.waitFor(() => expect(calls.filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(1));
  await vi.waitFor(() => expect(notices.get()).toHaveLength(1));
  window.__KETTLEWAY_EVENT__('restore-rolled-back', { folder: '/srv/mc/alpha' });
  window.__KETTLEWAY_EVENT__('restore-rolled-back', { folder: '/srv/mc/beta' });
  await vi.waitFor(() => expect(calls.filter((c) => c.cmd === 'take_rolled_back_restores')).toHaveLength(3));
  await vi.waitFor(() => expect(notices.get()).toHaveLength(2));
  expect(notices.get().map(({ kind, sticky, message }) => ({ kind, sticky, message }))).toEqual([
    {
      kind: 'warning',
      sticky: true,
      message:
        'The restore of “backup-1700000000.zip” to “alpha” was stopped midway when Kettleway last closed, so it was ' +
        'undone: the world is as it was before the restore. Restore the archive again if you still want it.',
    },
    {
      kind: 'warning',
      sticky: true,
      message:
        'A restore to “beta” was stopped midway when Kettleway last closed, so it was undone: the world is as it ' +
        'was before the restore. Restore the archive again if you still want it.',
    },
  ]);
  stop();
});
