import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { selectedServer } from '../../../shell/state/stores';
import { FLOW_MS } from '../../../test/timeouts';
import { installCore, type Answer } from '../../../test/core';
import { settle } from '../../../test/settle';
import { lastScanText } from './updates';
import { UpdatesView } from './UpdatesView';

afterEach(() => selectedServer.set(null));

const FOLDER = '/srv/paper';
const record = (filename: string, over: Record<string, unknown> = {}) => ({
  filename,
  project_id: null,
  project_name: null,
  installed_version: null,
  latest_version: null,
  update_available: false,
  match_confidence: 'exact',
  error: null,
  ...over,
});

function core(status: unknown, extra: Answer = () => null) {
  selectedServer.set(FOLDER);
  return installCore((cmd, args) => {
    if (cmd === 'get_update_digest_status') return status;
    if (cmd === 'get_server_info') return { platform: 'Paper', version: null };
    return extra(cmd, args);
  });
}

it('words the weekly summary', () => {
  expect(lastScanText(0, 1)).toMatch(/^Last automatic scan: .* - 1 update found\.$/);
  expect(lastScanText(0, 2)).toMatch(/ - 2 updates found\.$/);
  expect(lastScanText(0, 0)).toMatch(/ - everything was up to date\.$/);
});

it(
  'shows the weekly findings until a check, then updates one jar',
  async () => {
    const calls = core(
      {
        enabled: true,
        last_check_unix: 1_700_000_000,
        cached_updates: [{ filename: 'a.jar', project_name: 'Alpha', latest_version: '2.0' }],
      },
      (cmd, args) => {
        if (cmd === 'check_plugin_updates')
          return [
            record('a.jar', { project_id: 'A', project_name: 'Alpha', latest_version: '2.0', update_available: true }),
            record('b.jar', { project_id: 'B', latest_version: '1.1', update_available: true, match_confidence: 'fuzzy' }),
            record('c.jar', { match_confidence: 'none', error: 'Could not identify plugin.' }),
            record('d.jar', { project_id: 'D' }),
          ];
        if (cmd === 'update_plugin' && args.oldFilename === 'b.jar') throw 'File download error: the server answered 404 Not Found';
        return null;
      },
    );
    render(<UpdatesView />);
    await settle();
    // Under the page's h1, the tab's headings start at h2.
    expect(screen.getAllByRole('heading').map((h) => h.tagName)).toEqual(['H2']);
    expect((screen.getByRole('checkbox', { name: 'Scan for updates automatically once a week' }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByText(/^Last automatic scan: .* - 1 update found\.$/)).toBeTruthy();
    expect(screen.getByRole('region', { name: 'From the last automatic scan' }).textContent).toContain('a.jarAlpha→ 2.0');
    expect(screen.queryByRole('button', { name: 'Update' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    await settle();
    expect(calls.find((c) => c.cmd === 'check_plugin_updates')?.args).toEqual({ folder: FOLDER, gameVersion: '', loader: 'Paper' });
    expect(screen.queryByText(/Last automatic scan/)).toBeNull();
    expect(screen.getByText('2 updates available')).toBeTruthy();
    const rows = screen.getByRole('region', { name: 'Results' }).querySelectorAll('li');
    expect([...rows].map((r) => r.querySelector('.upd-file')?.textContent)).toEqual(['a.jar', 'b.jar', 'c.jar']);
    expect(rows[1].textContent).toContain('fuzzy match');
    expect(rows[2].textContent).toContain('Could not identify plugin.');

    const buttons = screen.getAllByRole('button', { name: 'Update' });
    fireEvent.click(buttons[0]);
    fireEvent.click(buttons[1]);
    await settle();
    expect(calls.filter((c) => c.cmd === 'update_plugin').map((c) => c.args)).toEqual([
      { folder: FOLDER, projectId: 'A', newVersionId: '2.0', oldFilename: 'a.jar' },
      { folder: FOLDER, projectId: 'B', newVersionId: '1.1', oldFilename: 'b.jar' },
    ]);
    expect(screen.getByText('1 update available')).toBeTruthy();
    expect(screen.getByText('File download error: the server answered 404 Not Found')).toBeTruthy();
    expect(screen.queryByText('a.jar')).toBeNull();
  },
  FLOW_MS,
);

it(
  'keeps the switch as it was when saving fails, and disables everything without a server',
  async () => {
    core({ enabled: false, last_check_unix: null, cached_updates: [] }, (cmd) => {
      if (cmd === 'set_update_digest_enabled') throw 'disk full';
      return null;
    });
    render(<UpdatesView />);
    await settle();
    expect(screen.getByText('Click "Check for Updates" to scan installed plugins and mods.')).toBeTruthy();
    const box = screen.getByRole('checkbox') as HTMLInputElement;
    fireEvent.click(box);
    await settle();
    expect(box.checked).toBe(false);
    expect(screen.getByText('disk full')).toBeTruthy();

    selectedServer.set(null);
    await settle();
    expect(box.disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Check for Updates' }) as HTMLButtonElement).disabled).toBe(true);
  },
  FLOW_MS,
);
