import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { selectedServer, serverRunning } from '../../shell/state/stores';
import { FLOW_MS } from '../../test/timeouts';
import { deferred, installCore, type Call } from '../../test/core';
import { renderAt, settle } from '../../app/render.fixture';
import { UNDO_MS } from '../../ui/UndoBar';
import { announcement } from '../../ui/announce';
import { timeText } from './format';
import { leave, pressEnter, typeKeys } from '../../test/typing';

const FOLDER = '/srv/alpha';
const OLD = { filename: 'backup_old.zip', size_bytes: 500, created_unix: 1_700_000_000 };
const NEW = { filename: 'backup_new.zip', size_bytes: 1572864, created_unix: 1_700_086_400 };

beforeEach(() => selectedServer.set(FOLDER));
afterEach(() => {
  vi.useRealTimers();
  selectedServer.set(null);
  serverRunning.set(false);
});

function core(over: Record<string, unknown> = {}) {
  const disk = { list: [NEW, OLD] };
  const calls = installCore(async (cmd, args) => {
    if (cmd in over) {
      const v = over[cmd];
      if (v instanceof Error) throw v.message;
      return typeof v === 'function' ? v(args) : v;
    }
    switch (cmd) {
      case 'list_backups':
        return disk.list;
      case 'get_backup_settings':
        return { enabled: true, interval_hours: 6, last_backup_unix: null, max_backups: 5 };
      case 'get_secondary_backup_dir':
        return null;
      case 'get_cloud_backup_settings':
        return { enabled: true, endpoint: '', region: '', bucket: '', access_key_id: '' };
      case 'has_s3_secret_key':
        return false;
      case 'delete_backup':
        disk.list = disk.list.filter((b) => b.filename !== args.filename);
        return null;
      default:
        return null;
    }
  });
  return calls;
}

