// "Analyze with AI" on a crash notice lands on the Server view's Diagnostics tab with that crash's
// excerpt in the log analyzer, wherever the user was: on each of the Server view's tabs (the address
// may still name Diagnostics after the user chose another tab), on Diagnostics itself, or elsewhere,
// and for the selected server as for another.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installCore, type Call } from '../test/core';
import { settle } from '../test/settle';
import { AppRoutes, preloadViews } from './AppRoutes';
import { NoticeArea } from '../shell/notices/NoticeArea';
import { crashNotices, raiseCrashNotice } from '../shell/notices/crashNotice';
import { notices } from '../shell/notices/notices';
import { savedServerRead, selectedServer } from '../shell/state/stores';
import { setViewState } from '../shell/state/viewState';

const A = '/srv/alpha';
const B = '/srv/beta';

await preloadViews();

let here = '';
function Probe() {
  const loc = useLocation();
  here = loc.pathname + loc.search;
  return null;
}

let calls: Call[] = [];
let analysisFails = false;
beforeEach(() => {
  analysisFails = false;
  savedServerRead.set(true);
  selectedServer.set(A);
  crashNotices.set([]);
  notices.set([]);
  for (const key of ['logAnalyzer.filePath', 'logAnalyzer.contents', 'logAnalyzer.result', 'logAnalyzer.error']) setViewState(key, null);
  calls = installCore((cmd) => {
    if (cmd === 'get_ai_provider') return 'anthropic';
    if (cmd === 'get_api_key') return 'sk-test';
    if (cmd === 'analyze_log') {
      if (analysisFails) throw 'Anthropic API error (500 Internal Server Error)';
      return 'Raise the memory.';
    }
    if (cmd.startsWith('list_') || ['scan_server_logs', 'get_known_servers', 'get_console_capture', 'get_metrics_history'].includes(cmd))
      return [];
    if (cmd === 'get_upnp_settings') return { enabled: false, protocol: 'TCP', description: '', port: null };
    if (cmd === 'get_server_info') return { platform: 'vanilla', version: '1.21', jar: 'server.jar' };
    return null;
  });
});
afterEach(() => selectedServer.set(null));

async function openAt(path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <NoticeArea />
      <main>
        <AppRoutes />
      </main>
      <Probe />
    </MemoryRouter>,
  );
  await settle();
}

// The tab chosen: one in the tab list, or the "More" button naming the one chosen from its menu.
const selectedTab = () => [
  ...screen
    .getAllByRole('tab')
    .filter((t) => t.getAttribute('aria-selected') === 'true')
    .map((t) => t.textContent),
  ...Array.from(document.querySelectorAll('.tab-more > button[aria-current="true"]')).map((b) => b.textContent),
];

async function chooseTab(name: string) {
  const tab = screen.queryByRole('tab', { name });
  if (tab) fireEvent.click(tab);
  else {
    fireEvent.click(document.querySelector('.tab-more > button')!);
    fireEvent.click(screen.getByRole('menuitem', { name }));
  }
  await settle();
}

/** Crashes `folder` with `excerpt`, presses its notice's "Analyze with AI", and answers what the analyzer then sends. */
async function analyzeCrash(folder: string, excerpt: string) {
  act(() => raiseCrashNotice(excerpt, folder));
  const notice = screen.getAllByRole('alert').find((n) => n.textContent?.startsWith(folder.split('/').pop()!))!;
  fireEvent.click(within(notice).getByRole('button', { name: 'Analyze with AI' }));
  await settle();
  expect(selectedServer.get()).toBe(folder);
  expect(here).toBe('/server?tab=diagnostics');
  expect(selectedTab()).toEqual(['Diagnostics']);
  expect(crashNotices.get()).toEqual([]);
  expect(screen.getByText('(captured automatically from a crash)')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Analyze' }));
  await screen.findByText('Raise the memory.');
  return calls.filter((c) => c.cmd === 'analyze_log').at(-1)?.args.excerpt;
}

describe('Analyze with AI', () => {
  it.each([
    ['Overview', '/server'],
    ['Overview', '/server?tab=diagnostics'],
    ['Console', '/server?tab=diagnostics'],
    ['Automations', '/server?tab=diagnostics'],
    ['Performance', '/server?tab=overview'],
  ])('from the %s tab, opened at %s, lands on the excerpt of the server that crashed', async (tab, path) => {
    await openAt(path);
    await chooseTab(tab);
    expect(await analyzeCrash(A, 'alpha fell over')).toBe('alpha fell over');
    // A second crash, of another server, lands on its own excerpt from where the first one left.
    expect(await analyzeCrash(B, 'beta fell over')).toBe('beta fell over');
    // And the first again, from Diagnostics with the other's excerpt in sight.
    expect(await analyzeCrash(A, 'alpha fell over again')).toBe('alpha fell over again');
  });

  it('on Diagnostics already, with a file chosen and analysed, replaces them with the crash', async () => {
    setViewState('logAnalyzer.filePath', '/home/me/old.log');
    setViewState('logAnalyzer.contents', 'old text');
    setViewState('logAnalyzer.result', 'Old advice.');
    await openAt('/server?tab=diagnostics');
    expect(screen.getByText('Old advice.')).toBeTruthy();
    expect(await analyzeCrash(A, 'the newest crash')).toBe('the newest crash');
    expect(screen.queryByText('Old advice.')).toBeNull();
  });

  it("on Diagnostics after a failed analysis, lands on the next crash without that analysis's error", async () => {
    analysisFails = true;
    await openAt('/server?tab=diagnostics');
    act(() => raiseCrashNotice('the first crash', A));
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Analyze with AI' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Analyze' }));
    const failure = 'Anthropic API error (500 Internal Server Error)';
    await screen.findByText(failure);

    analysisFails = false;
    act(() => raiseCrashNotice('the second crash', A));
    fireEvent.click(
      within(screen.getAllByRole('alert').find((n) => n.textContent?.startsWith('alpha'))!).getByRole('button', {
        name: 'Analyze with AI',
      }),
    );
    await settle();
    expect(screen.queryByText(failure)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Analyze' }));
    await screen.findByText('Raise the memory.');
    expect(calls.filter((c) => c.cmd === 'analyze_log').map((c) => c.args.excerpt)).toEqual(['the first crash', 'the second crash']);
  });

  it('from another view', async () => {
    await openAt('/players');
    expect(await analyzeCrash(B, 'beta, from Players')).toBe('beta, from Players');
  });
});
