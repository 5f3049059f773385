import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, describe, expect, it } from 'vitest';
import { DRAG_REGION_ATTR, RESIZED_EVENT } from '../../platform/bridge';
import { deferred, installCore, type Answer } from '../../test/core';
import { activityFeed, activityFor, addActivity } from '../polling/activityFeed';
import {
  activeGame,
  runStateOf,
  selectedServer,
  serverBooting,
  serverDisplayName,
  serverRestarting,
  serverRunning,
  serverStopping,
  takeRequestedStop,
} from '../state/stores';
import { platformKind } from '../../ui/PlatformIcon';
import { refreshServerOverview, serverOverviewStore } from './serverOverview';
import { portEditorWanted } from '../state/portEditor';
import { serverErrors, serverPortChanged } from '../state/serverErrors';
import { TitleBar } from './TitleBar';
import { announcement } from '../../ui/announce';
import { ServerErrorLine } from './ServerControls';

const settle = () => act(async () => {});

let here = '';
let search = '';
function Where() {
  const loc = useLocation();
  here = loc.pathname;
  search = loc.search;
  return null;
}

// A core with two Minecraft servers, /s/alpha (Paper, running) and /s/beta (Fabric, stopped);
// `extra` answers first where it returns anything but undefined.
function core(extra: Answer = () => undefined) {
  return installCore((cmd, args) => {
    const own = extra(cmd, args);
    if (own !== undefined) return own;
    switch (cmd) {
      case 'get_known_servers':
        return ['/s/alpha', '/s/beta'];
      case 'get_game_type':
        return 'minecraft';
      case 'get_server_info':
        return { platform: args.folder === '/s/alpha' ? 'Paper' : 'Fabric', version: '1.21.1' };
      case 'is_server_running':
        return args.folder === '/s/alpha';
      case 'plugin:window|is_maximized':
        return false;
      case 'list_snapshots':
      case 'get_server_properties':
        return [];
      case 'get_server_ram_mb':
        return 2048;
      default:
        return null;
    }
  });
}

