import { describe, expect, it, vi } from 'vitest';
import { appWindow, invoke } from '../platform/bridge';
import { deferred, installCore } from '../test/core';
import * as ipc from './index';
import { COMMANDS } from './commands.gen';

const camel = (s: string) => s.replace(/_([a-z0-9])/g, (_, ch: string) => ch.toUpperCase());

describe('command functions', () => {
  it('exist once for every page command and send exactly its keys, in order', async () => {
    const calls = installCore();
    const exported = ipc as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
    const pageCommands = COMMANDS.filter((c) => c.page);
    expect(pageCommands).toHaveLength(201);
    for (const c of pageCommands) {
      const fn = exported[camel(c.name)];
      expect(fn, c.name).toBeTypeOf('function');
      // Beyond four arguments a command function takes one object of them by key.
      if (c.keys.length > 4) await fn(Object.fromEntries(c.keys.map((k) => [k, 'x'])));
      else await fn(...c.keys.map(() => 'x'));
      const last = calls.at(-1)!;
      expect(last.cmd).toBe(c.name);
      expect(Object.keys(last.args)).toEqual(c.keys);
    }
    for (const c of COMMANDS.filter((c) => !c.page)) expect(exported[camel(c.name)], c.name).toBeUndefined();
  });

  it.each([
    ['a command without arguments sends {}', () => ipc.getKnownServers(), 'get_known_servers', {}],
    [
      'add_automation_rule with five parameters sends the six trailing keys as null',
      () =>
        ipc.addAutomationRule({
          folder: '/srv/a',
          trigger: 'player_join',
          emptyMinutes: null,
          actions: [{ kind: 'x' }],
          firstJoinOnly: true,
        }),
      'add_automation_rule',
      {
        folder: '/srv/a',
        trigger: 'player_join',
        emptyMinutes: null,
        actions: [{ kind: 'x' }],
        firstJoinOnly: true,
        scheduleMinutes: null,
        cpuThreshold: null,
        memoryThresholdMb: null,
        condition: null,
        cooldownMinutes: null,
        circuitBreakerMaxPerHour: null,
      },
    ],
    [
      'update_automation_rule keeps given trailing values',
      () =>
        ipc.updateAutomationRule({
          folder: '/srv/a',
          id: 'r1',
          trigger: 'schedule',
          emptyMinutes: 5,
          actions: [],
          firstJoinOnly: false,
          scheduleMinutes: 30,
        }),
      'update_automation_rule',
      {
        folder: '/srv/a',
        id: 'r1',
        trigger: 'schedule',
        emptyMinutes: 5,
        actions: [],
        firstJoinOnly: false,
        scheduleMinutes: 30,
        cpuThreshold: null,
        memoryThresholdMb: null,
        condition: null,
        cooldownMinutes: null,
        circuitBreakerMaxPerHour: null,
      },
    ],
    [
      'report_crash without a code sends code null',
      () => ipc.reportCrash('app', 'boom', 'stack'),
      'report_crash',
      { kind: 'app', summary: 'boom', detail: 'stack', code: null },
    ],
    [
      'device_login without a code',
      () => ipc.deviceLogin('a@b.c', 'pw'),
      'device_login',
      { email: 'a@b.c', password: 'pw', totpCode: null },
    ],
    [
      'generate_plugin without a folder',
      () => ipc.generatePlugin('a plugin'),
      'generate_plugin',
      { description: 'a plugin', serverFolder: null },
    ],
    [
      'write_server_icon sends the bytes as numbers',
      () => ipc.writeServerIcon('/srv/a', new Uint8Array([0x89, 0x50])),
      'write_server_icon',
      { folder: '/srv/a', bytes: [137, 80] },
    ],
    [
      'write_server_icon takes an ArrayBuffer too',
      () => ipc.writeServerIcon('/srv/a', new Uint8Array([0, 255]).buffer),
      'write_server_icon',
      { folder: '/srv/a', bytes: [0, 255] },
    ],
  ])('%s', async (_name, call, cmd, args) => {
    const calls = installCore();
    await call();
    expect(calls).toEqual([{ cmd, args }]);
  });

  it('resolves with the parsed reply and rejects with the message text', async () => {
    installCore((cmd) => {
      if (cmd === 'get_known_servers') return ['/srv/a', '/srv/b'];
      if (cmd === 'start_server') throw new Error('Failed to start server: port 25565 is in use');
      throw `Command ${cmd} not found`;
    });
    await expect(ipc.getKnownServers()).resolves.toEqual(['/srv/a', '/srv/b']);
    await expect(ipc.startServer('/srv/a')).rejects.toBe('Failed to start server: port 25565 is in use');
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });
});

