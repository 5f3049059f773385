import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { FLOW_MS } from '../../../test/timeouts';
import { installCore, type Call } from '../../../test/core';
import { settle } from '../../../test/settle';
import { serverRunning } from '../../../shell/state/stores';
import { LONGEST_UPLOAD_MS } from './upload';
import { until } from './uploads.fixture';
import { undoDetail } from '../../../ui/UndoBar';
import { announcement } from '../../../ui/announce';
import { ContentFolderManager, DELETE_DELAY_MS } from './ContentFolderManager';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const FOLDER = '/srv/alpha';

function core() {
  let files = [
    { name: 'maps.ZIP', size_bytes: 2048 },
    { name: 'notes.txt', size_bytes: 10 },
    { name: 'old.txt', size_bytes: 5 },
  ];
  const calls = installCore((cmd, args) => {
    switch (cmd) {
      case 'get_saved_server_folder':
        return FOLDER;
      case 'list_server_files':
        return { files, more: 0 };
      case 'extract_server_zip':
        files = [...files, { name: 'maps', size_bytes: 0 }];
        return null;
      case 'remove_server_file':
        files = files.filter((f) => f.name !== args.filename);
        return null;
      case 'rename_server_file':
        if (args.newName === 'old.txt') throw '"old.txt" already exists.';
        files = files.map((f) => (f.name === args.filename ? { ...f, name: args.newName as string } : f));
        return null;
      default:
        return null;
    }
  });
  return calls;
}

const rows = () => screen.getAllByRole('listitem').map((li) => li.querySelector('.folder-file-name')?.textContent);
const sent = (calls: Call[], cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args.filename);

it.each([
  [['a.jar'], 'a.jar'],
  [['a.jar', 'b.jar', 'c.jar'], 'a.jar, b.jar, c.jar'],
  [['a.jar', 'b.jar', 'c.jar', 'd.jar', 'e.jar'], 'a.jar, b.jar, c.jar and 2 more'],
])('the undo bar names %j as %j', (names, said) => {
  expect(undoDetail(names)).toBe(said);
});

it(
  'deletes rows as one batch 10 seconds after the first, unless undone, naming what it would bring back',
  async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const calls = core();
    render(<ContentFolderManager title="Files" description="d" subdir="scripts" compat={false} />);
    await settle();
    const bar = () => within(document.querySelector<HTMLElement>('.undo-bar')!);
    fireEvent.click(screen.getByRole('button', { name: 'Remove notes.txt' }));
    expect(bar().getByText('notes.txt')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Remove old.txt' }));
    expect(rows()).toEqual(['maps.ZIP']);
    expect(bar().getByText('Undo deletion of 2 files?')).toBeTruthy();
    expect(bar().getByText('notes.txt, old.txt')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(rows()).toHaveLength(3);
    await act(async () => vi.advanceTimersByTime(DELETE_DELAY_MS + 100));
    expect(sent(calls, 'remove_server_file')).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: 'Remove notes.txt' }));
    await act(async () => vi.advanceTimersByTime(2000));
    fireEvent.click(screen.getByRole('button', { name: 'Remove old.txt' }));
    await act(async () => vi.advanceTimersByTime(7000));
    expect(sent(calls, 'remove_server_file')).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1000));
    await settle();
    expect(sent(calls, 'remove_server_file')).toEqual(['notes.txt', 'old.txt']);
    expect(rows()).toEqual(['maps.ZIP']);

    fireEvent.click(screen.getByRole('button', { name: 'Delete All' }));
    expect(screen.getByText('Delete all 1 file?')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(screen.getByText('No files yet.')).toBeTruthy();
    expect(screen.getByText('Undo deletion of 1 file?')).toBeTruthy();
  },
  FLOW_MS,
);

it('asks before Delete All what it deletes, and says when the server runs', async () => {
  core();
  serverRunning.set(true);
  try {
    render(<ContentFolderManager title="World" description="d" subdir="world" compat={false} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Delete All' }));
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByText('Delete all 3 files?')).toBeTruthy();
    expect(dialog.getByText(/Everything in/).textContent).toBe('Everything in world/ of this server goes.');
    expect(dialog.getByText(/The server is running/)).toBeTruthy();
    act(() => serverRunning.set(false));
    expect(dialog.queryByText(/The server is running/)).toBeNull();
  } finally {
    serverRunning.set(false);
  }
});