async function mount(extra?: Answer) {
  activeGame.set('minecraft');
  const calls = core(extra);
  render(
    <MemoryRouter initialEntries={['/server']}>
      <TitleBar />
      <ServerErrorLine />
      <Where />
    </MemoryRouter>,
  );
  await settle();
  await settle();
  return calls;
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const pill = () => document.querySelector('.status-pill')?.textContent ?? null;
const bell = () => button(/^Notifications/);
const power = () => document.querySelector<HTMLButtonElement>('.power-button');

afterEach(() => {
  selectedServer.set(null);
  for (const flag of [serverRunning, serverBooting, serverStopping, serverRestarting]) flag.set(false);
  runStateOf.set(null);
  serverOverviewStore.set([]);
  activityFeed.set(new Map());
  serverErrors.set(new Map());
  portEditorWanted.set(null);
  activeGame.set(null);
  for (const f of ['/s/alpha', '/s/beta']) takeRequestedStop(f);
});

describe('platform icons', () => {
  it.each([
    ['Paper', 'paper'],
    ['Bukkit', 'spigot'],
    ['spigot', 'spigot'],
    ['NeoForge', 'neoforge'],
    ['Fabric/Forge (modded, exact loader undetected)', 'forge'],
    ['Bukkit-family (exact flavor undetected)', 'spigot'],
    ['my-purpur-fork', 'purpur'],
    ['vanilla', 'vanilla'],
    ['unknown', 'unknown'],
    ['', 'unknown'],
  ])('%s gets the %s icon', (platform, kind) => {
    expect(platformKind(platform)).toBe(kind);
  });
});

describe('server overview', () => {
  it('keeps the active game, in known order, with the defaults for failed questions', async () => {
    activeGame.set('minecraft');
    core((cmd, args) => {
      const f = args.folder;
      if (cmd === 'get_known_servers') return ['/s/run', '/s/rust', '/s/broken/'];
      if (cmd === 'get_game_type') return f === '/s/rust' ? 'rust' : 'minecraft';
      if (f === '/s/broken/' && cmd !== 'get_game_type') return Promise.reject('unreadable');
      if (cmd === 'get_server_info') return { platform: 'Paper', version: null };
      if (cmd === 'is_server_running') return true;
      if (cmd === 'get_server_ram_mb') return 4096;
      if (cmd === 'get_server_properties')
        return [
          { key: 'motd', value: 'x' },
          { key: 'server-port', value: '25570' },
        ];
      if (cmd === 'get_custom_domain') return null;
      if (cmd === 'get_public_ip') return '203.0.113.7';
      if (cmd === 'get_server_stats') return { cpu_percent: 12.5, memory_mb: 2048 };
      if (cmd === 'get_server_ping') return { online: true, players: 3, max_players: 20 };
      return undefined;
    });
    await refreshServerOverview();
    expect(serverOverviewStore.get()).toEqual([
      {
        folder: '/s/run',
        name: 'run',
        platform: 'Paper',
        version: null,
        running: true,
        cpuPercent: 12.5,
        memoryMb: 2048,
        ramLimitMb: 4096,
        players: 3,
        maxPlayers: 20,
        ipAddress: '203.0.113.7:25570',
        domainAddress: null,
      },
      {
        folder: '/s/broken/',
        name: 'broken',
        platform: 'unknown',
        version: null,
        running: false,
        cpuPercent: 0,
        memoryMb: 0,
        ramLimitMb: 0,
        players: 0,
        maxPlayers: 0,
        ipAddress: null,
        domainAddress: null,
      },
    ]);
  });
});

describe('title bar', () => {
  it('without a selected or known server shows only the title, the drag regions and the window controls', async () => {
    await mount((cmd) => (cmd === 'get_known_servers' ? [] : undefined));
    expect(document.querySelectorAll(`[${DRAG_REGION_ATTR}]`)).toHaveLength(2);
    expect(screen.getByText('Kettleway')).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual([
      'Notifications',
      'Minimize',
      'Maximize',
      'Close',
    ]);
  });

  it('with known servers but none selected reads "No server", without pill, power or actions', async () => {
    await mount();
    expect(button(/No server/)).toBeTruthy();
    expect(pill()).toBeNull();
    expect(power()).toBeNull();
    expect(screen.queryByRole('button', { name: 'More server actions' })).toBeNull();
  });

  it('switches servers through the saved folder; the menu marks the running and the selected one', async () => {
    const saving = deferred<null>();
    const calls = await mount((cmd) => (cmd === 'set_saved_server_folder' ? saving.promise : undefined));
    act(() => selectedServer.set('/s/alpha'));
    fireEvent.click(button(/alpha/));
    const menu = screen.getByRole('menu');
    const items = within(menu).getAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual(['alphaRunning', 'beta', ' New server', 'All servers →']);
    expect(within(items[0]).getByLabelText('Selected')).toBeTruthy();
    expect(items[0].querySelector('[data-platform]')?.getAttribute('data-platform')).toBe('paper');
    fireEvent.click(items[1]);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(selectedServer.get()).toBe('/s/alpha');
    await act(async () => saving.resolve(null));
    expect(calls.find((c) => c.cmd === 'set_saved_server_folder')?.args).toEqual({ folder: '/s/beta' });
    expect(selectedServer.get()).toBe('/s/beta');
    fireEvent.click(button(/beta/));
    fireEvent.click(screen.getByRole('menuitem', { name: 'All servers →' }));
    expect(here).toBe('/all-servers');
  });

  it('names the server chosen in the switcher with its own state from the first frame, the focus kept', async () => {
    const saving = deferred<null>();
    const calls = await mount((cmd) => (cmd === 'set_saved_server_folder' ? saving.promise : undefined));
    // Alpha selected, and found running by the polling loop.
    act(() => {
      selectedServer.set('/s/alpha');
      serverRunning.set(true);
      runStateOf.set('/s/alpha');
    });
    const switcher = () => document.querySelector<HTMLButtonElement>('.switcher-button')!;
    const name = () => `${switcher().querySelector('.switcher-name')?.textContent} ${pill() ?? ''}`.trim();
    expect(name()).toBe('alpha ONLINE');
    fireEvent.click(switcher());
    fireEvent.click(screen.getByRole('menuitem', { name: 'beta' }));
    await act(async () => saving.resolve(null));
    // Still the loop's flags of Alpha: Beta is named as its summary has it, stopped.
    expect([name(), power()?.textContent]).toEqual(['beta OFFLINE', 'Start']);
    expect(document.activeElement).toBe(switcher());
    // The loop's first answer for Beta agrees: the switcher is not drawn again (no second focus event).
    const drawn = switcher();
    act(() => {
      serverRunning.set(false);
      runStateOf.set('/s/beta');
    });
    expect(switcher()).toBe(drawn);
    // A server with no summary yet is named without a state; its power button asks the core first.
    act(() => selectedServer.set('/s/gamma'));
    expect(name()).toBe('gamma');
    fireEvent.click(power()!);
    await settle();
    expect(
      calls.filter((c) => ['is_server_running', 'start_server'].includes(c.cmd) && c.args.folder === '/s/gamma').map((c) => c.cmd),
    ).toEqual(['is_server_running', 'start_server']);
  });

  it('keeps the selection when the saved folder cannot be stored', async () => {
    await mount((cmd) => (cmd === 'set_saved_server_folder' ? Promise.reject('disk full') : undefined));
    act(() => selectedServer.set('/s/alpha'));
    fireEvent.click(button(/alpha/));
    fireEvent.click(screen.getByRole('menuitem', { name: 'beta' }));
    await settle();
    expect(selectedServer.get()).toBe('/s/alpha');
    expect(document.querySelector('.titlebar-error')).toBeNull();
  });

  it('Stop marks the stop as requested and shows "Stopping…" until the loop sees the server stopped', async () => {
    const stopping = deferred<null>();
    const calls = await mount((cmd) => (cmd === 'stop_server' ? stopping.promise : undefined));
    act(() => {
      selectedServer.set('/s/alpha');
      serverRunning.set(true);
      serverBooting.set(true);
    });
    act(() => {
      serverBooting.set(false);
    });
    expect(power()?.textContent).toBe('Stop');
    fireEvent.click(power()!);
    await settle();
    expect(calls.filter((c) => c.cmd === 'stop_server').map((c) => c.args)).toEqual([{ folder: '/s/alpha' }]);
    expect(takeRequestedStop('/s/alpha')).toBe(true);
    await act(async () => stopping.resolve(null));
    expect(power()?.textContent).toBe('Stopping…');
    // Busy, it keeps the focus and takes no press.
    expect([power()?.disabled, power()?.getAttribute('aria-disabled')]).toEqual([false, 'true']);
    fireEvent.click(power()!);
    await settle();
    expect(calls.filter((c) => c.cmd === 'stop_server' || c.cmd === 'start_server')).toHaveLength(1);
    expect(pill()).toBe('STOPPING');
    act(() => {
      serverRunning.set(false);
      serverStopping.set(false);
    });
    expect(power()?.textContent).toBe('Start');
    expect(pill()).toBe('OFFLINE');
  });

  it('a stop that fails shows its text and forgets its mark', async () => {
    await mount((cmd) => (cmd === 'stop_server' ? Promise.reject('Server is not running') : undefined));
    act(() => {
      selectedServer.set('/s/alpha');
      serverRunning.set(true);
    });
    fireEvent.click(power()!);
    await settle();
    expect(screen.getByText('Server is not running')).toBeTruthy();
    expect([serverStopping.get(), serverBooting.get()]).toEqual([false, false]);
    expect(takeRequestedStop('/s/alpha')).toBe(false);
    expect(power()?.textContent).toBe('Stop');
  });

  it('a start that fails shows its text and offers Start again; the next press clears the text', async () => {
    let fail = true;
    await mount((cmd) => (cmd === 'start_server' ? (fail ? Promise.reject('Java 21 is required') : null) : undefined));
    act(() => selectedServer.set('/s/beta'));
    fireEvent.click(power()!);
    expect(pill()).toBe('BOOTING UP');
    await settle();
    expect(screen.getByText('Java 21 is required')).toBeTruthy();
    expect(power()?.textContent).toBe('Start');
    expect(serverBooting.get()).toBe(false);
    fail = false;
    fireEvent.click(power()!);
    await settle();
    expect(document.querySelector('.titlebar-error')).toBeNull();
    expect(serverRunning.get()).toBe(true);
    expect(pill()).toBe('BOOTING UP');
  });

  it("a start's error belongs to its server: shown whole, in a line of its own, only while that server is selected", async () => {
    const PORT = "Port 25565 is already in use by another process, so the server can't start.";
    const JAVA = 'Java 21 is required';
    let betaFails = true;
    let alphaFails = true;
    await mount((cmd, args) => {
      if (cmd !== 'start_server') return undefined;
      if (args.folder === '/s/beta' && betaFails) return Promise.reject(PORT);
      if (args.folder === '/s/alpha' && alphaFails) return Promise.reject(JAVA);
      return null;
    });
    const shown = () => screen.queryByText(PORT) !== null;
    act(() => selectedServer.set('/s/beta'));
    fireEvent.click(power()!);
    await settle();
    expect(shown()).toBe(true);
    // Alpha chosen, and found stopped by the loop.
    act(() => {
      selectedServer.set('/s/alpha');
      serverRunning.set(false);
      runStateOf.set('/s/alpha');
    });
    expect(shown()).toBe(false);
    fireEvent.click(power()!);
    await settle();
    expect(screen.getByText(JAVA)).toBeTruthy();
    // Another server's start that succeeds clears its own error only.
    alphaFails = false;
    fireEvent.click(power()!);
    await settle();
    expect(serverRunning.get()).toBe(true);
    expect(screen.queryByText(JAVA)).toBeNull();
    expect(shown()).toBe(false);
    act(() => {
      selectedServer.set('/s/beta');
      serverRunning.set(false);
      serverBooting.set(false);
    });
    expect(shown()).toBe(true);
    // Not cut short in the title bar: a line of its own below it.
    const line = screen.getByText(PORT);
    // Said through the live region (setServerError), not a live region of its own.
    expect(line.getAttribute('role')).toBeNull();
    expect(document.querySelector('.titlebar')?.contains(line)).toBe(false);
    betaFails = false;
    fireEvent.click(power()!);
    await settle();
    expect(shown()).toBe(false);
  });

  it.each([
    ["Port 25565 is already in use by another process, so the server can't start. Check Task Manager.", true],
    ["Port 25565 is already in use by another server you're running in Kettleway (alpha). Stop that server first.", true],
    ["beta's RCON port 25575 (its game port + 10) is the game port of alpha (/s/alpha). Change one of their ports.", true],
    ['Java 21 is required', false],
  ])('a start refused with %j offers the port editor: %s', async (text, offered) => {
    await mount((cmd) => (cmd === 'start_server' ? Promise.reject(text) : undefined));
    act(() => selectedServer.set('/s/beta'));
    fireEvent.click(power()!);
    await settle();
    const line = document.querySelector<HTMLElement>('.server-failure')!;
    expect(line.textContent).toContain(text);
    // In a named region of the page, not outside every landmark.
    expect(line.closest('section[aria-label]')?.getAttribute('aria-label')).toBe('Server problem');
    const offer = within(line).queryByRole('button', { name: 'Change port' });
    expect(offer !== null).toBe(offered);
    if (!offer) return;
    fireEvent.click(offer);
    expect([here, search]).toEqual(['/server', '?tab=overview']);
    expect(portEditorWanted.get()).toBe('/s/beta');
  });

  it.each([
    // [the failure, the port the server now has, whether the failure still holds]
    ["Port 25565 is already in use by another process, so the server can't start.", 25565, true],
    ["Port 25565 is already in use by another process, so the server can't start.", 25566, false],
    ["beta's RCON port 25575 (its game port + 10) is the game port of alpha (/s/alpha). Change one of their ports.", 25565, true],
    ["beta's RCON port 25575 (its game port + 10) is the game port of alpha (/s/alpha). Change one of their ports.", 25575, false],
    ["beta's game port 25575 is the RCON port of alpha (/s/alpha). Change one of their ports.", 25575, true],
    ["beta's game port 25575 is the RCON port of alpha (/s/alpha). Change one of their ports.", 25580, false],
    ['Java 21 is required', 25566, true],
  ])('the failure %j, once the port is %d, stays in the line below the title bar: %s', async (text, port, stays) => {
    await mount((cmd) => (cmd === 'start_server' ? Promise.reject(text) : undefined));
    act(() => selectedServer.set('/s/beta'));
    fireEvent.click(power()!);
    await settle();
    act(() => serverPortChanged('/s/beta', port));
    expect(document.querySelector('.server-failure') !== null).toBe(stays);
  });

  it.each([
    [{ restarting: true }, 'RESTARTING', 'Restarting…', true],
    [{ restarting: true, booting: true }, 'RESTARTING', 'Starting…', true],
    [{ stopping: true, booting: true }, 'STOPPING', 'Stopping…', true],
    [{ running: true }, 'ONLINE', 'Stop', false],
    [{}, 'OFFLINE', 'Start', false],
  ])('flags %j: pill %s, power %s, busy %s', async (flags, pillText, label, busy) => {
    await mount();
    act(() => {
      selectedServer.set('/s/alpha');
      runStateOf.set('/s/alpha');
      serverRunning.set(!!(flags as { running?: boolean }).running);
      serverBooting.set(!!(flags as { booting?: boolean }).booting);
      serverStopping.set(!!(flags as { stopping?: boolean }).stopping);
      serverRestarting.set(!!(flags as { restarting?: boolean }).restarting);
    });
    expect([pill(), power()?.textContent, power()?.getAttribute('aria-disabled') === 'true']).toEqual([pillText, label, busy]);
  });

  it('offers Restore only for a stopped server with a snapshot, and restores after confirming', async () => {
    const calls = await mount((cmd, args) => {
      if (cmd === 'list_snapshots')
        return args.folder === '/s/beta' ? [{ filename: 'snap-2.zip', size_bytes: 10, created_unix: 1700000000 }] : [];
      return undefined;
    });
    const restoreItem = () => {
      fireEvent.click(button('More server actions'));
      return screen.getByRole('menuitem', { name: 'Restore last snapshot' }) as HTMLButtonElement;
    };
    act(() => {
      selectedServer.set('/s/alpha');
      serverRunning.set(true);
    });
    await settle();
    expect(restoreItem().disabled).toBe(true);
    expect((screen.getByRole('menuitem', { name: 'Restart' }) as HTMLButtonElement).disabled).toBe(false);
    act(() => {
      selectedServer.set('/s/beta');
      serverRunning.set(false);
    });
    await settle();
    expect((screen.getByRole('menuitem', { name: 'Restart' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(restoreItem());
    expect(screen.queryByRole('menu')).toBeNull();
    const when = new Date(1700000000 * 1000).toLocaleString();
    const question = `This overwrites the current world with your last snapshot from ${when}. This cannot be undone.`;
    // The question is the dialog's description: a screen reader says it with the title.
    expect(screen.getByRole('dialog', { name: 'Restore last snapshot?', description: question })).toBeTruthy();
    fireEvent.click(button('Restore'));
    await settle();
    expect(calls.filter((c) => c.cmd === 'restore_snapshot').map((c) => c.args)).toEqual([{ folder: '/s/beta', filename: 'snap-2.zip' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a snapshot becomes the last one; failures of restart and snapshot show their text', async () => {
    let snaps: unknown[] = [];
    await mount((cmd) => {
      if (cmd === 'list_snapshots') return snaps;
      if (cmd === 'create_snapshot') {
        snaps = [{ filename: 'new.zip', size_bytes: 1, created_unix: 1 }];
        return { filename: 'new.zip', secondary_copy_warning: null, cloud_upload_warning: null, left_out_warning: null };
      }
      if (cmd === 'restart_server') return Promise.reject('Restart already in progress');
      return undefined;
    });
    act(() => selectedServer.set('/s/beta'));
    await settle();
    fireEvent.click(button('More server actions'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Take snapshot' }));
    await settle();
    // The snapshot says what it made, under the title bar, for its own server only.
    // Said once, through the live region: the line is none of its own.
    const note = () => document.querySelector('.titlebar-note');
    expect(note()?.textContent).toBe('Snapshot taken: new.zip.');
    expect(note()?.getAttribute('role')).toBeNull();
    act(() => selectedServer.set('/s/alpha'));
    expect(note()).toBeNull();
    act(() => selectedServer.set('/s/beta'));
    await settle();
    fireEvent.click(button('More server actions'));
    expect((screen.getByRole('menuitem', { name: 'Restore last snapshot' }) as HTMLButtonElement).disabled).toBe(false);
    // Found running by the loop.
    act(() => {
      serverRunning.set(true);
      runStateOf.set('/s/beta');
    });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Restart' }));
    await settle();
    expect(screen.getByText('Restart already in progress')).toBeTruthy();
  });

  it("says a snapshot taken and the end of the title bar's Restart", async () => {
    let restarted = false;
    await mount((cmd) => {
      if (cmd === 'list_snapshots') return [];
      if (cmd === 'create_snapshot')
        return { filename: 'new.zip', secondary_copy_warning: null, cloud_upload_warning: null, left_out_warning: null };
      if (cmd === 'restart_server') {
        restarted = true;
        return null;
      }
      // Back and ready at once: the new run's ready line is in the console.
      if (cmd === 'is_server_running' || cmd === 'check_server_port_open') return true;
      if (cmd === 'get_console_capture') return restarted ? ['[12:00:00] [Server thread/INFO]: Done (1.0s)! For help, type "help"'] : [];
      return undefined;
    });
    act(() => selectedServer.set('/s/beta'));
    await settle();
    announcement.set('');
    fireEvent.click(button('More server actions'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Take snapshot' }));
    await settle();
    expect(announcement.get()).toBe('Snapshot taken: new.zip.');
    act(() => serverRunning.set(true));
    fireEvent.click(button('More server actions'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Restart' }));
    await settle();
    expect(announcement.get()).toBe(`${serverDisplayName('/s/beta')} restarted.`);
  });

  it('Escape closes the actions menu and the bell popover, and the focus goes back to their buttons', async () => {
    await mount();
    act(() => selectedServer.set('/s/alpha'));
    await settle();
    fireEvent.click(button('More server actions'));
    screen.getByRole('menuitem', { name: 'Take snapshot' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button('More server actions'));
    fireEvent.click(button(/^alpha/));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(bell());
    button('See all').focus();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(document.querySelector('.bell-popover')).toBeNull();
    expect(document.activeElement).toBe(bell());
  });

  it('the bell counts unseen entries of the selected server, "9+" past nine, cleared by a click or a switch', async () => {
    await mount();
    act(() => selectedServer.set('/s/alpha'));
    const badge = () => document.querySelector('.bell-badge')?.textContent ?? null;
    act(() => {
      for (let i = 0; i < 10; i++) addActivity('/s/alpha', 'alpha', i === 9 ? 'crash' : 'join', `event ${i}`);
      addActivity('/s/beta', 'beta', 'join', 'elsewhere');
    });
    expect(badge()).toBe('9+');
    // The name holds the count it shows, as a screen reader user who hears it and a speech user who says it need.
    expect(bell().getAttribute('aria-label')).toBe('Notifications, 9+ unseen');
    fireEvent.click(bell());
    expect(badge()).toBeNull();
    expect(bell().getAttribute('aria-label')).toBe('Notifications');
    const entries = [...document.querySelectorAll('.bell-entry')];
    expect(entries.map((e) => e.querySelector('.bell-message')?.textContent)).toEqual(
      [9, 8, 7, 6, 5, 4, 3, 2, 1, 0].map((i) => `event ${i}`),
    );
    // Each entry names its server and its time.
    const time = new Date(activityFor('/s/alpha')[0].timestamp).toLocaleTimeString();
    expect(entries[0].textContent).toBe(`event 9alpha · ${time}`);
    expect(entries[0].querySelector('.bell-dot.danger')).not.toBeNull();
    act(() => {
      for (let i = 10; i < 20; i++) addActivity('/s/alpha', 'alpha', 'leave', `event ${i}`);
    });
    expect(document.querySelectorAll('.bell-entry')).toHaveLength(12);
    fireEvent.mouseDown(document.body);
    expect(document.querySelector('.bell-popover')).toBeNull();
    expect(badge()).toBe('9+');
    act(() => selectedServer.set('/s/beta'));
    expect(badge()).toBeNull();
    act(() => addActivity('/s/beta', 'beta', 'join', 'new'));
    expect(badge()).toBe('1');
    expect(bell().getAttribute('aria-label')).toBe('Notifications, 1 unseen');
    fireEvent.click(bell());
    fireEvent.click(button('See all'));
    expect(here).toBe('/notifications');
    expect(document.querySelector('.bell-popover')).toBeNull();
  });

  it('the badge still counts new entries after the feed is full or cleared', async () => {
    await mount();
    act(() => {
      selectedServer.set('/s/alpha');
      for (let i = 0; i < 300; i++) addActivity('/s/alpha', 'alpha', 'join', `e${i}`);
    });
    fireEvent.click(bell());
    fireEvent.click(bell());
    act(() => addActivity('/s/alpha', 'alpha', 'join', 'one more'));
    expect(document.querySelector('.bell-badge')?.textContent).toBe('1');
    fireEvent.click(bell());
    act(() => {
      activityFeed.set(new Map([['/s/alpha', []]]));
      addActivity('/s/alpha', 'alpha', 'join', 'after clearing');
    });
    expect(document.querySelector('.bell-badge')?.textContent).toBe('1');
  });

  it('a double click on a drag region toggles maximise and the button follows; resizes read the state again', async () => {
    let maximized = false;
    const calls = await mount((cmd) => {
      if (cmd === 'plugin:window|toggle_maximize') {
        maximized = !maximized;
        return null;
      }
      if (cmd === 'plugin:window|is_maximized') return maximized;
      return undefined;
    });
    expect(calls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === RESIZED_EVENT)).toBe(true);
    const icon = () => button('Maximize').querySelector('svg')?.getAttribute('class') ?? '';
    expect(icon()).not.toContain('restore-icon');
    fireEvent.doubleClick(document.querySelector('.titlebar-fill')!);
    await settle();
    expect(icon()).toContain('restore-icon');
    fireEvent.doubleClick(screen.getByText('Kettleway'));
    await settle();
    expect(icon()).not.toContain('restore-icon');
    // The window maximised by other means: the resize event brings the new state.
    maximized = true;
    await act(async () => window.__KETTLEWAY_EVENT__(RESIZED_EVENT, { width: 1280, height: 800 }));
    await settle();
    expect(icon()).toContain('restore-icon');
    fireEvent.click(button('Minimize'));
    fireEvent.click(button('Close'));
    await settle();
    expect(calls.map((c) => c.cmd).filter((c) => c === 'plugin:window|minimize' || c === 'plugin:window|close')).toEqual([
      'plugin:window|minimize',
      'plugin:window|close',
    ]);
  });
});

describe('names that change with state', () => {
  // WebKitGTK tells the accessibility bus nothing of a label changed in place: a control whose name
  // changes is a new element, and the focus moves to it from the old one.
  it('draws the power button and the switcher anew with each name, the focus following', async () => {
    await mount();
    act(() => {
      selectedServer.set('/s/alpha');
      runStateOf.set('/s/alpha');
    });
    const switcher = () => document.querySelector<HTMLButtonElement>('.switcher-button')!;
    const before = { power: power()!, switcher: switcher() };
    act(() => power()!.focus());
    // Busy, it is the same element, heard through its busy state.
    act(() => serverBooting.set(true));
    expect([power()?.textContent, power()?.getAttribute('aria-busy')]).toEqual(['Starting…', 'true']);
    expect(power()).toBe(before.power);
    expect(document.activeElement).toBe(power());
    const booting = power();
    // Found running while still busy: drawn anew only once the work is done, with its new name.
    act(() => serverRunning.set(true));
    expect([power(), power()?.textContent]).toEqual([booting, 'Starting…']);
    act(() => serverBooting.set(false));
    expect([power()?.textContent, pill()]).toEqual(['Stop', 'ONLINE']);
    expect(power()).not.toBe(booting);
    expect(document.activeElement).toBe(power());
    expect(switcher()).not.toBe(before.switcher);
    // The focus stays where it is when the control that changes does not have it.
    act(() => switcher().focus());
    const withFocus = switcher();
    const stop = power();
    act(() => serverRunning.set(false));
    expect(power()).not.toBe(stop);
    expect(switcher()).not.toBe(withFocus);
    expect(document.activeElement).toBe(switcher());
  });

  it('is heard busy while a start is under way, not drawn anew: a refused Start raises no focus event', async () => {
    const starting = deferred<null>();
    await mount((cmd) => (cmd === 'start_server' ? starting.promise : undefined));
    act(() => {
      selectedServer.set('/s/beta');
      runStateOf.set('/s/beta');
    });
    const start = power()!;
    act(() => start.focus());
    fireEvent.click(start);
    expect([power(), power()?.textContent, power()?.getAttribute('aria-busy')]).toEqual([start, 'Starting…', 'true']);
    await act(async () => starting.reject('Java 21 is required'));
    expect([power(), power()?.textContent, power()?.getAttribute('aria-busy'), document.activeElement]).toEqual([
      start,
      'Start',
      null,
      start,
    ]);
  });
});
