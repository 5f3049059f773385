import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { announcement } from '../../ui/announce';
import { playerRoster } from '../../shell/polling/roster';
import { selectedServer, serverRunning } from '../../shell/state/stores';
import { setViewState } from '../../shell/state/viewState';
import { renderAt, settle } from '../../app/render.fixture';
import { deferred } from '../../test/core';
import { commands, installPlayers } from './players.fixture';

afterEach(() => {
  vi.useRealTimers();
  playerRoster.set(new Map());
  selectedServer.set(null);
  serverRunning.set(false);
  for (const k of ['whitelist', 'ops', 'bans']) setViewState(`playerLists.${k}`, undefined);
});

const panel = () => within(screen.getByRole('tabpanel'));
const button = (name: string) => panel().getByRole('button', { name }) as HTMLButtonElement;

describe('Online', () => {
  it('lists the players online by name, with op, deop and whitelist sent at once', async () => {
    serverRunning.set(true);
    playerRoster.set(
      new Map([
        ['steve', 1],
        ['Alex', 2],
      ]),
    );
    const { calls } = installPlayers();
    renderAt('/players');
    await settle();
    expect(panel().getByText('Use Refresh if the list ever looks out of sync.')).toBeTruthy();
    expect(panel().getByRole('heading', { name: 'Online (2)' })).toBeTruthy();
    expect([...document.querySelectorAll('.players-name')].map((n) => n.textContent)).toEqual(['Alex', 'steve']);
    const row = within(document.querySelector('.players-row')!);
    fireEvent.click(row.getByRole('button', { name: 'Op Alex' }));
    // The player's buttons wait for the command in flight: a press meanwhile sends nothing.
    const whitelist = row.getByRole('button', { name: 'Whitelist Alex' });
    expect(whitelist.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(whitelist);
    await waitFor(() => expect(whitelist.getAttribute('aria-disabled')).toBeNull());
    fireEvent.click(whitelist);
    await waitFor(() => expect(whitelist.getAttribute('aria-disabled')).toBeNull());
    fireEvent.click(button('Refresh'));
    await settle();
    // The list is asked for as the tab opens.
    expect(commands(calls)).toEqual(['list', 'op Alex', 'whitelist add Alex', 'list']);
    act(() => serverRunning.set(false));
    expect(panel().getByText("Server isn't running.")).toBeTruthy();
  });

  it("a player's busy buttons take no press (Kick opens no dialog), and a change that took is said", async () => {
    serverRunning.set(true);
    playerRoster.set(new Map([['Alex', 1]]));
    const { sim, calls } = installPlayers();
    const sent = deferred<void>();
    sim.hold = (cmd) => (cmd === 'send_server_command' ? sent.promise : undefined);
    renderAt('/players');
    await settle();
    announcement.set('');
    fireEvent.click(button('Op Alex'));
    fireEvent.click(button('Kick Alex'));
    expect(screen.queryByRole('dialog')).toBeNull();
    sim.hold = undefined;
    sent.resolve();
    await waitFor(() => expect(button('Kick Alex').getAttribute('aria-disabled')).toBeNull());
    expect(commands(calls)).toEqual(['list', 'op Alex']);
    expect(announcement.get()).toBe('Alex is now an operator.');
  });

  it.each([
    // [the row that goes, the row whose button then has the focus]
    ['Bea', 'Cid'],
    ['Dot', 'Cid'],
    ['Ann', 'Bea'],
  ])("when %s's row goes, its Kick gives the focus to %s's, the row now in its place (else the one above)", async (gone, to) => {
    serverRunning.set(true);
    const names = ['Ann', 'Bea', 'Cid', 'Dot'];
    playerRoster.set(new Map(names.map((n, i) => [n, i])));
    installPlayers();
    renderAt('/players');
    await settle();
    act(() => button(`Kick ${gone}`).focus());
    act(() => playerRoster.set(new Map(names.filter((n) => n !== gone).map((n, i) => [n, i]))));
    expect(document.activeElement).toBe(button(`Kick ${to}`));
  });

  it('reads who is on the server as it opens, and offers Op or Deop as each player is', async () => {
    serverRunning.set(true);
    selectedServer.set('/srv/alpha');
    const op = { uuid: 'uuid-steve', name: 'Steve', level: 4, bypassesPlayerLimit: false };
    installPlayers({ online: ['Alex', 'Steve'], ops: [op] });
    renderAt('/players');
    await settle();
    expect([...document.querySelectorAll('.players-name')].map((n) => n.textContent)).toEqual(['Alex', 'Steve']);
    const offered = () =>
      panel()
        .queryAllByRole('button', { name: /^(Op|Deop) / })
        .map((b) => b.getAttribute('aria-label'));
    expect(offered()).toEqual(['Op Alex', 'Deop Steve']);
    // Made an operator, Alex is offered Deop in a new button in the old one's place (a label changed in
    // place is never told to the accessibility bus), which takes the focus.
    const alex = button('Op Alex');
    act(() => alex.focus());
    fireEvent.click(alex);
    await waitFor(() => expect(offered()).toEqual(['Deop Alex', 'Deop Steve']));
    expect(button('Deop Alex')).not.toBe(alex);
    expect(document.activeElement).toBe(button('Deop Alex'));
  });

  it('Refresh takes the reply of `list` as the online list, keeping the join times it knew', async () => {
    // The game answers a command sent over RCON only there, never in its log.
    serverRunning.set(true);
    selectedServer.set('/srv/alpha');
    playerRoster.set(
      new Map([
        ['Alex', 5],
        ['Gone', 7],
      ]),
    );
    const { sim } = installPlayers({ online: ['Alex', 'Gone'] });
    renderAt('/players');
    await settle();
    sim.online = ['Alex', 'Steve'];
    const before = Date.now();
    fireEvent.click(button('Refresh'));
    await settle();
    expect(panel().getByRole('heading', { name: 'Online (2)' })).toBeTruthy();
    expect([...document.querySelectorAll('.players-name')].map((n) => n.textContent)).toEqual(['Alex', 'Steve']);
    expect(playerRoster.get().get('Alex')).toBe(5);
    expect(playerRoster.get().get('Steve')).toBeGreaterThanOrEqual(before);
    expect(sim.sessionsRecorded).toEqual([{ name: 'Gone', joinTs: 7, leaveTs: expect.any(Number) }]);
  });

  it('Refresh drops a reply that comes back after another server was selected', async () => {
    serverRunning.set(true);
    selectedServer.set('/srv/alpha');
    const reply = deferred<void>();
    installPlayers({ online: ['Alex'], hold: (cmd) => (cmd === 'send_server_command' ? reply.promise : undefined) });
    renderAt('/players');
    await settle();
    fireEvent.click(button('Refresh'));
    await settle();
    act(() => selectedServer.set('/srv/beta'));
    reply.resolve();
    await settle();
    expect(playerRoster.get().size).toBe(0);
    expect(panel().getByRole('heading', { name: 'Online (0)' })).toBeTruthy();
    expect(panel().queryByRole('alert')).toBeNull();
  });

  it.each([
    // [the reply to `list`, the players shown, the message beside Refresh]
    ['There are 2 of a max of -5 players online: Alex, Steve', ['Alex', 'Steve'], null],
    ['There are 1 of a max of 2147483648 players online: Steve', ['Steve'], null],
    [
      'Unknown or incomplete command, see below for error',
      [],
      "Couldn't read the server's player list: Unknown or incomplete command, see below for error",
    ],
    ['', [], "Couldn't read the server's player list: the server sent an empty reply."],
  ])('Refresh reads the reply %j', async (listReply, shown, message) => {
    serverRunning.set(true);
    selectedServer.set('/srv/alpha');
    installPlayers({ listReply });
    renderAt('/players');
    await settle();
    fireEvent.click(button('Refresh'));
    await settle();
    expect([...document.querySelectorAll('.players-name')].map((n) => n.textContent)).toEqual(shown);
    expect(panel().queryByRole('alert')?.textContent ?? null).toBe(message);
  });

  it('a timed ban sends the ban, then records its end from the moment the ban finished, even when the ban failed', async () => {
    serverRunning.set(true);
    playerRoster.set(new Map([['Steve', Date.now()]]));
    const { sim, calls } = installPlayers({ fail: { 'send_server_command:ban Steve': 'RCON command failed: timed out' } });
    renderAt('/players');
    await settle();
    fireEvent.click(button('Ban Steve'));
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByRole('heading').textContent).toBe('Ban player?');
    expect(dialog.getByText(/Are you sure/).textContent).toBe('Are you sure you want to ban Steve?');
    fireEvent.change(dialog.getByPlaceholderText('Reason (optional)'), { target: { value: '   ' } });
    fireEvent.change(dialog.getByRole('combobox'), { target: { value: '2' } });
    const before = Math.floor(Date.now() / 1000);
    fireEvent.click(dialog.getByRole('button', { name: 'Ban' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await settle();
    expect(commands(calls)).toEqual(['list', 'ban Steve']);
    expect(panel().getByRole('alert').textContent).toBe('RCON command failed: timed out');
    expect(sim.tempBans).toHaveLength(1);
    expect(sim.tempBans[0].player).toBe('Steve');
    expect(sim.tempBans[0].unbanAtUnix - 3600).toBeGreaterThanOrEqual(before);
    expect(sim.tempBans[0].unbanAtUnix - 3600).toBeLessThanOrEqual(Math.floor(Date.now() / 1000));
    // The dialog opens again with the reason and the duration reset.
    fireEvent.click(button('Ban Steve'));
    expect((screen.getByRole('combobox') as HTMLSelectElement).selectedOptions[0].textContent).toBe('Permanent');

    // Cancelled, what was typed is not kept either.
    fireEvent.change(screen.getByPlaceholderText('Reason (optional)'), { target: { value: 'griefing' } });
    fireEvent.change(screen.getByRole('combobox'), { target: { value: '2' } });
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(button('Ban Steve'));
    expect((screen.getByPlaceholderText('Reason (optional)') as HTMLInputElement).value).toBe('');
    expect((screen.getByRole('combobox') as HTMLSelectElement).selectedOptions[0].textContent).toBe('Permanent');
  });

  it.each([
    // [the button, the command the server refuses, its reply]
    ['Op', 'op Steve', '§cYou do not have permission to use this command'],
    ['Whitelist', 'whitelist add Steve', 'That player does not exist'],
    ['Kick', 'kick Steve', 'No player was found'],
    ['Ban', 'ban Steve', ''],
  ])('%s that the server does not carry out shows its reply under the player', async (label, command, reply) => {
    serverRunning.set(true);
    selectedServer.set('/srv/alpha');
    playerRoster.set(
      new Map([
        ['Alex', 1],
        ['Steve', 2],
      ]),
    );
    installPlayers({ online: ['Alex', 'Steve'], refuse: { [command]: reply } });
    renderAt('/players');
    await settle();
    const steve = within(document.querySelectorAll<HTMLElement>('.players-row')[1]);
    fireEvent.click(steve.getByRole('button', { name: `${label} Steve` }));
    if (label === 'Kick' || label === 'Ban') fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: label }));
    const what = label === 'Kick' ? 'Steve is still online.' : 'Steve was not added.';
    const text = reply === '' ? `${what} The server sent no reply.` : `${what} The server answered: ${reply.replace('§c', '')}`;
    expect((await steve.findByRole('alert')).textContent).toBe(text);
    expect(panel().getAllByRole('alert')).toHaveLength(1);
    // Carried out, the same button says nothing.
    const alex = within(document.querySelectorAll<HTMLElement>('.players-row')[0]);
    fireEvent.click(alex.getByRole('button', { name: `${label} Alex` }));
    if (label === 'Kick' || label === 'Ban') fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: label }));
    await waitFor(() => expect(panel().queryByRole('alert')).toBeNull());
  });

  it('a kick is asked first; cancelling sends nothing', async () => {
    serverRunning.set(true);
    playerRoster.set(new Map([['Steve', Date.now()]]));
    const { calls } = installPlayers();
    renderAt('/players');
    await settle();
    fireEvent.click(button('Kick Steve'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(button('Kick Steve'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Kick' }));
    // The kick is judged by the `list` that follows it a moment later; waited for here, so that it
    // doesn't land among a later test's commands.
    await waitFor(() => expect(commands(calls)).toEqual(['list', 'kick Steve', 'list']));
  });

  it('playtime: one day gives no chart, an online player counts as a session, nothing at all gives no card', async () => {
    // The clock stands still at a time the test sets: an online player's playtime runs to "now",
    // which a busy machine would otherwise move on while the view renders.
    const now = Date.UTC(2026, 5, 15, 12, 0, 0);
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
    playerRoster.set(new Map([['Nova', now - 65_000]]));
    installPlayers({ sessions: [{ name: 'Alex', join_ts: now - 3_000_000, leave_ts: now - 2_000_000 }] });
    renderAt('/players');
    await settle();
    expect(panel().getByRole('heading', { name: 'Playtime (last 30 days)' })).toBeTruthy();
    const rows = [...document.querySelectorAll('.players-table tbody tr')].map((r) =>
      [...r.querySelectorAll('td')].map((d) => d.textContent),
    );
    expect(rows.map((r) => r.slice(0, 3))).toEqual([
      ['Alex', '16m 40s', '1'],
      ['Nova', '1m 5s', '1'],
    ]);
    expect(rows[1][3]).toBe('Online now');
    expect(panel().getByText(/^Not enough playtime data yet/)).toBeTruthy();
  });

  it('no sessions and no one online: no playtime card', async () => {
    installPlayers();
    renderAt('/players');
    await settle();
    expect(panel().queryByText('Playtime (last 30 days)')).toBeNull();
  });
});

describe('Whitelist & Bans', () => {
  it('reads the three lists, sends the typed name trimmed and reads them again after 400 ms', async () => {
    serverRunning.set(true);
    const { sim, calls } = installPlayers({
      ops: [{ uuid: 'u1', name: 'Alex', level: 4, bypassesPlayerLimit: false }],
      bans: [{ uuid: 'u2', name: 'Griefer', created: '', source: '', expires: 'forever', reason: '' }],
    });
    renderAt('/players?tab=lists');
    await settle();
    expect(panel().getByText('No whitelisted players.')).toBeTruthy();
    expect(panel().getByText('Alex (level 4)')).toBeTruthy();
    expect(panel().getByText('Griefer: no reason given')).toBeTruthy();

    vi.useFakeTimers();
    const wl = within(panel().getByRole('region', { name: 'Whitelist' }));
    fireEvent.change(wl.getByPlaceholderText('Username'), { target: { value: '  Steve ' } });
    fireEvent.click(wl.getByRole('button', { name: 'Add' }));
    await act(async () => {});
    expect(commands(calls)).toEqual(['whitelist add Steve']);
    expect(sim.whitelist).toHaveLength(1);
    expect(wl.queryByText('Steve')).toBeNull();
    expect(wl.getByRole('button', { name: 'Add' }).getAttribute('aria-disabled')).toBe('true');
    await act(async () => vi.advanceTimersByTime(400));
    await act(async () => {});
    expect(wl.getByRole('heading').textContent).toBe('Whitelist (1)');
    expect(announcement.get()).toBe('Steve added to Whitelist.');
    expect(wl.getByText('Steve')).toBeTruthy();
    vi.useRealTimers();

    // A name removed is said, as one added is.
    fireEvent.click(wl.getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(wl.getByRole('heading').textContent).toBe('Whitelist (0)'), { timeout: 5000 });
    await waitFor(() => expect(announcement.get()).toBe('Steve removed from Whitelist.'));

    const ops = within(panel().getByRole('region', { name: 'Operators' }));
    fireEvent.change(ops.getByPlaceholderText('Search by name...'), { target: { value: 'zz' } });
    expect(ops.getByText('No matches.')).toBeTruthy();
  });

  it.each([
    // [the card, its button, the name typed or the entry's button, the command the server refuses, its reply]
    ['Whitelist', 'Add', 'Nobody', 'whitelist add Nobody', 'That player does not exist'],
    ['Operators', 'Op', 'Nobody', 'op Nobody', 'That player does not exist'],
    ['Banned Players', 'Ban', 'Nobody', 'ban Nobody', 'That player does not exist'],
    ['Operators', 'Deop', null, 'deop Alex', 'Nothing changed. The player is not an operator'],
    ['Banned Players', 'Unban', null, 'pardon Griefer', "Nothing changed. The player isn't banned"],
  ])(
    '%s: a change the lists do not hold shows the reply in its card and keeps the name (%s)',
    async (card, label, typed, command, reply) => {
      serverRunning.set(true);
      installPlayers({
        ops: [{ uuid: 'u1', name: 'Alex', level: 4, bypassesPlayerLimit: false }],
        bans: [{ uuid: 'u2', name: 'Griefer', created: '', source: '', expires: 'forever', reason: '' }],
        refuse: { [command]: reply },
      });
      renderAt('/players?tab=lists');
      await settle();
      const region = within(panel().getByRole('region', { name: card }));
      if (typed !== null) fireEvent.change(region.getByPlaceholderText('Username'), { target: { value: typed } });
      fireEvent.click(region.getByRole('button', { name: label }));
      const what = typed === null ? `${command.split(' ')[1]} was not removed.` : `${typed} was not added.`;
      expect((await region.findByRole('alert')).textContent).toBe(`${what} The server answered: ${reply}`);
      expect(panel().getAllByRole('alert')).toHaveLength(1);
      if (typed !== null) expect((region.getByPlaceholderText('Username') as HTMLInputElement).value).toBe(typed);
    },
  );

  it.each([
    // [the card, its button, the name typed, or null for the button of the entry "Grief er"]
    ['Whitelist', 'Add', 'bad name!'],
    ['Operators', 'Op', 'tab\there'],
    ['Banned Players', 'Ban', 'bad name!'],
    ['Banned Players', 'Ban', 'bell\u0007'],
    ['Whitelist', 'Add', 'no\u00a0break'],
    ['Operators', 'Op', 'ideographic\u3000space'],
    ['Banned Players', 'Unban', null],
  ])('%s: a name no command can carry is refused beside the field and nothing is sent (%s %j)', async (card, label, typed) => {
    serverRunning.set(true);
    const bans = [{ uuid: 'u2', name: 'Grief er', created: '', source: '', expires: 'forever', reason: '' }];
    const { sim, calls } = installPlayers({ bans });
    renderAt('/players?tab=lists');
    await settle();
    const region = within(panel().getByRole('region', { name: card }));
    // The refusal is brought in sight: a card at the foot of the page would leave it below the fold.
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    onTestFinished(() => {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    });
    if (typed !== null) fireEvent.change(region.getByPlaceholderText('Username'), { target: { value: typed } });
    fireEvent.click(region.getByRole('button', { name: label }));
    await settle();
    expect(region.getByRole('alert').textContent).toBe("A player name can't be empty or hold spaces or control characters.");
    expect(scrolled).toContain(region.getByRole('alert'));
    expect(commands(calls)).toEqual([]);
    expect([sim.whitelist, sim.ops, sim.bans]).toEqual([[], [], bans]);
    if (typed === null) return;
    // The name stays to be mended; typing takes the refusal away.
    const field = region.getByPlaceholderText('Username') as HTMLInputElement;
    expect(field.value).toBe(typed);
    fireEvent.change(field, { target: { value: 'Steve' } });
    expect(region.queryByRole('alert')).toBeNull();
  });

  it('takes the name the lists hold in another letter case as the one added', async () => {
    serverRunning.set(true);
    const whitelist = [{ uuid: 'u', name: 'Steve' }];
    // The game keeps the name as its account spells it.
    const { sim, calls } = installPlayers({
      refuse: { 'whitelist add steve': 'Added Steve to the whitelist' },
      hold: async (cmd, args) => {
        if (cmd === 'send_server_command' && args.command === 'whitelist add steve') sim.whitelist = whitelist;
      },
    });
    renderAt('/players?tab=lists');
    await settle();
    const wl = within(panel().getByRole('region', { name: 'Whitelist' }));
    fireEvent.change(wl.getByPlaceholderText('Username'), { target: { value: 'steve' } });
    fireEvent.click(wl.getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(wl.getByRole('heading').textContent).toBe('Whitelist (1)'));
    await settle();
    expect(commands(calls)).toEqual(['whitelist add steve']);
    expect(wl.queryByRole('alert')).toBeNull();
    expect((wl.getByPlaceholderText('Username') as HTMLInputElement).value).toBe('');
  });

  it.each([
    // [the card, its button, the name typed, what is said]
    ['Whitelist', 'Add', 'steve', 'Steve is already on the whitelist.'],
    ['Operators', 'Op', 'ALEX', 'Alex is already an operator.'],
    ['Banned Players', 'Ban', ' griefer ', 'Griefer is already banned.'],
  ])('%s: a name the list holds in any letter case is said to be there and nothing is sent', async (card, label, typed, said) => {
    serverRunning.set(true);
    const { calls } = installPlayers({
      whitelist: [{ uuid: 'u0', name: 'Steve' }],
      ops: [{ uuid: 'u1', name: 'Alex', level: 4, bypassesPlayerLimit: false }],
      bans: [{ uuid: 'u2', name: 'Griefer', created: '', source: '', expires: 'forever', reason: '' }],
    });
    renderAt('/players?tab=lists');
    await settle();
    const region = within(panel().getByRole('region', { name: card }));
    fireEvent.change(region.getByPlaceholderText('Username'), { target: { value: typed } });
    fireEvent.click(region.getByRole('button', { name: label }));
    await settle();
    expect(region.getByRole('status').textContent).toBe(said);
    expect(commands(calls)).toEqual([]);
    expect((region.getByPlaceholderText('Username') as HTMLInputElement).value).toBe(typed);
  });

  it('a failed command shows its text and reads nothing again; the lists stay shown while stopped', async () => {
    serverRunning.set(true);
    const { calls } = installPlayers({ fail: { send_server_command: 'Server is not running' } });
    renderAt('/players?tab=lists');
    await settle();
    const bans = within(panel().getByRole('region', { name: 'Banned Players' }));
    fireEvent.change(bans.getByPlaceholderText('Username'), { target: { value: 'Steve' } });
    fireEvent.click(bans.getByRole('button', { name: 'Ban' }));
    await settle();
    expect(panel().getByRole('alert').textContent).toBe('Server is not running');
    expect(calls.filter((c) => c.cmd === 'read_banned_players')).toHaveLength(1);
    act(() => serverRunning.set(false));
    expect(panel().getByText(/^Server isn't running. Start it to add or remove entries./)).toBeTruthy();
    expect((bans.getByRole('button', { name: 'Ban' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('reopened, shows the cached lists at once', async () => {
    installPlayers({ whitelist: [{ uuid: 'u', name: 'Kept' }] });
    renderAt('/players?tab=lists');
    await settle();
    installPlayers({ saved: null });
    renderAt('/players?tab=lists');
    expect(screen.getAllByText('Kept')).toHaveLength(2);
  });
});

describe('Permissions', () => {
  const open = async (init: Parameters<typeof installPlayers>[0], running = false) => {
    selectedServer.set('/srv/alpha');
    serverRunning.set(running);
    installPlayers(init);
    const page = renderAt('/players?tab=permissions');
    await settle();
    return page;
  };

  it.each([
    [{ luckperms: null }, false, 'No LuckPerms installation detected.'],
    [{ fail: { get_luckperms_info: 'Command get_luckperms_info not found' } }, false, 'No LuckPerms installation detected.'],
    [
      { luckperms: { installed: true, web_editor_url: 'http://localhost:8076', needs_command: false } },
      false,
      'Start the server to use the LuckPerms permission editor.',
    ],
    [{ game: 'rust' as const }, true, 'LuckPerms Permission Editor is Minecraft only'],
  ])('%j (running %s) shows %j', async (init, running, text) => {
    await open(init, running);
    expect(panel().getByText(text)).toBeTruthy();
    expect(document.querySelector('iframe')).toBeNull();
  });

  it('embeds the editor while the server runs', async () => {
    await open({ luckperms: { installed: true, web_editor_url: 'http://localhost:8076', needs_command: false } }, true);
    const frame = panel().getByTitle('LuckPerms Editor') as HTMLIFrameElement;
    expect(frame.src).toBe('http://localhost:8076/');
  });

  it('without LuckPerms leads to the Content page', async () => {
    const page = await open({ luckperms: null });
    fireEvent.click(button('Open Content'));
    expect(page.where()).toBe('/content');
  });

  it('without a server shows the placeholder', async () => {
    installPlayers();
    renderAt('/players?tab=permissions');
    expect(panel().getByText('No server selected. Choose one on the Overview page first.')).toBeTruthy();
  });
});
