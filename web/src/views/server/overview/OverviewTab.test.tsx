import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { playerRoster } from '../../../shell/polling/roster';
import { portEditorWanted } from '../../../shell/state/portEditor';
import { activeGame, selectedServer, serverBooting, serverRunning } from '../../../shell/state/stores';
import { serverErrors } from '../../../shell/state/serverErrors';
import { installServerSim, writes } from '../server.fixture';
import { resetSystemSpecs } from '../systemSpecs';
import { BOOT_HINT, OverviewTab, resetOverviewMemory } from './OverviewTab';
import { PORT_CONFIRMATION_MS } from './usePortMessage';
import { announcement } from '../../../ui/announce';

const FOLDER = '/srv/alpha';
let here = '';
function Probe() {
  here = useLocation().pathname;
  return null;
}

function show() {
  return render(
    <MemoryRouter initialEntries={['/server']}>
      <OverviewTab />
      <Probe />
    </MemoryRouter>,
  );
}

const flush = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

const status = () => within(screen.getByRole('region', { name: 'Status' }));
const card = (name: RegExp) => within(screen.getByRole('region', { name }));

beforeEach(() => {
  vi.useFakeTimers();
  resetOverviewMemory();
  resetSystemSpecs();
  activeGame.set('minecraft');
});
afterEach(() => {
  vi.useRealTimers();
  selectedServer.set(null);
  serverRunning.set(false);
  serverBooting.set(false);
  playerRoster.set(new Map());
  activeGame.set(null);
});

