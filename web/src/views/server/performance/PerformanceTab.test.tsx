import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { installServerSim, writes } from '../server.fixture';
import { resetSystemSpecs } from '../systemSpecs';
import { CHANGE_PAUSE_MS } from '../../../ui/useChangeDone';
import { PerformanceTab, TPS_UNAVAILABLE } from './PerformanceTab';

const FOLDER = '/srv/alpha';
const NOW = 1_800_000_000;

const flush = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};
const card = (name: RegExp) => within(screen.getByRole('region', { name }));
const pickRange = (name: RegExp, range: string) => fireEvent.click(card(name).getByRole('tab', { name: range }));

async function open() {
  render(<PerformanceTab />);
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW * 1000);
  resetSystemSpecs();
  selectedServer.set(FOLDER);
});
afterEach(() => {
  vi.useRealTimers();
  selectedServer.set(null);
  serverRunning.set(false);
});

const sample = (ago: number, tps: number | null = null) => ({ ts_unix: NOW - ago, cpu_percent: 5, memory_mb: 1000, tps });

it('asks for a server first when none is selected', async () => {
  const { calls } = installServerSim();
  selectedServer.set(null);
  await open();
  expect(screen.getByText('No server selected. Choose one on the Overview page first.')).toBeTruthy();
  expect(calls.filter((c) => 'folder' in c.args)).toEqual([]);
});

it('with the server stopped: live cards empty, stored ranges drawn, TPS asks for a start', async () => {
  installServerSim({ history: [sample(4000), sample(3000), sample(2000), sample(100)] });
  await open();
  expect(screen.getByText("Server isn't running. Start it from the Overview page to see live stats.")).toBeTruthy();
  expect(card(/^CPU History - Test CPU 9000$/).getByText('No data yet. Start the server to see CPU history.')).toBeTruthy();
  expect(card(/^Memory History - 32GB DDR5$/).getByText('No data yet. Start the server to see memory history.')).toBeTruthy();
  expect(card(/^TPS History/).getByText('No data yet. Start the server to see TPS history.')).toBeTruthy();
  pickRange(/^CPU History/, '1H');
  expect(card(/^CPU History/).getByRole('img')).toBeTruthy();
  expect(card(/^CPU History/).getByText('now')).toBeTruthy();
  pickRange(/^Memory History/, '6H');
  expect(card(/^Memory History/).getByRole('img')).toBeTruthy();
  // Only one sample in the last 300 s: nothing to draw.
  expect(card(/^CPU History/).queryByText('No history yet for this range.')).toBeNull();
});

it('while running: live charts from the third answer, TPS unavailable without any TPS, history every 60 s', async () => {
  const { sim, calls } = installServerSim({ history: [sample(50), sample(40)] });
  serverRunning.set(true);
  await open();
  expect(card(/^CPU History/).getByText('Collecting samples...')).toBeTruthy();
  expect(card(/^TPS History/).getByText(TPS_UNAVAILABLE)).toBeTruthy();
  await flush(4000);
  expect(card(/^CPU History/).getByRole('img')).toBeTruthy();
  expect(card(/^CPU History/).getByText('2s ago')).toBeTruthy();
  expect(card(/^Memory Allocation/).getByText('1.0 GB / 4.0 GB')).toBeTruthy();
  expect(card(/^Memory Allocation/).getByRole('meter').textContent).toBe('25%');

  sim.history = [sample(50, 19.8), sample(40, 20)];
  await flush(60_000);
  expect(card(/^TPS History/).getByRole('img')).toBeTruthy();
  sim.fail.get_metrics_history = 'Command get_metrics_history not found';
  await flush(60_000);
  expect(card(/^TPS History/).getByRole('img')).toBeTruthy();
  expect(calls.filter((c) => c.cmd === 'get_metrics_history')).toHaveLength(3);

  sim.history = [sample(400, 20), sample(50, null)];
  delete sim.fail.get_metrics_history;
  await flush(60_000);
  expect(card(/^TPS History/).getByText('Building history - check back in a few minutes.')).toBeTruthy();
});

