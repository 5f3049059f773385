import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { FLOW_MS } from '../../../test/timeouts';
import { installCore, type Answer } from '../../../test/core';
import { autoCheckModCompatibility } from '../../server/console/preferences';
import { settle } from '../../../test/settle';
import { forgetVerdicts } from '../compat/modCompat';
import { LONGEST_UPLOAD_MS } from './upload';
import { until } from './uploads.fixture';
import { ContentFolderManager } from './ContentFolderManager';
import { announcement } from '../../../ui/announce';

afterEach(() => {
  vi.useRealTimers();
  autoCheckModCompatibility.set(false);
  localStorage.clear();
  forgetVerdicts();
});

const FOLDER = '/srv/mods';
const verdict = (filename: string, status: string) => ({ filename, status, detail: `${filename} is ${status}` });

function core(files: () => { name: string; size_bytes: number }[], extra: Answer = () => null) {
  return installCore((cmd, args) => {
    if (cmd === 'get_saved_server_folder') return FOLDER;
    if (cmd === 'list_server_files') return { files: files(), more: 0 };
    if (cmd === 'check_single_mod_compatibility') return verdict(String(args.filename), 'compatible');
    return extra(cmd, args);
  });
}

const mods = () => render(<ContentFolderManager title="Mods" description="d" subdir="mods" compat />);
const emit = (checked: number, total: number) => act(() => window.__KETTLEWAY_EVENT__('mod-compat-progress', { checked, total }));

it(
  'checks nothing with the setting off, and everything with the button',
  async () => {
    let answer!: (v: unknown) => void;
    const calls = core(
      () => [
        { name: 'a.jar', size_bytes: 1 },
        { name: 'b.jar', size_bytes: 2 },
        { name: 'notes.txt', size_bytes: 3 },
      ],
      (cmd) => (cmd === 'check_mod_compatibility' ? new Promise((r) => (answer = r)) : null),
    );
    mods();
    await settle();
    expect(calls.some((c) => c.cmd.startsWith('check_'))).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Check compatibility' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Checking mod compatibility: 0 / 3');
    emit(1, 2);
    expect(screen.getByRole('status').textContent).toBe('Checking mod compatibility: 1 / 2');
    expect(screen.getByRole('button', { name: 'Check compatibility' }).getAttribute('aria-disabled')).toBe('true');
    act(() => answer([verdict('a.jar', 'incompatible'), verdict('b.jar', 'unknown'), verdict('gone.jar', 'compatible')]));
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
    const badge = screen.getByText('Incompatible');
    expect(badge.getAttribute('title')).toBe('a.jar is incompatible');
    expect(screen.getByText('Unknown')).toBeTruthy();
  },
  FLOW_MS,
);

it(
  'checks automatically: all at first, then only new or resized files',
  async () => {
    let files = [
      { name: 'a.jar', size_bytes: 1 },
      { name: 'b.jar', size_bytes: 2 },
    ];
    const calls = core(
      () => files,
      (cmd) => (cmd === 'check_mod_compatibility' ? [verdict('a.jar', 'compatible'), verdict('b.jar', 'compatible')] : null),
    );
    autoCheckModCompatibility.set(true);
    mods();
    await settle();
    expect(calls.filter((c) => c.cmd === 'check_mod_compatibility')).toHaveLength(1);
    expect(screen.getAllByText('Compatible')).toHaveLength(2);

    // Opened again with b.jar resized and c.jar new: one check each, no full check.
    files = [
      { name: 'a.jar', size_bytes: 1 },
      { name: 'b.jar', size_bytes: 5 },
      { name: 'c.jar', size_bytes: 1 },
    ];
    document.body.innerHTML = '';
    mods();
    await settle();
    expect(calls.filter((c) => c.cmd === 'check_mod_compatibility')).toHaveLength(1);
    expect(calls.filter((c) => c.cmd === 'check_single_mod_compatibility').map((c) => c.args.filename)).toEqual(['b.jar', 'c.jar']);
  },
  FLOW_MS,
);

it(
  'checks added files whatever the setting and warns about incompatible ones together',
  async () => {
    let files = [{ name: 'a.jar', size_bytes: 1 }];
    installCore((cmd, args) => {
      if (cmd === 'get_saved_server_folder') return FOLDER;
      if (cmd === 'list_server_files') return { files, more: 0 };
      if (cmd === 'plugin:dialog|open') return ['/home/me/iris.jar', '/home/me/sodium.jar'];
      if (cmd === 'add_server_files') {
        files = [...files, { name: 'iris.jar', size_bytes: 9 }, { name: 'sodium.jar', size_bytes: 9 }];
        return null;
      }
      if (cmd === 'check_single_mod_compatibility') return verdict(String(args.filename), 'incompatible');
      return null;
    });
    mods();
    await settle();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByRole('button', { name: 'Select Files' }));
    // The listed files take their rows once the upload bars have filled.
    await until(() => screen.queryAllByText('Incompatible').length === 2, LONGEST_UPLOAD_MS);
    const dialog = screen.getByRole('dialog');
    expect(dialog.querySelector('h2')?.textContent).toBe('Incompatible mods');
    expect([...dialog.querySelectorAll('strong')].map((s) => s.textContent)).toEqual(['iris.jar', 'sodium.jar']);
    fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getAllByText('Incompatible')).toHaveLength(2);
  },
  FLOW_MS,
);

it('says how many files a listing leaves out, and that Delete All leaves them', async () => {
  installCore((cmd) => {
    if (cmd === 'get_saved_server_folder') return FOLDER;
    if (cmd === 'list_server_files') return { files: [{ name: 'a.dat', size_bytes: 1 }], more: 295000 };
    return null;
  });
  render(<ContentFolderManager title="Files" description="d" subdir="many" compat={false} />);
  await settle();
  expect(screen.getByText('and 295,000 more files, not listed here')).toBeTruthy();
  expect(document.querySelector('.folder-summary')?.textContent).toBe('1 file found · 1 B total · 295,000 more not listed');
  fireEvent.change(screen.getByPlaceholderText('Search by name...'), { target: { value: 'zz' } });
  expect(screen.getByText('No files match "zz" among the 1 listed.')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Delete All' }));
  expect(screen.getByRole('dialog').textContent).toContain('The 295,000 more in many/ that are not listed stay.');
});

it.each([
  ['finds nothing to judge', () => [], 'No mods to check.'],
  [
    'fails',
    () => {
      throw 'Failed to read the mods folder';
    },
    'The compatibility check failed: Failed to read the mods folder',
  ],
])('says what a full check ended with when it %s', async (_, answer, said) => {
  core(
    () => [{ name: 'notes.txt', size_bytes: 3 }],
    (cmd) => (cmd === 'check_mod_compatibility' ? answer() : null),
  );
  mods();
  await settle();
  act(() => announcement.set(''));
  fireEvent.click(screen.getByRole('button', { name: 'Check compatibility' }));
  await settle();
  expect(announcement.get()).toBe(said);
});