it('asks for a server when none is selected', async () => {
  installServerSim();
  show();
  expect(screen.getByText('No Minecraft server selected.')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Choose or create a server' }));
  expect(here).toBe('/all-servers');
});

it('shows skeletons for at least 1200 ms for a new server, and none when it comes back', async () => {
  installServerSim();
  selectedServer.set(FOLDER);
  const view = show();
  await flush(1100);
  expect(screen.getAllByLabelText('Loading').length).toBeGreaterThanOrEqual(4);
  await flush(200);
  expect(screen.queryByLabelText('Loading')).toBeNull();
  expect(status().getByText('alpha')).toBeTruthy();
  expect(status().getByText('Paper 1.21.4')).toBeTruthy();
  expect(status().getByText('STOPPED')).toBeTruthy();
  expect(status().getByText('25565')).toBeTruthy();
  expect(status().getByTestId('uptime').textContent).toBe('-');
  expect(card(/^CPU/).getByText('Start the server to see CPU history.')).toBeTruthy();
  expect(card(/^Players/).getByText("Server isn't running.")).toBeTruthy();
  // The specs name the charts.
  expect(screen.getByRole('region', { name: 'CPU - Test CPU 9000' })).toBeTruthy();
  expect(screen.getByRole('region', { name: 'Memory - 32GB DDR5' })).toBeTruthy();
  view.unmount();
  show();
  expect(screen.queryByLabelText('Loading')).toBeNull();
});

it('counts uptime from when it sees the server run when the core cannot tell its start, drops the first statistics and charts from the third', async () => {
  installServerSim({
    stats: [
      { cpu_percent: 99, memory_mb: 9999 },
      { cpu_percent: 12.34, memory_mb: 1536 },
      { cpu_percent: 20, memory_mb: 2048 },
    ],
  });
  selectedServer.set(FOLDER);
  show();
  await flush(1200);
  act(() => serverRunning.set(true));
  await flush();
  expect(status().getByText('RUNNING')).toBeTruthy();
  expect(status().getByTestId('uptime').textContent).toBe('0s');
  const cpu = card(/^CPU/);
  expect(cpu.getByText('-')).toBeTruthy();
  expect(cpu.getByText('Collecting samples…')).toBeTruthy();
  await flush(2000);
  expect(cpu.getByText('12.3%')).toBeTruthy();
  expect(card(/^Memory/).getByText('1.5 / 4.0 GB')).toBeTruthy();
  expect(cpu.queryByRole('img')).toBeNull();
  await flush(2000);
  expect(cpu.getByRole('img', { name: 'CPU history' })).toBeTruthy();
  expect(status().getByTestId('uptime').textContent).toBe('4s');
  await flush(61 * 60_000);
  expect(status().getByTestId('uptime').textContent).toBe('1h 1m');
  act(() => serverRunning.set(false));
  await flush();
  expect(status().getByTestId('uptime').textContent).toBe('-');
  expect(cpu.getByText('Start the server to see CPU history.')).toBeTruthy();
});

it("counts uptime from the server's own start, also right after switching to a server that has run for long", async () => {
  const { sim } = installServerSim();
  sim.startedAt = { [FOLDER]: Date.now() - 115_000, '/srv/beta': Date.now() - 3 * 3_600_000 - 60_000 };
  selectedServer.set(FOLDER);
  serverRunning.set(true);
  show();
  await flush(1200);
  expect(status().getByTestId('uptime').textContent).toBe('1m');
  act(() => selectedServer.set('/srv/beta'));
  await flush(1200);
  expect(status().getByTestId('uptime').textContent).toBe('3h 1m');
  // A restart between two looks: the next tick shows the new start.
  sim.startedAt['/srv/beta'] = Date.now() - 30_000;
  await flush(2000);
  expect(status().getByTestId('uptime').textContent).toMatch(/^3[01]s$/);
  act(() => serverRunning.set(false));
  await flush();
  expect(status().getByTestId('uptime').textContent).toBe('-');
});

it('lists the players online and notes slow boots and missing port forwarding', async () => {
  installServerSim();
  selectedServer.set(FOLDER);
  show();
  await flush(1200);
  act(() => {
    serverRunning.set(true);
    playerRoster.set(
      new Map([
        ['Alex', 1],
        ['Steve', 2],
      ]),
    );
  });
  await flush();
  expect(card(/^Players/).getByText('Alex')).toBeTruthy();
  expect(card(/^Players/).getByText('2')).toBeTruthy();
  expect(screen.getByRole('link', { name: 'set up Port Forwarding' })).toBeTruthy();
  act(() => serverBooting.set(true));
  await flush(30_000);
  expect(screen.queryByText(BOOT_HINT)).toBeNull();
  await flush(2000);
  expect(screen.getByText(BOOT_HINT)).toBeTruthy();
  expect(status().getByText('BOOTING UP')).toBeTruthy();
});

describe('port change', () => {
  async function editPort(value: string) {
    fireEvent.click(status().getByRole('button', { name: 'Change port' }));
    const input = status().getByRole('textbox', { name: 'Port' });
    fireEvent.change(input, { target: { value } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await flush();
    return input;
  }

  it("opens when the start error's offer asks for this server, and only for it", async () => {
    installServerSim();
    selectedServer.set(FOLDER);
    portEditorWanted.set('/srv/other');
    show();
    await flush(1200);
    expect(status().queryByRole('textbox', { name: 'Port' })).toBeNull();
    act(() => portEditorWanted.set(FOLDER));
    expect((status().getByRole('textbox', { name: 'Port' }) as HTMLInputElement).value).toBe('25565');
  });

  it("keeps the offer's editor open when the card is drawn again, its port read late, until it closes", async () => {
    installServerSim();
    selectedServer.set(FOLDER);
    const view = show();
    await flush(1200);
    act(() => portEditorWanted.set(FOLDER));
    expect(status().getByRole('textbox', { name: 'Port' })).toBeTruthy();
    // Drawn again, as a rebuilt view is: the same server shows its cards at once, its port once read.
    view.unmount();
    show();
    expect(status().queryByRole('textbox', { name: 'Port' })).toBeNull();
    await flush();
    const editor = status().getByRole('textbox', { name: 'Port' }) as HTMLInputElement;
    expect(editor.value).toBe('25565');
    fireEvent.keyDown(editor, { key: 'Escape' });
    expect(status().queryByRole('textbox', { name: 'Port' })).toBeNull();
    expect(portEditorWanted.get()).toBeNull();
  });

  it.each(['0', '65536', ''])('refuses %j and keeps the editor open', async (value) => {
    const { calls } = installServerSim();
    selectedServer.set(FOLDER);
    show();
    await flush(1200);
    await editPort(value);
    expect(status().getByText('Enter a valid port number (1-65535).')).toBeTruthy();
    expect(status().getByRole('textbox', { name: 'Port' })).toBeTruthy();
    expect(writes(calls)).toEqual([]);
  });

  it("takes away the failure that the server's old port was in use or met another's, and no other", async () => {
    installServerSim();
    selectedServer.set(FOLDER);
    show();
    await flush(1200);
    const inUse = "Port 25565 is already in use by another process, so the server can't start.";
    serverErrors.set(
      new Map([
        [FOLDER, inUse],
        ['/srv/beta', inUse.replace('25565', '25570')],
      ]),
    );
    await editPort('25566');
    expect(status().getByText(/^Port updated\./)).toBeTruthy();
    expect([...serverErrors.get()]).toEqual([['/srv/beta', inUse.replace('25565', '25570')]]);

    // Nor does a failure saying that its ports met another running server's.
    serverErrors.set(
      new Map([[FOLDER, "alpha's RCON port 25576 (its game port + 10) is the game port of beta (/srv/beta). Change one of their ports."]]),
    );
    await editPort('25570');
    expect([...serverErrors.get()]).toEqual([]);

    serverErrors.set(new Map([[FOLDER, 'Java 21 is required']]));
    await editPort('25567');
    expect(serverErrors.get().get(FOLDER)).toBe('Java 21 is required');
    serverErrors.set(new Map());
  });

  it('closed by Enter or Escape gives the focus to Change port, and its answer, not text, is said', async () => {
    installServerSim();
    selectedServer.set(FOLDER);
    show();
    await flush(1200);
    for (const key of ['Enter', 'Escape']) {
      announcement.set('');
      act(() => status().getByRole('button', { name: 'Change port' }).focus());
      fireEvent.click(status().getByRole('button', { name: 'Change port' }));
      const input = status().getByRole('textbox', { name: 'Port' });
      expect(document.activeElement).toBe(input);
      fireEvent.change(input, { target: { value: '25566' } });
      fireEvent.keyDown(input, { key });
      await flush();
      expect(status().queryByRole('textbox', { name: 'Port' })).toBeNull();
      expect(document.activeElement).toBe(status().getByRole('button', { name: 'Change port' }));
      expect(announcement.get()).toBe(key === 'Enter' ? 'Port updated.' : '');
    }
  });

  it('keeps only digits and closes without a request for the same port', async () => {
    const { calls } = installServerSim();
    selectedServer.set(FOLDER);
    show();
    await flush(1200);
    fireEvent.click(status().getByRole('button', { name: 'Change port' }));
    const input = status().getByRole('textbox', { name: 'Port' }) as HTMLInputElement;
    fireEvent.change(input, { target: { value: '25a56-5' } });
    expect(input.value).toBe('25565');
    fireEvent.keyDown(input, { key: 'Enter' });
    await flush();
    expect(status().queryByRole('textbox', { name: 'Port' })).toBeNull();
    expect(writes(calls)).toEqual([]);
  });

  it('moves port forwarding and the firewall rule, and tells about the domain and the restart', async () => {
    const { sim, calls } = installServerSim({
      upnp: { port: 25565, protocol: 'TCP', description: 'Kettleway', enabled: true },
      domain: 'play.example.test',
    });
    selectedServer.set(FOLDER);
    serverRunning.set(true);
    show();
    await flush(1200);
    await editPort('25570');
    expect(writes(calls).filter(([c]) => c !== 'get_server_stats')).toEqual([
      ['set_server_properties', { folder: FOLDER, entries: [{ key: 'server-port', value: '25570' }] }],
      ['remove_upnp_port_mapping', { port: 25565, protocol: 'TCP' }],
      ['add_upnp_port_mapping', { port: 25570, protocol: 'TCP', description: 'Kettleway' }],
      ['set_upnp_settings', { folder: FOLDER, port: 25570, protocol: 'TCP', description: 'Kettleway', enabled: true }],
      ['remove_firewall_rule', { port: 25565, protocol: 'TCP' }],
      ['add_firewall_rule', { port: 25570, protocol: 'TCP' }],
    ]);
    expect(sim.upnp.port).toBe(25570);
    expect(status().getByText('25570')).toBeTruthy();
    expect(
      status().getByText(
        "Port updated. Port forwarding moved to 25570. Firewall rule updated. play.example.test can't be updated to point at the new port automatically - please modify this in your domain provider (add/update an SRV record for port 25570), or share the address as play.example.test:25570 in the meantime. Restart the server for the new port to take effect.",
      ),
    ).toBeTruthy();
    // What it asks stays until the server has stopped.
    await flush(PORT_CONFIRMATION_MS);
    expect(status().getByText(/^Port updated\./)).toBeTruthy();
    act(() => serverRunning.set(false));
    expect(status().queryByText(/^Port updated\./)).toBeNull();
  });

  it('says why forwarding did not move, and claims no firewall update that failed; a confirmation alone goes by itself', async () => {
    installServerSim({
      upnp: { port: 25565, protocol: 'TCP', description: 'K', enabled: true },
      fail: { add_upnp_port_mapping: 'No gateway found' },
    });
    selectedServer.set(FOLDER);
    show();
    await flush(1200);
    await editPort('25570');
    expect(status().getByText("Port updated. Couldn't move port forwarding automatically: No gateway found")).toBeTruthy();

    installServerSim({
      upnp: { port: 25570, protocol: 'TCP', description: 'K', enabled: true },
      fail: { add_firewall_rule: 'pkexec: not authorized' },
    });
    await flush(PORT_CONFIRMATION_MS);
    expect(status().getByText(/^Port updated\. Couldn't move/)).toBeTruthy();
    await editPort('25571');
    expect(status().getByText('Port updated. Port forwarding moved to 25571.')).toBeTruthy();
    await flush(PORT_CONFIRMATION_MS - 1);
    expect(status().getByText(/^Port updated\./)).toBeTruthy();
    await flush(1);
    expect(status().queryByText(/^Port updated\./)).toBeNull();
  });

  it("says beside the field when the new port is another server's, keeps the port, and says it until a start", async () => {
    const CLASH =
      "Port 25570 is also the game port of beta (/srv/beta). The two servers can't run at the same time: only one of them can have the port.";
    const { calls } = installServerSim({ clashes: { 25570: CLASH } });
    selectedServer.set(FOLDER);
    show();
    await flush(1200);
    await editPort('25570');
    expect(calls.find((c) => c.cmd === 'find_port_clash')?.args).toEqual({ folder: FOLDER, port: 25570 });
    expect(writes(calls)).toEqual([['set_server_properties', { folder: FOLDER, entries: [{ key: 'server-port', value: '25570' }] }]]);
    expect(status().getByText('25570')).toBeTruthy();
    expect(status().getByText('Port updated.')).toBeTruthy();
    expect(status().getByText(CLASH).className).toContain('port-clash');
    await flush(PORT_CONFIRMATION_MS);
    expect(status().getByText(CLASH)).toBeTruthy();
    act(() => serverRunning.set(true));
    expect(status().queryByText(CLASH)).toBeNull();

    // A port of its own says nothing more.
    await editPort('25571');
    expect(status().getByText('Port updated. Restart the server for the new port to take effect.')).toBeTruthy();
    expect(document.querySelector('.port-clash')).toBeNull();
  });

  it('shows a failed save and leaves the editor open', async () => {
    installServerSim({ fail: { set_server_properties: 'Command set_server_properties not found' } });
    selectedServer.set(FOLDER);
    show();
    await flush(1200);
    await editPort('25570');
    expect(status().getByText('Command set_server_properties not found')).toBeTruthy();
    expect(status().getByRole('textbox', { name: 'Port' })).toBeTruthy();
  });
});

it('saves a quick setting into the whole list and shows the message for 3 s, or the failure', async () => {
  const { sim } = installServerSim();
  selectedServer.set(FOLDER);
  show();
  await flush(1200);
  const quick = card(/^Quick Settings/);
  expect((quick.getByRole('combobox', { name: 'Difficulty' }) as HTMLSelectElement).value).toBe('normal');
  expect((quick.getByRole('checkbox', { name: 'PvP' }) as HTMLInputElement).checked).toBe(true);
  fireEvent.change(quick.getByRole('combobox', { name: 'Difficulty' }), { target: { value: 'hard' } });
  fireEvent.click(quick.getByRole('checkbox', { name: 'Hardcore' }));
  await flush();
  expect(sim.properties.find((e) => e.key === 'difficulty')?.value).toBe('hard');
  expect(sim.properties.slice(-1)).toEqual([{ key: 'hardcore', value: 'true' }]);
  expect(sim.properties).toHaveLength(5);
  expect(quick.getByText('Saved - takes effect the next time the server starts.')).toBeTruthy();
  await flush(3000);
  expect(quick.getByText('Changes take effect the next time the server starts.')).toBeTruthy();

  sim.fail.get_server_properties = 'Command get_server_properties not found';
  fireEvent.click(quick.getByRole('checkbox', { name: 'PvP' }));
  await flush(5000);
  expect(quick.getByText('Command get_server_properties not found')).toBeTruthy();
});

it("shows the game's own value for a setting the file leaves out", async () => {
  installServerSim({ properties: [{ key: 'server-port', value: '25565' }] });
  selectedServer.set(FOLDER);
  show();
  await flush(1200);
  const quick = card(/^Quick Settings/);
  const value = (name: string) => (quick.getByRole('combobox', { name }) as HTMLSelectElement).value;
  expect([value('Difficulty'), value('Gamemode')]).toEqual(['easy', 'survival']);
  expect((quick.getByRole('checkbox', { name: 'PvP' }) as HTMLInputElement).checked).toBe(true);
  expect((quick.getByRole('checkbox', { name: 'Hardcore' }) as HTMLInputElement).checked).toBe(false);
});

it('sets a version when detection found none', async () => {
  const { sim, calls } = installServerSim({ info: { platform: 'Fabric', version: null } });
  selectedServer.set(FOLDER);
  show();
  await flush(1200);
  fireEvent.click(status().getByRole('button', { name: 'Set version' }));
  const input = status().getByPlaceholderText('e.g. 1.20.4');
  fireEvent.change(input, { target: { value: '1.20.4 ' } });
  sim.info = { platform: 'Fabric', version: '1.20.4' };
  fireEvent.click(status().getByRole('button', { name: 'Save' }));
  await flush();
  expect(writes(calls)).toEqual([['set_manual_mc_version', { folder: FOLDER, version: '1.20.4 ' }]]);
  expect(status().getByText('Fabric 1.20.4')).toBeTruthy();
});

it('saves the version on Enter in its field, and the version saved takes the focus', async () => {
  const { sim, calls } = installServerSim({ info: { platform: 'Fabric', version: null } });
  selectedServer.set(FOLDER);
  show();
  await flush(1200);
  fireEvent.click(status().getByRole('button', { name: 'Set version' }));
  const input = status().getByRole('textbox', { name: 'Version' });
  act(() => input.focus());
  fireEvent.change(input, { target: { value: '1.20.4' } });
  sim.info = { platform: 'Fabric', version: '1.20.4' };
  fireEvent.keyDown(input, { key: 'Enter' });
  await flush();
  expect(writes(calls)).toEqual([['set_manual_mc_version', { folder: FOLDER, version: '1.20.4' }]]);
  expect(document.activeElement?.textContent).toBe('1.20.4');
});

it('shows the reason beside the version field when the core refuses the version', async () => {
  const refusal = '".2" is not a Minecraft version. Enter one such as 1.21.1.';
  const { sim } = installServerSim({
    info: { platform: 'Fabric', version: null },
    fail: { set_manual_mc_version: refusal },
  });
  selectedServer.set(FOLDER);
  show();
  await flush(1200);
  fireEvent.click(status().getByRole('button', { name: 'Set version' }));
  fireEvent.change(status().getByRole('textbox', { name: 'Version' }), { target: { value: '.2' } });
  fireEvent.click(status().getByRole('button', { name: 'Save' }));
  await flush();
  const input = status().getByRole('textbox', { name: 'Version' }) as HTMLInputElement;
  expect(input.value).toBe('.2');
  expect(status().getByRole('alert').textContent).toBe(refusal);
  expect(input.getAttribute('aria-invalid')).toBe('true');
  expect(input.getAttribute('aria-describedby')).toBe(status().getByRole('alert').id);

  // Accepted once corrected: the reason goes with the editor.
  delete sim.fail.set_manual_mc_version;
  sim.info = { platform: 'Fabric', version: '1.21.1' };
  fireEvent.change(input, { target: { value: '1.21.1' } });
  fireEvent.click(status().getByRole('button', { name: 'Save' }));
  await flush();
  expect(status().getByText('Fabric 1.21.1')).toBeTruthy();
  expect(status().queryByRole('alert')).toBeNull();
});