describe('memory and presets', () => {
  it('saves every RAM change and offers a restart while running once the move is done; "Later" keeps the setting', async () => {
    const { sim, calls } = installServerSim({ totalMb: 0, fail: { get_total_system_memory_mb: 'no' } });
    serverRunning.set(true);
    await open();
    const slider = card(/^Memory Allocation/).getByRole('slider', { name: 'Max RAM' });
    expect(slider.getAttribute('max')).toBe('16384');
    expect(slider.getAttribute('min')).toBe('512');
    expect(slider.getAttribute('step')).toBe('256');
    fireEvent.change(slider, { target: { value: '6144' } });
    fireEvent.change(slider, { target: { value: '6400' } });
    await flush();
    expect(writes(calls)).toEqual([
      ['set_server_ram_mb', { folder: FOLDER, ramMb: 6144 }],
      ['set_server_ram_mb', { folder: FOLDER, ramMb: 6400 }],
    ]);
    expect(card(/^Memory Allocation/).getByText(/6400 MB/).textContent).toBe('6400 MB · saved');
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.blur(slider);
    await flush();
    const dialog = within(screen.getByRole('dialog'));
    // The change is saved already, as the slider says: the restart is what makes it count.
    expect(dialog.getByText('This change will only take effect once the server has restarted. Restart now?')).toBeTruthy();
    fireEvent.click(dialog.getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sim.ramMb).toBe(6400);
  });

  it('stores the last RAM step whatever order the core answers in: each save is sent once the one before is answered', async () => {
    const { sim, calls } = installServerSim();
    // The core's blocking pool may take saves sent together in any order: here each save is taken
    // only when the test lets it, the latest first.
    const handler = window.webkit!.messageHandlers!.kettleway!;
    const post = handler.postMessage.bind(handler);
    const held: (() => void)[] = [];
    handler.postMessage = (message) =>
      message.cmd === 'set_server_ram_mb' ? new Promise((answered) => held.push(() => answered(post(message)))) : post(message);
    serverRunning.set(true);
    await open();
    const slider = card(/^Memory Allocation/).getByRole('slider', { name: 'Max RAM' });
    fireEvent.change(slider, { target: { value: '6144' } });
    fireEvent.change(slider, { target: { value: '6400' } });
    await flush();
    for (let saves = 0; held.length > 0 && saves < 10; saves++) {
      held.pop()!();
      await flush();
    }
    expect(writes(calls)).toEqual([
      ['set_server_ram_mb', { folder: FOLDER, ramMb: 6144 }],
      ['set_server_ram_mb', { folder: FOLDER, ramMb: 6400 }],
    ]);
    expect(sim.ramMb).toBe(6400);
    expect(card(/^Memory Allocation/).getByText(/6400 MB/).textContent).toBe('6400 MB / 32768 MB total · saved');
  });

  // How a move of the slider ends, step by step: a key, the pointer, a pause, the focus leaving.
  type Step = 'key down' | 'key up' | 'step' | 'pointer down' | 'pointer up' | 'pause' | 'short pause' | 'leave';
  it.each<[string, Step[], number]>([
    [
      'a key held: nothing until it is let go and a pause follows',
      ['key down', 'step', 'step', 'step', 'pause', 'key up', 'short pause'],
      0,
    ],
    ['a key let go and a pause', ['key down', 'step', 'key up', 'pause'], 1],
    [
      'presses in a row, each within the pause of the one before',
      ['key down', 'step', 'key up', 'short pause', 'key down', 'step', 'key up', 'short pause', 'key down', 'step', 'key up', 'pause'],
      1,
    ],
    ['a key let go, then the slider left at once', ['key down', 'step', 'key up', 'leave'], 1],
    [
      'a drag: nothing while the pointer holds it, wherever it goes',
      ['pointer down', 'step', 'step', 'pause', 'leave', 'step', 'pause'],
      0,
    ],
    ['a drag let go', ['pointer down', 'step', 'step', 'pointer up'], 1],
    ['a pointer let go with no change, and a key with none', ['pointer down', 'pointer up', 'key down', 'key up', 'pause', 'leave'], 0],
  ])('%s', async (_, steps, prompts) => {
    installServerSim();
    serverRunning.set(true);
    await open();
    const slider = card(/^Memory Allocation/).getByRole('slider', { name: 'Max RAM' }) as HTMLInputElement;
    let opened = 0;
    const watch = new MutationObserver(() => {
      if (screen.queryByRole('dialog')) {
        opened++;
        fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Later' }));
      }
    });
    watch.observe(document.body, { childList: true, subtree: true });
    for (const step of steps) {
      if (step === 'key down') fireEvent.keyDown(slider, { key: 'ArrowRight' });
      if (step === 'key up') fireEvent.keyUp(slider, { key: 'ArrowRight' });
      if (step === 'step') fireEvent.change(slider, { target: { value: String(Number(slider.value) + 256) } });
      if (step === 'pointer down') fireEvent.pointerDown(slider);
      if (step === 'pointer up') fireEvent.pointerUp(window);
      if (step === 'leave') fireEvent.blur(slider);
      await flush(step === 'pause' ? CHANGE_PAUSE_MS : step === 'short pause' ? CHANGE_PAUSE_MS / 2 : 0);
    }
    await flush();
    watch.disconnect();
    expect(opened).toBe(prompts);
  });

  it('shows no "saved" after a failed RAM save and no prompt while stopped', async () => {
    installServerSim({ fail: { set_server_ram_mb: 'disk full' } });
    await open();
    fireEvent.change(card(/^Memory Allocation/).getByRole('slider', { name: 'Max RAM' }), { target: { value: '2048' } });
    await flush();
    expect(card(/^Memory Allocation/).getByText('2048 MB / 32768 MB total')).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['paper-1.21', true, null],
    ['Fabric', false, 'Fabric'],
    [null, false, 'this platform'],
  ])('platform %j: Vorel preset enabled %j', async (platform, enabled, named) => {
    // No platform: the server info could not be read.
    installServerSim(platform === null ? { fail: { get_server_info: 'No such file' } } : { info: { platform, version: null } });
    await open();
    const presets = card(/^Performance Presets/);
    const vorel = presets.getByRole('button', { name: "Vorel's Flags (G1GC)" }) as HTMLButtonElement;
    expect(vorel.disabled).toBe(!enabled);
    const note = presets.queryByText(/not available for/);
    expect(note?.textContent ?? null).toBe(
      named && `Vorel's flags are Paper-specific (G1GC tuning validated against Paper's tick scheduling), not available for ${named}.`,
    );
  });

  it('marks the chosen preset at once and says "Saved." after the save', async () => {
    const { sim } = installServerSim();
    await open();
    const presets = card(/^Performance Presets/);
    fireEvent.click(presets.getByRole('button', { name: "Vorel's Flags (G1GC)" }));
    expect(presets.getByRole('button', { name: "Vorel's Flags (G1GC)" }).getAttribute('aria-pressed')).toBe('true');
    await flush();
    expect(sim.preset).toBe('vorel');
    expect(presets.getByText('Saved.')).toBeTruthy();
  });
});

