import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { expect, it } from 'vitest';
import { installCore, type Answer } from '../../../test/core';
import { settle } from '../../../test/settle';
import { AiGeneratorTab } from './AiGeneratorTab';

function core(folder: string | null, platform: string, extra: Answer = () => null) {
  return installCore((cmd, args) => {
    if (cmd === 'get_ai_provider') return 'anthropic';
    if (cmd === 'get_api_key') return 'sk-ant';
    if (cmd === 'get_saved_server_folder') return folder;
    if (cmd === 'get_server_info') return { platform, version: null };
    if (cmd === 'get_game_type') return 'minecraft';
    return extra(cmd, args);
  });
}

const renderGenerator = async () => {
  render(
    <MemoryRouter>
      <AiGeneratorTab />
    </MemoryRouter>,
  );
  await settle();
};

it('without a server folder: nothing to save to or scan, and generation names no server', async () => {
  const calls = core(null, 'Paper', (cmd) =>
    cmd === 'generate_plugin' ? { filename: 'A.java', code: 'class A {}', warning: 'Look out.' } : null,
  );
  await renderGenerator();
  screen.getByText(/No server folder selected\. Pick one on the/);
  fireEvent.click(screen.getByRole('button', { name: 'Plugin Generator' }));
  const describe = screen.getByPlaceholderText('e.g. a plugin that heals players when they eat golden apples');
  fireEvent.change(describe, { target: { value: '   ' } });
  fireEvent.click(screen.getByRole('button', { name: 'Generate' }));
  await settle();
  expect(calls.some((c) => c.cmd === 'generate_plugin')).toBe(false);

  fireEvent.change(describe, { target: { value: '  heal  ' } });
  fireEvent.click(screen.getByRole('button', { name: 'Generate' }));
  await settle();
  expect(calls.find((c) => c.cmd === 'generate_plugin')?.args).toEqual({ description: 'heal', serverFolder: null });
  screen.getByText('Look out.');
  expect((screen.getByRole('button', { name: 'Save to Server' }) as HTMLButtonElement).disabled).toBe(true);
  expect((screen.getByRole('button', { name: 'Scan API Classes' }) as HTMLButtonElement).disabled).toBe(true);
});

it('asks before generating for a Vanilla server', async () => {
  const calls = core('/srv/v', 'Vanilla', (cmd) => (cmd === 'generate_plugin' ? { filename: 'A.java', code: 'x', warning: null } : null));
  await renderGenerator();
  fireEvent.click(screen.getByRole('button', { name: 'Plugin Generator' }));
  screen.getByText(/Your selected server is Vanilla, which has no plugin or mod support at all\./);
  fireEvent.change(screen.getByPlaceholderText('e.g. a plugin that heals players when they eat golden apples'), { target: { value: 'x' } });
  fireEvent.click(screen.getByRole('button', { name: 'Generate' }));
  await settle();
  screen.getByText('Your server is Vanilla');
  expect(calls.some((c) => c.cmd === 'generate_plugin')).toBe(false);
  fireEvent.click(screen.getByRole('button', { name: 'Generate Anyway' }));
  await settle();
  expect(calls.find((c) => c.cmd === 'generate_plugin')?.args).toEqual({ description: 'x', serverFolder: '/srv/v' });
});

it('a key the keyring would not give is said to be unread, not missing', async () => {
  installCore((cmd) => {
    if (cmd === 'get_ai_provider') return 'anthropic';
    if (cmd === 'get_api_key') throw "Couldn't access platform secure storage: the keyring is locked";
    return null;
  });
  await renderGenerator();
  expect(screen.getByRole('alert').textContent).toBe(
    "Could not read the AI provider settings: Couldn't access platform secure storage. Unlock your desktop's keyring (or start it if it isn't running), then try again. (the keyring is locked)",
  );
  expect(screen.queryByText(/No AI model configured yet/)).toBeNull();
  screen.getByRole('button', { name: 'Go to Settings' });
});

it('its Config/Plugin switch says which mode is on', async () => {
  core('/srv/p', 'Paper');
  await renderGenerator();
  const pressed = () => screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent);
  fireEvent.click(screen.getByRole('button', { name: 'Config Generator' }));
  expect(pressed()).toEqual(['Config Generator']);
  fireEvent.click(screen.getByRole('button', { name: 'Plugin Generator' }));
  expect(pressed()).toEqual(['Plugin Generator']);
});