describe('plugin page functions', () => {
  it('readServerIcon reads folder/server-icon.png and yields null on any failure', async () => {
    const calls = installCore((cmd, args) => {
      if (cmd === 'plugin:fs|read_file' && args.path === '/srv/a/server-icon.png') return [0x89, 0x50, 0x4e, 0x47];
      throw 'No such file or directory';
    });
    await expect(ipc.readServerIcon('/srv/a')).resolves.toBe('data:image/png;base64,iVBORw==');
    await expect(ipc.readServerIcon('/srv/empty')).resolves.toBeNull();
    expect(calls.map((c) => c.args.path)).toEqual(['/srv/a/server-icon.png', '/srv/empty/server-icon.png']);
    // readImageDataUrl passes the failure on.
    await expect(ipc.readImageDataUrl('/nope.png')).rejects.toBe('No such file or directory');
  });

  it.each([
    ['one path', '/logs/latest.log', { path: '/logs/latest.log', contents: 'line 1\n' }],
    ['a cancelled dialog', null, null],
    ['a list of paths', ['/a.log', '/b.log'], null],
  ])('pickLogFile with %s', async (_name, chosen, expected) => {
    const calls = installCore((cmd) => (cmd === 'plugin:dialog|open' ? chosen : 'line 1\n'));
    await expect(ipc.pickLogFile()).resolves.toEqual(expected);
    expect(calls[0]).toEqual({
      cmd: 'plugin:dialog|open',
      args: { multiple: false, filters: [{ name: 'Logs', extensions: ['log', 'txt'] }] },
    });
    expect(calls.slice(1)).toEqual(expected ? [{ cmd: 'plugin:fs|read_text_file', args: { path: chosen } }] : []);
  });

  it('pickRecipeSavePath suggests the name with .json and the recipe filter', async () => {
    const calls = installCore(() => '/home/u/My Pack.json');
    await expect(ipc.pickRecipeSavePath('My Pack')).resolves.toBe('/home/u/My Pack.json');
    expect(calls[0]).toEqual({
      cmd: 'plugin:dialog|save',
      args: { defaultPath: 'My Pack.json', filters: [{ name: 'Kettleway Recipe', extensions: ['json'] }] },
    });
  });

  it('openSignInPage opens /app-connect with the given state', async () => {
    const calls = installCore();
    await ipc.openSignInPage('0123abcd');
    const url = new URL(calls[0].args.url as string);
    expect(url.pathname).toBe('/app-connect');
    expect(url.searchParams.get('state')).toBe('0123abcd');
  });
});

describe('events', () => {
  it('delivers mod-compat-progress as two numbers and tells the core on listen and unlisten', async () => {
    const calls = installCore();
    const seen: [number, number][] = [];
    const stop = await ipc.onModCompatProgress((checked, total) => seen.push([checked, total]));
    window.__KETTLEWAY_EVENT__('mod-compat-progress', { checked: 2, total: 5 });
    window.__KETTLEWAY_EVENT__('download-progress', { label: 'Java', percent: 10 });
    stop();
    window.__KETTLEWAY_EVENT__('mod-compat-progress', { checked: 3, total: 5 });
    expect(seen).toEqual([[2, 5]]);
    expect(calls).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'mod-compat-progress' } },
      { cmd: 'plugin:event|unlisten', args: { event: 'mod-compat-progress' } },
    ]);
  });

  it('a refused listen rejects and leaves no handler behind', async () => {
    installCore(() => {
      throw 'event not permitted';
    });
    const handler = vi.fn();
    await expect(ipc.onDownloadProgress(handler)).rejects.toBe('event not permitted');
    window.__KETTLEWAY_EVENT__('download-progress', { label: 'x', percent: 1 });
    expect(handler).not.toHaveBeenCalled();
  });

  it.each([
    ['destroys the window unless the handler prevents it', false, ['plugin:event|listen', 'plugin:window|destroy']],
    ['keeps the window when the handler prevents it', true, ['plugin:event|listen']],
  ])('a close request %s', async (_name, prevent, expected) => {
    const calls = installCore();
    const asked = deferred<void>();
    const stop = await appWindow.onCloseRequested(async (e) => {
      await Promise.resolve();
      if (prevent) e.preventDefault();
      asked.resolve();
    });
    window.__KETTLEWAY_EVENT__('kettleway://close-requested', null);
    await asked.promise;
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.map((c) => c.cmd)).toEqual(expected);
    stop();
  });
});