const sent = (calls: Call[], cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

it('lists the backups and saves each schedule change when its field is left or Enter is pressed', async () => {
  const calls = core();
  renderAt('/backups');
  await settle();
  const rows = screen.getAllByRole('listitem').map((li) => li.textContent);
  expect(rows[0]).toContain('(1.5 MB)');
  expect(rows[1]).toContain('(500 B)');
  expect(screen.getByText('Last backup: No automated backup has run yet.')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Cloud Backup (Enabled)' })).toBeTruthy();

  const interval = screen.getByLabelText('Hours between backups');
  const keep = screen.getByLabelText('Backups to keep');
  typeKeys(interval, '12', { selectAll: true });
  leave(interval);
  typeKeys(keep, '3', { selectAll: true });
  pressEnter(keep);
  typeKeys(keep, '', { selectAll: true });
  leave(keep);
  fireEvent.click(screen.getByRole('checkbox', { name: 'Automatically back up on a schedule' }));
  await settle();
  expect(sent(calls, 'set_backup_settings')).toEqual([
    { folder: FOLDER, enabled: true, intervalHours: 12, maxBackups: 5 },
    { folder: FOLDER, enabled: true, intervalHours: 12, maxBackups: 3 },
    { folder: FOLDER, enabled: true, intervalHours: 12, maxBackups: null },
    { folder: FOLDER, enabled: false, intervalHours: 12, maxBackups: null },
  ]);
  expect((screen.getByLabelText('Hours between backups') as HTMLInputElement).disabled).toBe(true);
});

/** The message that belongs to a field (its aria-describedby), or null. */
const problemOf = (field: HTMLElement) => {
  const id = field.getAttribute('aria-describedby');
  return field.getAttribute('aria-invalid') === 'true' && id ? (document.getElementById(id)?.textContent ?? null) : null;
};

it.each([
  ['Backups to keep', '-2', 'Not saved: keep 1 or more, or leave the field blank for no limit.', '5'],
  ['Backups to keep', '0', 'Not saved: keep 1 or more, or leave the field blank for no limit.', '5'],
  ['Backups to keep', '1.5', 'Not saved: enter a whole number.', '5'],
  ['Backups to keep', 'abc', 'Not saved: enter a whole number.', '5'],
  ['Backups to keep', '5000000000', 'Not saved: enter 4,294,967,295 or less.', '5'],
  ['Hours between backups', '0', 'Not saved: enter 1 or more.', '6'],
  ['Hours between backups', '1.5', 'Not saved: enter a whole number.', '6'],
  ['Hours between backups', '12abc', 'Not saved: enter a whole number.', '6'],
  ['Hours between backups', '', 'Not saved: enter a whole number.', '6'],
])('%s: %j typed key by key saves nothing on the way, and Enter or leaving says why', async (label, text, why, saved) => {
  const calls = core();
  renderAt('/backups');
  await settle();
  const field = screen.getByLabelText(label);
  typeKeys(field, text, { selectAll: true });
  await settle();
  expect(sent(calls, 'set_backup_settings')).toEqual([]);
  expect((field as HTMLInputElement).value).toBe(text);
  expect(problemOf(field)).toBeNull();
  pressEnter(field);
  await settle();
  // Enter keeps the text to mend; leaving shows the saved value again and still says why.
  expect((field as HTMLInputElement).value).toBe(text);
  expect(problemOf(field)).toBe(why);
  leave(field);
  await settle();
  expect(sent(calls, 'set_backup_settings')).toEqual([]);
  expect((field as HTMLInputElement).value).toBe(saved);
  expect(problemOf(field)).toBe(why);
  expect(screen.getByRole('alert').textContent).toBe(why);

  typeKeys(field, '7', { selectAll: true });
  expect(problemOf(field)).toBeNull();
  pressEnter(field);
  await settle();
  expect(sent(calls, 'set_backup_settings')).toHaveLength(1);
  expect((field as HTMLInputElement).value).toBe('7');
  expect(screen.queryByRole('alert')).toBeNull();
});

it('shows failed side steps of a backup as warnings beside its success', async () => {
  core({
    create_backup: {
      filename: 'b.zip',
      secondary_copy_warning: 'Secondary copy failed: disk full',
      cloud_upload_warning: 'Cloud upload failed: 403',
    },
  });
  renderAt('/backups');
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Back Up Now' }));
  await settle();
  expect(screen.getByText('Backup created.')).toBeTruthy();
  expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual(['Secondary copy failed: disk full', 'Cloud upload failed: 403']);
});

it(
  'deletes a backup after 3 seconds unless undone, when it returns to its place',
  async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const calls = core();
    renderAt('/backups');
    await settle();
    const del = (i: number) => fireEvent.click(within(screen.getAllByRole('listitem')[i]).getByRole('button', { name: 'Delete' }));
    del(0);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await act(async () => vi.advanceTimersByTime(UNDO_MS + 100));
    expect(screen.getAllByRole('listitem')[0].textContent).toContain('(1.5 MB)');
    expect(sent(calls, 'delete_backup')).toEqual([]);

    del(1);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    await act(async () => vi.advanceTimersByTime(UNDO_MS));
    await settle();
    expect(sent(calls, 'delete_backup')).toEqual([{ folder: FOLDER, filename: 'backup_old.zip' }]);
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
  },
  FLOW_MS,
);

const MID = { filename: 'backup_mid.zip', size_bytes: 700, created_unix: 1_700_040_000 };

it.each([
  // [the backup deleted, where the focus goes, the backups, its row, the row that takes the focus, the button]
  ['the first of two', "the other row's Delete", [NEW, OLD], 0, 1, 'Delete'],
  ['the last of two', "the other row's Delete", [NEW, OLD], 1, 0, 'Delete'],
  ['the middle of three', "the next row's Delete, not the one before", [NEW, MID, OLD], 1, 2, 'Delete'],
  ['the only one', 'Back Up Now', [OLD], 0, null, 'Back Up Now'],
])('after %s is deleted the focus goes to %s, not a field', async (_what, _where, list, row, to, name) => {
  core({ list_backups: list });
  renderAt('/backups');
  await settle();
  const rows = screen.getAllByRole('listitem');
  const other = to === null ? undefined : rows[to];
  act(() => within(rows[row]).getByRole('button', { name: 'Delete' }).focus());
  fireEvent.click(within(rows[row]).getByRole('button', { name: 'Delete' }));
  fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
  await settle();
  const expected = other ? within(other).getByRole('button', { name }) : screen.getByRole('button', { name });
  expect(document.activeElement).toBe(expected);
});

it('restores only a stopped server, after asking, and answers under the archive', async () => {
  const calls = core({
    restore_backup: (args: { filename: string }) => {
      if (args.filename !== 'backup_old.zip') throw 'The archive is damaged.';
      return null;
    },
  });
  serverRunning.set(true);
  renderAt('/backups');
  await settle();
  expect(screen.getByText('Server is running. Stop it before restoring a backup.')).toBeTruthy();
  expect((screen.getAllByRole('button', { name: 'Restore' })[0] as HTMLButtonElement).disabled).toBe(true);
  act(() => serverRunning.set(false));
  fireEvent.click(screen.getAllByRole('button', { name: 'Restore' })[1]);
  // Named as the list names it, by its date.
  expect(
    screen.getByText(`Restore the backup of ${timeText(OLD.created_unix)}? This overwrites the current world with the backup.`),
  ).toBeTruthy();
  fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Restore' }));
  await settle();
  expect(sent(calls, 'restore_backup')).toEqual([{ folder: FOLDER, filename: 'backup_old.zip' }]);
  // The answer stands under the archive restored, not at the top of the page.
  const rows = screen.getAllByRole('listitem');
  // Said once, through the live region: the line is none of its own.
  expect(within(rows[1]).getByText('Backup restored.').getAttribute('role')).toBeNull();
  expect(announcement.get()).toBe('Backup restored.');
  expect(within(rows[0]).queryByText('Backup restored.')).toBeNull();
  fireEvent.click(screen.getAllByRole('button', { name: 'Restore' })[0]);
  fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Restore' }));
  await settle();
  expect(within(rows[0]).getByRole('alert').textContent).toBe('The archive is damaged.');
  expect(screen.queryByText('Backup restored.')).toBeNull();
});

it('compares a backup with the world on disk', async () => {
  core({
    get_backup_info: {
      total_size_bytes: 2097152,
      dimensions: [
        { name: 'Overworld', uncompressed_size_bytes: 1048576, file_count: 1 },
        { name: 'The End', uncompressed_size_bytes: 2048, file_count: 3 },
      ],
    },
    get_world_info: {
      level_name: 'world',
      seed: null,
      world_size_bytes: 3145728,
      dimensions: ['Overworld', 'Nether'],
      mods_count: 0,
      plugins_count: 0,
    },
  });
  renderAt('/backups');
  await settle();
  fireEvent.click(screen.getAllByRole('button', { name: 'Browse' })[0]);
  await settle();
  const dialog = within(screen.getByRole('dialog'));
  expect(dialog.getByText('2.0 MB (current: 3.0 MB)')).toBeTruthy();
  expect(dialog.getByText(/1\.0 MB · 1 file$/)).toBeTruthy();
  expect(dialog.getByText('· not in current world')).toBeTruthy();
  expect(dialog.getByText('not in this backup')).toBeTruthy();
});

it('says when the second folder or the cloud settings could not be saved', async () => {
  const calls = core({
    set_secondary_backup_dir: new Error('Not a folder: /nope'),
    set_cloud_backup_settings: new Error('Invalid endpoint'),
  });
  renderAt('/backups');
  await settle();
  fireEvent.change(screen.getByLabelText('Secondary backup folder'), { target: { value: ' /nope ' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await settle();
  expect(sent(calls, 'set_secondary_backup_dir')).toEqual([{ folder: FOLDER, dir: '/nope' }]);
  expect(screen.getByText('Not a folder: /nope')).toBeTruthy();
  expect(screen.queryByText('Saved.')).toBeNull();

  fireEvent.click(screen.getByRole('button', { name: 'Cloud Backup (Enabled)' }));
  const dialog = within(screen.getByRole('dialog'));
  fireEvent.change(dialog.getByLabelText('Secret access key'), { target: { value: ' s3cret ' } });
  fireEvent.click(dialog.getByRole('button', { name: 'Save' }));
  await settle();
  expect(dialog.getByText('Invalid endpoint')).toBeTruthy();
  expect(sent(calls, 'save_s3_secret_key')).toEqual([]);
  expect((dialog.getByLabelText('Secret access key') as HTMLInputElement).value).toBe(' s3cret ');
  // Cancel closes it, saving nothing more.
  fireEvent.click(dialog.getByRole('button', { name: 'Cancel' }));
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(sent(calls, 'set_cloud_backup_settings')).toHaveLength(1);
});

it('keeps a second folder typed before the saved one was read', async () => {
  const saved = deferred<string | null>();
  const calls = core({ get_secondary_backup_dir: () => saved.promise });
  renderAt('/backups');
  await screen.findByLabelText('Secondary backup folder');
  fireEvent.change(screen.getByLabelText('Secondary backup folder'), { target: { value: '/media/typed' } });
  await act(async () => saved.resolve('/media/read-late'));
  expect((screen.getByLabelText('Secondary backup folder') as HTMLInputElement).value).toBe('/media/typed');
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await settle();
  expect(sent(calls, 'set_secondary_backup_dir')).toEqual([{ folder: FOLDER, dir: '/media/typed' }]);
});

it("Cloud Backup's Cancel keeps nothing typed: opened again, the dialog shows the saved settings; Save keeps them", async () => {
  core();
  renderAt('/backups');
  await settle();
  const open = () => {
    fireEvent.click(screen.getByRole('button', { name: /^Cloud Backup/ }));
    return within(screen.getByRole('dialog'));
  };
  const value = (d: ReturnType<typeof open>, label: string) => (d.getByLabelText(label, { exact: true }) as HTMLInputElement).value;
  let dialog = open();
  fireEvent.change(dialog.getByLabelText('Bucket', { exact: true }), { target: { value: 'typed-then-cancelled' } });
  fireEvent.click(dialog.getByRole('checkbox'));
  fireEvent.change(dialog.getByLabelText('Secret access key'), { target: { value: 'not kept' } });
  fireEvent.click(dialog.getByRole('button', { name: 'Cancel' }));
  expect(screen.getByRole('button', { name: 'Cloud Backup (Enabled)' })).toBeTruthy();
  dialog = open();
  expect([value(dialog, 'Bucket'), value(dialog, 'Secret access key')]).toEqual(['', '']);
  expect((dialog.getByRole('checkbox') as HTMLInputElement).checked).toBe(true);

  fireEvent.change(dialog.getByLabelText('Bucket', { exact: true }), { target: { value: 'kept' } });
  fireEvent.click(dialog.getByRole('button', { name: 'Save' }));
  await settle();
  fireEvent.click(dialog.getByRole('button', { name: 'Cancel' }));
  expect(value(open(), 'Bucket')).toBe('kept');
});

it("the second folder's Save says what it did: saved, cleared, or nothing set to clear", async () => {
  const calls = core();
  renderAt('/backups');
  await settle();
  const field = screen.getByLabelText('Secondary backup folder');
  const save = async (typed: string) => {
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    return announcement.get();
  };
  expect(await save('  ')).toBe('No secondary backup folder was set: nothing to clear.');
  expect(sent(calls, 'set_secondary_backup_dir')).toEqual([]);
  expect(await save('/media/usb')).toBe('Saved.');
  expect(await save('')).toBe('Cleared.');
  expect(sent(calls, 'set_secondary_backup_dir')).toEqual([
    { folder: FOLDER, dir: '/media/usb' },
    { folder: FOLDER, dir: null },
  ]);
});
