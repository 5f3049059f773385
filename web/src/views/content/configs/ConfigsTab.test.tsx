import { fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { selectedServer } from '../../../shell/state/stores';
import { installCore, type Call } from '../../../test/core';
import { renderAt, settle } from '../../../app/render.fixture';

const FOLDER = '/srv/alpha';
beforeEach(() => selectedServer.set(FOLDER));
afterEach(() => selectedServer.set(null));

function core(files: Record<string, string>) {
  return installCore(async (cmd, args) => {
    const at = `${args.subdir as string}/${args.filename as string}`;
    switch (cmd) {
      case 'get_game_type':
        return 'minecraft';
      case 'list_plugin_configs':
        return [{ relative_path: 'Essentials/config.yml', size_bytes: 2048 }];
      case 'build_config_index':
        return [{ file: 'paper-global.yml', key: 'proxies.velocity.enabled', value: 'false', line: 3 }];
      case 'read_server_file_text':
        if (!(at in files)) throw `${at}: No such file or directory (os error 2)`;
        return files[at];
      case 'write_server_file_text':
        files[at] = args.contents as string;
        return null;
      case 'list_config_revisions':
        return [];
      default:
        throw `Command ${cmd} not found`;
    }
  });
}

const sent = (calls: Call[], cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const openTab = async (name: string) => {
  renderAt('/content');
  await settle();
  fireEvent.click(screen.getByRole('tab', { name }));
  await settle();
};

it('edits a plugin config at its own path and lists its history there', async () => {
  const files = { 'plugins/Essentials/config.yml': 'a: 1\n' };
  const calls = core(files);
  await openTab('Configs');
  expect(screen.getByText('2 KB')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
  await settle();
  const text = screen.getByLabelText('Essentials/config.yml') as HTMLTextAreaElement;
  expect(text.value).toBe('a: 1\n');
  fireEvent.change(text, { target: { value: 'a: 2\n' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await settle();
  expect(files['plugins/Essentials/config.yml']).toBe('a: 2\n');
  expect(screen.getByText('Saved.')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'View history' }));
  await settle();
  expect(sent(calls, 'list_config_revisions')).toEqual([{ folder: FOLDER, filePath: 'plugins/Essentials/config.yml' }]);
});

it('saves a search hit to the file it read, and offers no Save when no file could be read', async () => {
  const files: Record<string, string> = { 'config/paper-global.yml': 'proxies:\n' };
  const calls = core(files);
  await openTab('Config Search');
  fireEvent.change(screen.getByPlaceholderText('Search config keys (e.g. spawn-radius, max-players)...'), {
    target: { value: 'VELOCITY' },
  });
  fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
  await settle();
  fireEvent.change(screen.getByLabelText('paper-global.yml'), { target: { value: 'proxies: {}\n' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await settle();
  expect(sent(calls, 'write_server_file_text')).toEqual([
    { folder: FOLDER, subdir: 'config', filename: 'paper-global.yml', contents: 'proxies: {}\n' },
  ]);

  delete files['config/paper-global.yml'];
  fireEvent.click(screen.getByRole('button', { name: 'Close' }));
  fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
  await settle();
  expect(screen.getByText('config/paper-global.yml: No such file or directory (os error 2)')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
});
