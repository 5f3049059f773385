import { fireEvent, render, screen, within } from '@testing-library/react';
import { expect, it } from 'vitest';
import { installCore, type Call } from '../../test/core';
import { settle } from '../../test/settle';
import { RecipeSection, TemplateSection } from './TemplateSections';

const FOLDER = '/srv/alpha';
const sent = (calls: Call[]) => calls.filter((c) => !c.cmd.startsWith('list_')).map((c) => [c.cmd, c.args]);

it('saves, applies after asking, and deletes templates', async () => {
  const list = [{ id: 't1', name: 'Busy', created_unix: 1, fields: {} }];
  const calls = installCore((cmd, args) => {
    if (cmd === 'list_config_templates') return list;
    if (cmd === 'save_config_template') {
      list.push({ id: 't2', name: args.name as string, created_unix: 2, fields: {} });
      return list[1];
    }
    if (cmd === 'apply_config_template') throw 'Template not found';
    if (cmd === 'delete_config_template') {
      list.splice(0, 1);
      return null;
    }
    return null;
  });
  render(<TemplateSection folder={FOLDER} />);
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Save This Server As Template' }));
  const input = screen.getByPlaceholderText('Template name');
  fireEvent.change(input, { target: { value: '  Quiet  ' } });
  fireEvent.keyDown(input, { key: 'Enter' });
  await settle();
  expect(screen.getByText('Template saved.')).toBeTruthy();
  expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Choose a template...', 'Busy', 'Quiet']);

  fireEvent.change(screen.getByLabelText('Saved template'), { target: { value: 't1' } });
  fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
  fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Apply Template' }));
  await settle();
  expect(screen.getByText('Template not found')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
  await settle();
  expect(sent(calls)).toEqual([
    ['save_config_template', { name: 'Quiet', folder: FOLDER }],
    ['apply_config_template', { id: 't1', folder: FOLDER }],
    ['delete_config_template', { id: 't1' }],
  ]);
  expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Choose a template...', 'Quiet']);
});

it('shows what a template would set up before it is applied', async () => {
  const fields = {
    scheduled_commands: [{ id: '1-0', command: 'save-all', interval_hours: 6, enabled: true, last_run_unix: null }],
    automation_rules: [
      { id: '1-1', trigger: 'crash', actions: [{ kind: 'run_webhook', command: null, webhook_url: null }], enabled: true },
    ],
  };
  installCore((cmd) => (cmd === 'list_config_templates' ? [{ id: 't1', name: 'Busy', created_unix: 1, fields }] : null));
  render(<TemplateSection folder={FOLDER} />);
  await settle();
  fireEvent.change(screen.getByLabelText('Saved template'), { target: { value: 't1' } });
  fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
  const brought = within(screen.getByRole('dialog')).getByRole('group', { name: 'Automation in this template' });
  expect([...brought.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
    'save-allevery 6h',
    'IF Server crashesTHEN Send webhook (no address set)',
  ]);
  expect(brought.textContent).toContain('They arrive switched off');
});

it('exports a recipe to the chosen file, staying open when the save dialog is cancelled', async () => {
  let path: string | null = null;
  const recipe = { name: 'Mine', platform: 'paper', mc_version: '1.21.1', fields: {}, mods: [{ project_id: 'a' }, { project_id: 'b' }] };
  const calls = installCore((cmd) => {
    if (cmd === 'build_recipe') return recipe;
    if (cmd === 'plugin:dialog|save') return path;
    return null;
  });
  render(<RecipeSection folder={FOLDER} />);
  fireEvent.click(screen.getByRole('button', { name: 'Export as Recipe…' }));
  fireEvent.change(screen.getByPlaceholderText('Recipe name'), { target: { value: ' Mine ' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await settle();
  expect(screen.getByRole('dialog')).toBeTruthy();
  expect(calls.some((c) => c.cmd === 'export_recipe')).toBe(false);
  path = '/home/me/Mine.json';
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await settle();
  expect(calls.find((c) => c.cmd === 'export_recipe')?.args).toEqual({ recipe, destPath: '/home/me/Mine.json' });
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(screen.getByText('Recipe saved with 2 mod(s)/plugin(s).')).toBeTruthy();
});
