import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addActivity, clearActivity } from '../../shell/polling/activityFeed';
import { activeGame, selectedServer, serverBooting, takeRequestedStop } from '../../shell/state/stores';
import { globalPerformance, maskAddress } from './liveFigures';
import { installRegistry } from './registry.fixture';
import { renderAt, settle } from '../../app/render.fixture';
import { allServers, type ServerSummary } from './serverList';
import { serverErrors } from '../../shell/state/serverErrors';
import { portEditorWanted } from '../../shell/state/portEditor';
import { announcement } from '../../ui/announce';

beforeEach(() => activeGame.set('minecraft'));
afterEach(() => {
  vi.useRealTimers();
  activeGame.set(null);
  selectedServer.set(null);
  serverBooting.set(false);
  allServers.set([]);
  serverErrors.set(new Map());
  clearActivity('/srv/A');
  takeRequestedStop('/srv/A');
});

const card = (name: string) => within(screen.getByRole('article', { name }));
/** A card's failure line (said through the live region, not a live region of its own). */
const failure = (name: string) => screen.getByRole('article', { name }).querySelector<HTMLElement>('.server-failure');
const tile = (scope: ReturnType<typeof within>, label: string) => scope.getByLabelText(label);

describe('pure figures', () => {
  const s = (running: boolean, cpuPercent: number, memoryMb: number, ramLimitMb: number) =>
    ({ running, cpuPercent, memoryMb, ramLimitMb }) as ServerSummary;
  it.each([
    ['no server runs', [s(false, 50, 100, 1024)], { running: 0, cpuPercent: 0, memoryMb: 0, ramLimitMb: 0 }],
    [
      'average rounds half up',
      [s(true, 10, 500, 2048), s(true, 31, 700, 4096), s(false, 99, 1, 1)],
      { running: 2, cpuPercent: 21, memoryMb: 1200, ramLimitMb: 6144 },
    ],
  ])('global performance: %s', (_n, list, expected) => {
    expect(globalPerformance(list)).toEqual(expected);
  });

  it.each([
    ['203.0.113.7:25565', '***.*.***.*:25565'],
    ['play.example.test:25565', '****.*******.****:25565'],
    ['10.0.0.1', '**.*.*.*'],
  ])('masks %s', (address, masked) => expect(maskAddress(address)).toBe(masked));
});

it('shows the live figures of each card and the global tiles, dimmed while stopped', async () => {
  installRegistry(['/srv/A', '/srv/B'], {
    running: { '/srv/A': true },
    stats: { '/srv/A': { cpu_percent: 37.4, memory_mb: 1500 } },
    ping: { '/srv/A': { online: true, players: 2, max_players: 20 } },
    ram: { '/srv/A': 4096, '/srv/B': 1024 },
    domain: { '/srv/A': 'play.example.test' },
    publicIp: '203.0.113.7',
  });
  renderAt('/all-servers');
  await settle();
  const a = card('A');
  expect(a.getByText('RUNNING')).toBeTruthy();
  expect(tile(a, 'CPU').textContent).toBe('CPU37%');
  expect(tile(a, 'RAM').textContent).toBe('RAM1500/4096 MB');
  expect(a.getByText('Players: 2/20')).toBeTruthy();
  expect(a.getByRole('button', { name: 'Stop' })).toBeTruthy();
  const b = card('B');
  expect(b.getByText('OFFLINE')).toBeTruthy();
  expect(b.getByText('Players: -')).toBeTruthy();
  expect(tile(b, 'CPU').className).toContain('dimmed');

  const global = within(screen.getByRole('region', { name: 'Global Performance' }));
  expect(tile(global, 'CPU').textContent).toContain('37%');
  expect(tile(global, 'RAM').textContent).toContain('1500/4096 MB');
  expect(tile(global, 'CPU').className).not.toContain('dimmed');

  // The IP is masked until the eye reveals it; the domain is shown as it is.
  const ip = a.getByRole('button', { name: 'IP' });
  expect(ip.textContent).toContain('***.*.***.*:25565');
  expect(ip.title).toBe('Click the eye to reveal');
  fireEvent.click(a.getByRole('button', { name: 'Show IP' }));
  expect(ip.textContent).toContain('203.0.113.7:25565');
  expect(a.getByRole('button', { name: 'Hide IP' })).toBeTruthy();
  expect(a.getByRole('button', { name: 'Domain' }).textContent).toContain('play.example.test:25565');
});

