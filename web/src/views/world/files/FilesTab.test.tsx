import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { installCore } from '../../../test/core';
import { settle } from '../../../test/settle';
import { selectedServer } from '../../../shell/state/stores';
import { FilesTab } from './FilesTab';

afterEach(() => selectedServer.set(null));

it("opens on the server's own folders, leaving out the program's (its backups' archives among them)", async () => {
  const folders = ['.kettleway-history', 'backups', 'config', 'kettleway-backups', 'mods', 'world'];
  const calls = installCore((cmd, args) => {
    if (cmd === 'get_saved_server_folder') return '/srv/alpha';
    if (cmd === 'list_server_folders') return folders;
    if (cmd === 'create_server_folder') folders.push(String(args.name));
    if (cmd === 'list_server_files') return { files: [], more: 0 };
    return null;
  });
  selectedServer.set('/srv/alpha');
  render(<FilesTab />);
  await settle();
  const choice = screen.getByRole('combobox', { name: 'Folder' }) as HTMLSelectElement;
  expect([...choice.options].map((o) => o.value)).toEqual(['config', 'mods', 'world']);
  expect(choice.value).toBe('config');
  expect(screen.getByText('Files in "config"')).toBeTruthy();
  expect(calls.filter((c) => c.cmd === 'list_server_files').map((c) => c.args.subdir)).toEqual(['config']);

  // A folder the user makes is chosen, whatever its name.
  fireEvent.change(screen.getByPlaceholderText('New folder name'), { target: { value: 'scripts' } });
  fireEvent.click(screen.getByRole('button', { name: 'Create Folder' }));
  await settle();
  expect(choice.value).toBe('scripts');
});
