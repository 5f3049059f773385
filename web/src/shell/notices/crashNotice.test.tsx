import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, installCore, type Call } from '../../test/core';
import { crashNotices, raiseCrashNotice } from './crashNotice';
import { NoticeArea } from './NoticeArea';
import { notices, pushNotice } from './notices';
import { OtherServersWatch } from '../polling/otherServers';
import { trackStart } from '../polling/starts';
import type { ServerSummary } from '../state/serverSummaries';
import { markRequestedStop, selectedServer } from '../state/stores';
import { getViewState } from '../state/viewState';

const A = '/srv/alpha';
const B = '/srv/beta';

let here = '';
function Probe() {
  const loc = useLocation();
  here = loc.pathname + loc.search;
  return null;
}

const finding = (code: string, is_solution: boolean) => ({
  file: 'logs/latest.log',
  code,
  explanation: '',
  line: '',
  context: [],
  is_solution,
});

// Drawn in the notices' strip, as the frame draws it.
function show() {
  return render(
    <MemoryRouter initialEntries={['/players']}>
      <NoticeArea />
      <Probe />
    </MemoryRouter>,
  );
}

// The newest notice's report button and message.
const newest = () => screen.getAllByRole('alert').at(-1)!;
const reportButton = () => within(newest()).getAllByRole('button')[2];
const message = () => newest().querySelector('p')!.textContent;

beforeEach(() => {
  crashNotices.set([]);
  notices.set([]);
  selectedServer.set(null);
});