it(
  'extracts a zip of any case and renames, showing a refused name in the dialog',
  async () => {
    const calls = core();
    render(<ContentFolderManager title="Files" description="d" subdir="scripts" compat={false} />);
    await settle();
    expect(screen.getAllByRole('button', { name: 'Extract' })).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Extract' }));
    await settle();
    expect(sent(calls, 'extract_server_zip')).toEqual(['maps.ZIP']);
    expect(rows()).toContain('maps');

    const notes = screen.getAllByRole('listitem').find((li) => li.textContent?.includes('notes.txt'))!;
    fireEvent.click(within(notes).getByRole('button', { name: 'Rename' }));
    fireEvent.change(screen.getByLabelText('New name'), { target: { value: ' old.txt ' } });
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Rename' }));
    await settle();
    expect(screen.getByText('"old.txt" already exists.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('New name'), { target: { value: 'readme.txt' } });
    fireEvent.keyDown(screen.getByLabelText('New name'), { key: 'Enter' });
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(rows()).toContain('readme.txt');
    // The focus goes to the renamed row's Rename (the old row is gone), and the rename is said.
    const renamed = screen.getAllByRole('listitem').find((li) => li.textContent?.includes('readme.txt'))!;
    expect(document.activeElement).toBe(within(renamed).getByRole('button', { name: 'Rename' }));
    expect(announcement.get()).toBe('Renamed "notes.txt" to "readme.txt".');
  },
  FLOW_MS,
);

const dragDrop = (payload: unknown) => act(() => window.__KETTLEWAY_EVENT__('kettleway://drag-drop', payload));
const shownRows = () =>
  [...document.querySelectorAll('.folder-files > li')].map((li) => li.querySelector('.folder-file-name')?.textContent);

it(
  'takes files dropped on the window, shows added and restored files first, and says when a drop held none',
  async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.spyOn(Math, 'random').mockReturnValue(0.9999); // the slowest bars
    let files = [
      { name: 'b.txt', size_bytes: 1 },
      { name: 'c.txt', size_bytes: 1 },
    ];
    const sizes: Record<string, number> = { '/drop/big.jar': 5 << 20, '/drop/My Mod.jar': 10 };
    const calls = installCore((cmd, args) => {
      if (cmd === 'get_saved_server_folder') return FOLDER;
      if (cmd === 'list_server_files') return { files, more: 0 };
      if (cmd === 'plugin:fs|size') return sizes[args.path as string];
      if (cmd === 'add_server_files') {
        files = [...files, { name: 'My Mod.jar', size_bytes: 10 }, { name: 'big.jar', size_bytes: 5 << 20 }].sort((x, y) =>
          x.name < y.name ? -1 : 1,
        );
        return null;
      }
      return null;
    });
    render(<ContentFolderManager title="Files" description="d" subdir="scripts" compat={false} />);
    await settle();
    expect(calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event)).toEqual(['kettleway://drag-drop']);
    const zone = screen.getByTestId('drop-zone');

    dragDrop({ type: 'over' });
    expect(zone.classList.contains('over')).toBe(true);
    dragDrop({ type: 'leave' });
    expect(zone.classList.contains('over')).toBe(false);
    dragDrop({ type: 'drop', paths: [] });
    expect(screen.getByText(/^No files could be read from that drop\. If you're dragging from inside a \.zip archive/)).toBeTruthy();
    expect(calls.some((c) => c.cmd === 'add_server_files')).toBe(false);

    // The smaller file first; both bars stand before the listed files until they have filled.
    dragDrop({ type: 'drop', paths: ['/drop/big.jar', '/drop/My Mod.jar'] });
    await until(() => calls.filter((c) => c.cmd === 'list_server_files').length === 2);
    expect(screen.queryByText(/No files could be read/)).toBeNull();
    expect(calls.find((c) => c.cmd === 'add_server_files')?.args.sourcePaths).toEqual(['/drop/big.jar', '/drop/My Mod.jar']);
    expect(shownRows()).toEqual(['My Mod.jar', 'big.jar', 'b.txt', 'c.txt']);
    expect(screen.getAllByRole('progressbar')).toHaveLength(2);
    await until(() => screen.queryAllByRole('progressbar').length === 0, LONGEST_UPLOAD_MS);
    expect(screen.queryAllByRole('progressbar')).toHaveLength(0);
    expect(shownRows()).toEqual(['My Mod.jar', 'big.jar', 'b.txt', 'c.txt']);

    // A deleted file gives up its place; brought back, it comes after the files added before it.
    fireEvent.click(screen.getByRole('button', { name: 'Remove My Mod.jar' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove c.txt' }));
    expect(shownRows()).toEqual(['big.jar', 'b.txt']);
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(shownRows()).toEqual(['big.jar', 'My Mod.jar', 'c.txt', 'b.txt']);
  },
  FLOW_MS,
);

it(
  'removes the bars of a failed copy and shows why; without a server folder says so',
  async () => {
    installCore((cmd) => {
      if (cmd === 'get_saved_server_folder') return FOLDER;
      if (cmd === 'list_server_files') return { files: [{ name: 'a.txt', size_bytes: 1 }], more: 0 };
      if (cmd === 'plugin:dialog|open') return ['/home/me/x.txt'];
      if (cmd === 'add_server_files') throw 'No space left on device (os error 28)';
      return null;
    });
    render(<ContentFolderManager title="Files" description="d" subdir="scripts" compat={false} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Select Files' }));
    await until(() => screen.queryByText('No space left on device (os error 28)') !== null);
    expect(screen.getByText('No space left on device (os error 28)')).toBeTruthy();
    expect(screen.queryAllByRole('progressbar')).toHaveLength(0);
    expect(shownRows()).toEqual(['a.txt']);

    document.body.innerHTML = '';
    installCore(() => null);
    render(<ContentFolderManager title="Files" description="d" subdir="scripts" compat={false} />);
    await settle();
    expect(screen.getByText('No server folder selected - pick one on the Overview page first.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Select Files' })).toBeNull();
  },
  FLOW_MS,
);

it(
  'shows the last list of a folder at once when opened again, for the same server only',
  async () => {
    const open = async (folder: string, list: () => unknown) => {
      installCore((cmd) => (cmd === 'get_saved_server_folder' ? folder : cmd === 'list_server_files' ? list() : null));
      const view = render(<ContentFolderManager title="Files" description="d" subdir="kept" compat={false} />);
      await settle();
      return view;
    };
    const never = () => new Promise(() => {});
    (await open(FOLDER, () => ({ files: [{ name: 'a.txt', size_bytes: 1 }], more: 0 }))).unmount();
    const again = await open(FOLDER, never);
    expect(shownRows()).toEqual(['a.txt']);
    again.unmount();
    await open('/srv/other', never);
    expect(shownRows()).toEqual([]);
  },
  FLOW_MS,
);

it(
  'tries every deletion of a batch and keeps a failure on show after the list is read again',
  async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let files = [
      { name: 'a.txt', size_bytes: 1 },
      { name: 'b.txt', size_bytes: 1 },
    ];
    const calls = installCore((cmd, args) => {
      if (cmd === 'get_saved_server_folder') return FOLDER;
      if (cmd === 'list_server_files') return { files, more: 0 };
      if (cmd === 'remove_server_file' && args.filename === 'a.txt') throw 'Permission denied (os error 13)';
      if (cmd === 'remove_server_file') files = files.filter((f) => f.name !== args.filename);
      return null;
    });
    render(<ContentFolderManager title="Files" description="d" subdir="locked" compat={false} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Remove a.txt' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove b.txt' }));
    await act(async () => vi.advanceTimersByTime(DELETE_DELAY_MS));
    await settle();
    expect(sent(calls, 'remove_server_file')).toEqual(['a.txt', 'b.txt']);
    expect(calls.filter((c) => c.cmd === 'list_server_files')).toHaveLength(2);
    expect(screen.getByText('Permission denied (os error 13)')).toBeTruthy();
    expect(shownRows()).toEqual(['a.txt']);
  },
  FLOW_MS,
);

it('a row removed by its button leaves the focus on the row after, else the row before, else Select Files', async () => {
  core();
  render(<ContentFolderManager title="Files" description="d" subdir="misc" compat={false} />);
  await settle();
  const focused = () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent;
  for (const [removed, then] of [
    ['Remove notes.txt', 'Remove old.txt'],
    ['Remove old.txt', 'Remove maps.ZIP'],
    ['Remove maps.ZIP', 'Select Files'],
  ]) {
    const button = screen.getByRole('button', { name: removed });
    button.focus();
    fireEvent.click(button);
    expect(focused()).toBe(then);
  }
});
