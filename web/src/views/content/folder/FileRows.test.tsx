import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { FLOW_MS } from '../../../test/timeouts';
import { installCore, type Call } from '../../../test/core';
import { settle } from '../../servers/render.fixture';
import { ContentFolderManager, DELETE_DELAY_MS } from './ContentFolderManager';

afterEach(() => vi.useRealTimers());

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
        return files;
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

it('deletes rows as one batch 3 seconds after the first, unless undone', async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const calls = core();
  render(<ContentFolderManager title="Files" description="d" subdir="scripts" compat={false} />);
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Remove notes.txt' }));
  fireEvent.click(screen.getByRole('button', { name: 'Remove old.txt' }));
  expect(rows()).toEqual(['maps.ZIP']);
  expect(screen.getByText('Undo deletion of 2 files?')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
  expect(rows()).toHaveLength(3);
  await act(async () => vi.advanceTimersByTime(DELETE_DELAY_MS + 100));
  expect(sent(calls, 'remove_server_file')).toEqual([]);

  fireEvent.click(screen.getByRole('button', { name: 'Remove notes.txt' }));
  await act(async () => vi.advanceTimersByTime(2000));
  fireEvent.click(screen.getByRole('button', { name: 'Remove old.txt' }));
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
}, FLOW_MS);

it('extracts a zip of any case and renames, showing a refused name in the dialog', async () => {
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
}, FLOW_MS);