describe('crash notice', () => {
  it('shows the solution among the findings, or no code when there are none', async () => {
    const calls = installCore((cmd, args) => {
      if (cmd !== 'scan_server_logs') return null;
      return args.folder === A ? [finding('KETL-004', false), finding('KETL-017', true)] : [];
    });
    show();
    expect(screen.queryByRole('alert')).toBeNull();
    // The strip is up for the crash notice alone.
    act(() => raiseCrashNotice('boom', A));
    expect(screen.getByRole('region', { name: 'Notices' }).contains(screen.getByRole('alert'))).toBe(true);
    await screen.findByText('KETL-017');
    expect(screen.getByText('KETL-017').tagName).toBe('STRONG');
    expect(message()).toBe('alpha: An error occurred. Server has stopped. (KETL-017) support@kettleway.app');
    act(() => raiseCrashNotice('boom', B));
    await waitFor(() => expect(calls.filter((c) => c.cmd === 'scan_server_logs')).toHaveLength(2));
    expect(message()).toBe('beta: An error occurred. Server has stopped. support@kettleway.app');
    expect(
      within(newest())
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Analyze with AI', 'Open Log File', 'Send Report', 'Dismiss']);
  });

  it('keeps the report state for the same server, starts afresh for another, and drops a late code', async () => {
    const scans: { folder: string; answer: ReturnType<typeof deferred<unknown[]>> }[] = [];
    const calls = installCore((cmd, args) => {
      if (cmd === 'scan_server_logs') {
        const answer = deferred<unknown[]>();
        scans.push({ folder: args.folder as string, answer });
        return answer.promise;
      }
      return null;
    });
    show();
    act(() => raiseCrashNotice('first', A));
    fireEvent.click(reportButton());
    await waitFor(() => expect(reportButton().textContent).toBe('Report Sent'));
    expect(reportButton().getAttribute('aria-disabled')).toBe('true');
    expect(calls.find((c) => c.cmd === 'report_crash')?.args).toEqual({
      kind: 'server',
      summary: 'Server crashed',
      detail: 'first',
      code: null,
    });

    act(() => raiseCrashNotice('second', A));
    expect(reportButton().textContent).toBe('Report Sent');
    expect(scans).toHaveLength(1);

    act(() => raiseCrashNotice('third', B));
    expect(reportButton().textContent).toBe('Send Report');
    expect(scans.map((s) => s.folder)).toEqual([A, B]);
    await act(async () => scans[1].answer.resolve([finding('KETL-009', false)]));
    expect(crashNotices.get()).toMatchObject([
      { excerpt: 'second', folder: A, topCode: null },
      { excerpt: 'third', folder: B, topCode: 'KETL-009' },
    ]);
    // A code that comes after its notice was dismissed brings nothing back.
    fireEvent.click(screen.getByRole('button', { name: 'Show all' }));
    act(() => fireEvent.click(within(screen.getAllByRole('alert')[0]).getByRole('button', { name: 'Dismiss' })));
    await act(async () => scans[0].answer.resolve([finding('KETL-001', true)]));
    expect(crashNotices.get().map((n) => n.folder)).toEqual([B]);
  });

  it('sends the report with the code, and shows a failure under the notice', async () => {
    let calls: Call[] = [];
    let fail = true;
    calls = installCore((cmd) => {
      if (cmd === 'scan_server_logs') return [finding('KETL-017', true)];
      if (cmd === 'report_crash' && fail) throw 'Too many reports sent recently. Please try again later.';
      return null;
    });
    show();
    act(() => raiseCrashNotice('line 1\nline 2', A));
    await screen.findByText('KETL-017');
    fireEvent.click(reportButton());
    await screen.findByText('Too many reports sent recently. Please try again later.');
    expect(reportButton().textContent).toBe('Send Report');
    expect(reportButton()).toHaveProperty('disabled', false);
    fail = false;
    fireEvent.click(reportButton());
    await waitFor(() => expect(reportButton().textContent).toBe('Report Sent'));
    expect(screen.queryByText(/Too many reports/)).toBeNull();
    expect(calls.filter((c) => c.cmd === 'report_crash').map((c) => c.args)).toEqual([
      { kind: 'server', summary: 'KETL-017', detail: 'line 1\nline 2', code: 'KETL-017' },
      { kind: 'server', summary: 'KETL-017', detail: 'line 1\nline 2', code: 'KETL-017' },
    ]);
  });

  it.each([
    ['it is the selected one', A],
    ['another server is selected', B],
  ])('hands the excerpt to the log analyzer of the crashed server, when %s', async (_what, selected) => {
    selectedServer.set(selected);
    const calls = installCore(() => []);
    show();
    act(() => raiseCrashNotice('the excerpt', A));
    fireEvent.click(screen.getByRole('button', { name: 'Analyze with AI' }));
    await act(async () => {});
    expect(crashNotices.get()).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(selectedServer.get()).toBe(A);
    expect(calls.filter((c) => c.cmd === 'set_saved_server_folder').map((c) => c.args.folder)).toEqual(selected === A ? [] : [A]);
    expect(here).toBe('/server?tab=diagnostics');
    expect(getViewState('logAnalyzer.filePath')).toBe('(captured automatically from a crash)');
    expect(getViewState('logAnalyzer.contents')).toBe('the excerpt');
    expect(getViewState('logAnalyzer.result')).toBeNull();
  });

  it('stays, saying why, when the crashed server cannot be selected', async () => {
    selectedServer.set(B);
    installCore((cmd) => {
      if (cmd === 'set_saved_server_folder') throw 'Permission denied (os error 13)';
      return [];
    });
    show();
    act(() => raiseCrashNotice('the excerpt', A));
    fireEvent.click(screen.getByRole('button', { name: 'Analyze with AI' }));
    await screen.findByText("Couldn't select alpha: Permission denied (os error 13)");
    expect(crashNotices.get().map((n) => n.folder)).toEqual([A]);
    expect(selectedServer.get()).toBe(B);
    expect(here).toBe('/players');
  });

  it.each([
    ['opens the log file', [], ['/srv/alpha/logs/latest.log'], null],
    ['opens the folder when the file will not open', ['/srv/alpha/logs/latest.log'], ['/srv/alpha/logs/latest.log', '/srv/alpha/'], null],
    [
      'says why in the notice when neither opens',
      ['/srv/alpha/logs/latest.log', '/srv/alpha/'],
      ['/srv/alpha/logs/latest.log', '/srv/alpha/'],
      "Couldn't open the log file: No application knows how to open this file",
    ],
  ])('%s', async (_what, failing, opened, said) => {
    const calls = installCore((cmd, args) => {
      if (cmd === 'plugin:opener|open_path' && failing.includes(args.path as string)) throw 'No application knows how to open this file';
      return cmd === 'scan_server_logs' ? [] : null;
    });
    show();
    act(() => raiseCrashNotice('x', '/srv/alpha/'));
    fireEvent.click(screen.getByRole('button', { name: 'Open Log File' }));
    await waitFor(() => expect(calls.filter((c) => c.cmd === 'plugin:opener|open_path')).toHaveLength(opened.length));
    await act(async () => {});
    expect(calls.filter((c) => c.cmd === 'plugin:opener|open_path').map((c) => c.args.path)).toEqual(opened);
    await waitFor(() => expect(screen.getByRole('alert').querySelector('.crash-notice-error')?.textContent ?? null).toBe(said));
  });

  it('keeps one notice per crashed server: Dismiss and Analyze act on their own server only', async () => {
    selectedServer.set(B);
    const calls = installCore(() => []);
    show();
    act(() => raiseCrashNotice('alpha lines', A));
    act(() => raiseCrashNotice('beta lines', B));
    fireEvent.click(screen.getByRole('button', { name: 'Show all' }));
    const box = (name: string) => screen.getAllByRole('alert').find((n) => n.textContent!.startsWith(`${name}:`))!;
    expect(screen.getAllByRole('alert').map((n) => n.querySelector('strong')!.textContent)).toEqual(['alpha', 'beta']);
    fireEvent.click(within(box('beta')).getByRole('button', { name: 'Dismiss' }));
    expect(screen.getAllByRole('alert').map((n) => n.querySelector('strong')!.textContent)).toEqual(['alpha']);
    fireEvent.click(within(box('alpha')).getByRole('button', { name: 'Analyze with AI' }));
    await act(async () => {});
    expect(calls.filter((c) => c.cmd === 'set_saved_server_folder').map((c) => c.args.folder)).toEqual([A]);
    expect(getViewState('logAnalyzer.contents')).toBe('alpha lines');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('stays when another server starts again or another notice is dismissed', async () => {
    const C = '/srv/gamma';
    const running: Record<string, boolean> = { [B]: false, [C]: true };
    installCore((cmd, args) => {
      if (cmd === 'get_server_run_state') return { running: running[args.folder as string] ?? false, restarting: false };
      if (cmd === 'consume_remote_stop') return false;
      if (cmd === 'get_console_capture' || cmd === 'scan_server_logs') return [];
      return null;
    });
    show();
    act(() => raiseCrashNotice('boom', A));
    // Started from the title bar or a card.
    await act(async () => {
      await trackStart(B, Promise.resolve());
    });
    // Seen starting again by the watch of the servers the loop does not follow.
    const watch = new OtherServersWatch(() => null);
    await act(async () => {
      await watch.take([{ folder: C, running: true } as ServerSummary]);
      running[C] = false;
      markRequestedStop(C);
      await watch.take([{ folder: C, running: false } as ServerSummary]);
      running[C] = true;
      await watch.take([{ folder: C, running: true } as ServerSummary]);
    });
    // Another notice closed by its own button.
    act(() => void pushNotice('success', 'server.properties saved.', { sticky: true }));
    const toast = screen.getByText('server.properties saved.').closest('.notice')!;
    fireEvent.click(within(toast as HTMLElement).getByRole('button', { name: 'Dismiss' }));
    expect(notices.get()).toEqual([]);
    expect(crashNotices.get()).toMatchObject([{ folder: A, excerpt: 'boom' }]);
    expect(message()).toContain('An error occurred. Server has stopped.');
  });
});