it('shows the shell flags on the selected server and marks a server with an error in the feed', async () => {
  installRegistry(['/srv/A', '/srv/B']);
  selectedServer.set('/srv/A');
  serverBooting.set(true);
  addActivity('/srv/A', 'A', 'crash', 'Server stopped unexpectedly (possible crash)');
  renderAt('/all-servers');
  await settle();
  expect(card('A').getByText('BOOTING UP')).toBeTruthy();
  expect(card('A').getByLabelText('An error or crash was logged for this server')).toBeTruthy();
  expect(card('B').getByText('OFFLINE')).toBeTruthy();
  expect(card('B').queryByLabelText('An error or crash was logged for this server')).toBeNull();
});

it("takes the crash mark off a server's card once it runs again", async () => {
  vi.useFakeTimers();
  const { reg } = installRegistry(['/srv/A']);
  addActivity('/srv/A', 'A', 'crash', 'Server stopped unexpectedly (possible crash)');
  renderAt('/all-servers');
  await settle();
  const mark = () => card('A').queryByLabelText('An error or crash was logged for this server');
  expect(mark()).not.toBeNull();
  reg.running['/srv/A'] = true;
  await act(async () => vi.advanceTimersByTime(3000));
  await settle();
  expect(card('A').getByText('RUNNING')).toBeTruthy();
  expect(mark()).toBeNull();
});

it('global tiles read 0% and 0/0 MB, dimmed, while nothing runs', async () => {
  installRegistry(['/srv/A']);
  renderAt('/all-servers');
  await settle();
  const global = within(screen.getByRole('region', { name: 'Global Performance' }));
  expect(tile(global, 'CPU').textContent).toContain('0%');
  expect(tile(global, 'RAM').textContent).toContain('0/0 MB');
  expect(tile(global, 'RAM').className).toContain('dimmed');
});