it('world tuning shows the rows the file has and saves every entry', async () => {
  const { sim } = installServerSim({
    properties: [
      { key: 'motd', value: 'hi' },
      { key: 'view-distance', value: '' },
      { key: 'max-tick-time', value: '60000' },
    ],
  });
  serverRunning.set(true);
  await open();
  const tuning = card(/^World Tuning/);
  expect(tuning.queryByRole('slider', { name: 'Simulation Distance' })).toBeNull();
  expect(tuning.getByText('View Distance:').textContent).toBe('View Distance: 3');
  fireEvent.change(tuning.getByRole('slider', { name: 'View Distance' }), { target: { value: '12' } });
  fireEvent.click(tuning.getByRole('button', { name: 'Save' }));
  expect(tuning.getByRole('button', { name: 'Saving...' }).getAttribute('aria-disabled')).toBe('true');
  await flush();
  expect(sim.properties).toEqual([
    { key: 'motd', value: 'hi' },
    { key: 'view-distance', value: '12' },
    { key: 'max-tick-time', value: '60000' },
  ]);
  expect(tuning.getByText('Saved.')).toBeTruthy();
  expect(screen.getByRole('dialog')).toBeTruthy();

  // A failing restart leaves the prompt open; a failing save shows its text.
  sim.fail.restart_server = 'Server is not running';
  fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Restart now' }));
  await flush();
  expect(screen.getByRole('dialog')).toBeTruthy();
  fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Later' }));
  sim.fail.set_server_properties = 'Command set_server_properties not found';
  fireEvent.click(tuning.getByRole('button', { name: 'Save' }));
  await flush();
  expect(tuning.getByText('Command set_server_properties not found')).toBeTruthy();
});

describe('container mode', () => {
  it.each([
    ['NeoForge', false, 'Not supported yet for Forge/NeoForge servers - only Vanilla, Paper, Spigot, and Fabric.', true],
    ['Paper', true, 'Stop the server to change this.', true],
    ['Paper', false, 'Takes effect the next time the server starts. Uses your existing Docker Desktop installation.', false],
  ])('%s, running %j: %s', async (platform, running, note, disabled) => {
    installServerSim({ info: { platform, version: '1.21' } });
    serverRunning.set(running);
    await open();
    const docker = card(/^Container Mode/);
    expect(docker.getByText(note)).toBeTruthy();
    expect(docker.getByRole('checkbox')).toHaveProperty('disabled', disabled);
  });

  it('follows the saved state, shows a failure, and is absent without Docker', async () => {
    const { sim } = installServerSim();
    await open();
    const box = card(/^Container Mode/).getByRole('checkbox') as HTMLInputElement;
    fireEvent.click(box);
    await flush();
    expect(sim.docker).toBe(true);
    expect(box.checked).toBe(true);
    sim.fail.set_docker_enabled = 'docker: permission denied';
    fireEvent.click(box);
    await flush();
    expect(box.checked).toBe(true);
    expect(card(/^Container Mode/).getByText('docker: permission denied')).toBeTruthy();
  });

  it('is not offered when Docker is missing', async () => {
    installServerSim({ fail: { is_docker_available: 'Command is_docker_available not found' } });
    await open();
    expect(screen.queryByRole('region', { name: /^Container Mode/ })).toBeNull();
  });
});
