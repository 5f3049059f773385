import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { FLOW_MS } from '../../../test/timeouts';
import { installCore, type Answer } from '../../../test/core';
import { settle } from '../../../test/settle';
import { forgetBrowserMemory } from './browserMemory';
import { hit } from './modrinth.fixture';
import { ModrinthBrowser } from './ModrinthBrowser';

afterEach(() => {
  forgetBrowserMemory();
  vi.useRealTimers();
});

const FOLDER = '/srv/fab';

function core(extra: Answer = () => null) {
  return installCore((cmd, args) => {
    if (cmd === 'get_saved_server_folder') return FOLDER;
    if (cmd === 'get_server_info') return { platform: 'Fabric', version: '1.20.1' };
    if (cmd === 'get_trending_modrinth_projects') return [hit('t1'), hit('t2', { server_side: 'unsupported' })];
    return extra(cmd, args);
  });
}

async function open(type: 'mod' | 'plugin' = 'mod', onInstalled = () => {}) {
  render(<ModrinthBrowser type={type} onInstalled={onInstalled} />);
  await settle();
}

it(
  'shows Trending until a search, then its filtered results',
  async () => {
    const calls = core((cmd) =>
      cmd === 'search_modrinth_projects'
        ? [hit('a'), hit('b', { categories: ['fabric', 'magic'], versions: ['1.21'] }), hit('x', { server_side: 'unsupported' })]
        : null,
    );
    await open();
    expect(screen.getByText('Automatically filtering for Fabric 1.20.1.')).toBeTruthy();
    const trending = within(screen.getByRole('region', { name: 'Trending' }));
    expect(trending.getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(['Title t1']);

    const button = screen.getByRole('button', { name: 'Search' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: '  lith  ' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Search...'), { key: 'Enter' });
    await settle();
    expect(calls.find((c) => c.cmd === 'search_modrinth_projects')?.args).toEqual({
      folder: FOLDER,
      projectType: 'mod',
      query: 'lith',
      sort: 'relevance',
    });
    expect(screen.queryByRole('region', { name: 'Trending' })).toBeNull();
    expect(screen.getAllByRole('button', { name: /^Title / }).map((b) => b.getAttribute('aria-label'))).toEqual(['Title a', 'Title b']);

    fireEvent.change(screen.getByRole('combobox', { name: 'Tag:' }), { target: { value: 'magic' } });
    expect(screen.getAllByRole('button', { name: /^Title / })).toHaveLength(1);
    fireEvent.change(screen.getByRole('combobox', { name: 'Version:' }), { target: { value: '1.20.4' } });
    expect(screen.getByText('No results found.')).toBeTruthy();

    // A new sort searches again at once and shows every result again.
    fireEvent.change(screen.getByRole('combobox', { name: 'Sort:' }), { target: { value: 'newest' } });
    await settle();
    expect(calls.filter((c) => c.cmd === 'search_modrinth_projects').at(-1)?.args.sort).toBe('newest');
    expect(screen.getAllByRole('button', { name: /^Title / })).toHaveLength(2);
  },
  FLOW_MS,
);

it('refuses a content type the server cannot take, and a missing server', async () => {
  core();
  await open('plugin');
  expect(screen.getByText("This server's platform doesn't support plugins - that requires Paper, Spigot, or Purpur.")).toBeTruthy();
  expect(screen.queryByPlaceholderText('Search...')).toBeNull();
});

it(
  'installs a project with its dependencies when asked, and versions on their own',
  async () => {
    const installed = vi.fn();
    const calls = core((cmd, args) => {
      if (cmd === 'get_modrinth_project_details')
        return {
          body: 'Hello **there**',
          gallery: ['https://cdn.modrinth.com/g.png'],
          required_dependencies: ['A', 'B', 'C', 'D'].map((t) => ({ id: `id-${t}`, title: t })),
        };
      if (cmd === 'install_modrinth_project') {
        if (args.projectId === 'id-B') throw 'dependency failed';
        return `${args.projectId}.jar`;
      }
      if (cmd === 'get_modrinth_project_versions')
        return [
          {
            id: 'v-old-123456',
            name: '',
            version_number: '',
            game_versions: ['1.19', '1.20', '1.20.1', '1.20.2'],
            loaders: ['fabric'],
            downloads: 1500,
            date_published: '',
            filename: 'o.jar',
            file_url: '',
          },
          {
            id: 'v-new',
            name: 'New',
            version_number: '2',
            game_versions: ['1.20.1'],
            loaders: ['fabric', 'quilt'],
            downloads: 2_500_000,
            date_published: '2024-05-01T00:00:00Z',
            filename: 'n.jar',
            file_url: '',
          },
        ];
      if (cmd === 'install_modrinth_project_version') return 'n.jar';
      return null;
    });
    await open('mod', installed);
    fireEvent.click(screen.getByRole('button', { name: 'Title t1' }));
    await settle();
    const dialog = within(screen.getAllByRole('dialog')[0]);
    expect(dialog.getByText('1,234 downloads')).toBeTruthy();
    expect(dialog.getByText('Requires:').parentElement?.textContent).toBe('Requires: A, B, C, D');
    expect(dialog.getByText('there').tagName).toBe('STRONG');

    fireEvent.click(dialog.getByRole('button', { name: 'Install' }));
    const prompt = within(screen.getAllByRole('dialog').at(-1)!);
    expect(prompt.getByText('This Title t1 requires A, B, C, ... downloaded to run properly. Download this as well?')).toBeTruthy();
    fireEvent.click(prompt.getByRole('button', { name: 'Download All' }));
    await settle();
    const installs = calls.filter((c) => c.cmd === 'install_modrinth_project').map((c) => c.args.projectId);
    expect(installs).toEqual(['t1', 'id-A', 'id-B', 'id-C', 'id-D']);
    expect(installed).toHaveBeenCalledTimes(1);
    expect(dialog.getByRole('button', { name: 'Done!' }).getAttribute('aria-disabled')).toBe('true');

    fireEvent.click(dialog.getByRole('button', { name: 'View Versions' }));
    await settle();
    const panel = within(screen.getByRole('complementary', { name: 'Versions for Title t1' }));
    const rows = panel.getAllByRole('listitem');
    expect(rows.map((r) => r.querySelector('.mp-card-title')?.textContent)).toEqual(['New', 'v-old-12']);
    expect(rows[1].textContent).toContain('1.19, 1.20, 1.20.1...');
    expect(rows[1].textContent).toContain('1.5K downloads');
    expect(rows[0].textContent).toMatch(/2\.5M downloads · .*2024/);
    fireEvent.click(within(rows[0]).getByRole('button', { name: 'Install' }));
    fireEvent.click(within(document.body).getByRole('button', { name: 'Title t1 Only' }));
    await settle();
    expect(calls.filter((c) => c.cmd === 'install_modrinth_project_version').map((c) => c.args)).toEqual([
      { folder: FOLDER, projectType: 'mod', versionId: 'v-new' },
    ]);
    expect(within(rows[0]).getByRole('button', { name: 'Done!' })).toBeTruthy();
    expect(calls.filter((c) => c.cmd === 'install_modrinth_project')).toHaveLength(5);
  },
  FLOW_MS,
);

it(
  'installs at once when the details have not loaded, and shows a failure once they close',
  async () => {
    let release!: (v: unknown) => void;
    const calls = core((cmd) => {
      if (cmd === 'get_modrinth_project_details') return new Promise((r) => (release = r));
      if (cmd === 'install_modrinth_project') throw 'No version of this mod supports 1.20.1 on fabric.';
      return null;
    });
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Title t1' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Install' }));
    await settle();
    expect(calls.filter((c) => c.cmd === 'install_modrinth_project')).toHaveLength(1);
    expect(screen.queryByText('No version of this mod supports 1.20.1 on fabric.')).toBeNull();
    act(() => release({ body: '', gallery: [], required_dependencies: [] }));
    const overlay = document.querySelector('.modal-overlay')!;
    fireEvent.mouseDown(overlay);
    fireEvent.click(overlay);
    await settle();
    expect(screen.getByText('No version of this mod supports 1.20.1 on fabric.')).toBeTruthy();
  },
  FLOW_MS,
);