describe('card Start/Stop', () => {
  it('keeps "Starting..." until a refresh shows the server running', async () => {
    vi.useFakeTimers();
    const { reg, calls } = installRegistry(['/srv/A']);
    renderAt('/all-servers');
    await settle();
    const start = card('A').getByRole('button', { name: 'Start' });
    act(() => start.focus());
    fireEvent.click(start);
    // The same button, heard busy through its state (no second focus event), the focus kept on it.
    const starting = card('A').getByRole('button', { name: 'Starting...' });
    expect([
      starting === start,
      starting.getAttribute('aria-disabled'),
      starting.getAttribute('aria-busy'),
      document.activeElement === starting,
    ]).toEqual([true, 'true', 'true', true]);
    await settle();
    expect(calls.filter((c) => c.cmd === 'start_server').map((c) => c.args.folder)).toEqual(['/srv/A']);
    expect(reg.running['/srv/A']).toBe(true);
    expect(serverBooting.get()).toBe(false);
    await act(async () => vi.advanceTimersByTime(3000));
    await settle();
    expect(card('A').getByRole('button', { name: 'Stop' })).toHaveProperty('disabled', false);
    // A server not selected: its card says the outcome (the selected one's is the polling loop's).
    expect(announcement.get()).toBe('A is running.');
  });

  it('returns to "Start" and says why on the card when the start fails, until the card is used again', async () => {
    const { reg } = installRegistry(['/srv/A', '/srv/B'], { fail: { start_server: 'Failed to start server: no jar' } });
    renderAt('/all-servers');
    await settle();
    fireEvent.click(card('A').getByRole('button', { name: 'Start' }));
    await settle();
    expect(card('A').getByRole('button', { name: 'Start' })).toHaveProperty('disabled', false);
    expect(failure('A')!.textContent).toBe('Failed to start server: no jar');
    expect(failure('B')).toBeNull();
    // The failure is the server's: the title bar shows it too once that server is selected.
    expect([...serverErrors.get()]).toEqual([['/srv/A', 'Failed to start server: no jar']]);
    delete reg.fail.start_server;
    fireEvent.click(card('A').getByRole('button', { name: 'Start' }));
    expect(failure('A')).toBeNull();
    await settle();
  });

  it.each([
    ["Port 25565 is already in use by another server you're running in Kettleway (B). Stop that server first.", true],
    ["A's RCON port 25575 (its game port + 10) is the game port of B (/srv/B). Change one of their ports.", true],
    ['Failed to start server: no jar', false],
  ])('a start refused with %j offers the port editor on the card: %s', async (text, offered) => {
    installRegistry(['/srv/A', '/srv/B'], { fail: { start_server: text } });
    const { where } = renderAt('/all-servers');
    await settle();
    fireEvent.click(card('A').getByRole('button', { name: 'Start' }));
    await settle();
    const offer = within(failure('A')!).queryByRole('button', { name: 'Change port' });
    expect(offer !== null).toBe(offered);
    if (!offer) return;
    fireEvent.click(offer);
    await settle();
    expect(selectedServer.get()).toBe('/srv/A');
    expect(where()).toBe('/server');
    // The Overview's Status card takes the request: its port editor opens, holding the port.
    const editor = (await screen.findByRole('textbox', { name: 'Port' }, { timeout: 5000 })) as HTMLInputElement;
    expect(editor.value).toBe('25565');
    // The request holds while the editor is open, and ends with it.
    fireEvent.keyDown(editor, { key: 'Escape' });
    expect(portEditorWanted.get()).toBeNull();
  });

  it('says why on the card when a stop fails', async () => {
    installRegistry(['/srv/A'], { running: { '/srv/A': true }, fail: { stop_server: 'Server is not running' } });
    renderAt('/all-servers');
    await settle();
    fireEvent.click(card('A').getByRole('button', { name: 'Stop' }));
    await settle();
    expect(card('A').getByRole('button', { name: 'Stop' })).toHaveProperty('disabled', false);
    expect(failure('A')!.textContent).toBe('Server is not running');
    expect(takeRequestedStop('/srv/A')).toBe(false);
  });

  it('marks the stop as asked for and keeps "Stopping..." until the list shows it stopped', async () => {
    vi.useFakeTimers();
    const { reg } = installRegistry(['/srv/A'], { running: { '/srv/A': true } });
    renderAt('/all-servers');
    await settle();
    fireEvent.click(card('A').getByRole('button', { name: 'Stop' }));
    await settle();
    // The stop was answered, but the server goes on running for a while.
    reg.running['/srv/A'] = true;
    await act(async () => vi.advanceTimersByTime(3000));
    await settle();
    expect(card('A').getByRole('button', { name: 'Stopping...' }).getAttribute('aria-disabled')).toBe('true');
    expect(takeRequestedStop('/srv/A')).toBe(true);
    reg.running['/srv/A'] = false;
    await act(async () => vi.advanceTimersByTime(3000));
    await settle();
    expect(card('A').getByRole('button', { name: 'Start' })).toHaveProperty('disabled', false);
    expect(announcement.get()).toBe('A stopped.');
  });

  it('starts the selected server as the title bar does, with its booting flag, so that it is announced ready', async () => {
    installRegistry(['/srv/A']);
    selectedServer.set('/srv/A');
    renderAt('/all-servers');
    await settle();
    fireEvent.click(card('A').getByRole('button', { name: 'Start' }));
    expect(serverBooting.get()).toBe(true);
    await settle();
  });
});
