// The plugin calls the page sends, against the table the core's router is tested with
// (tests/unit/fixtures/page_plugin_calls.json): same names, same argument objects, in order.
/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import * as plugins from '../ipc/plugins';
import { installCore } from '../test/core';
import { appWindow, deepLink, processControl } from './bridge';

type Kind = 'null' | 'boolean' | 'number' | 'text' | 'texts' | 'bytes' | 'any';
interface Row {
  cmd: string;
  args: Record<string, unknown>;
  reply: Kind;
  sample?: string;
}

const tableFile = fileURLToPath(new globalThis.URL('../../../tests/unit/fixtures/page_plugin_calls.json', import.meta.url));
const table = JSON.parse(readFileSync(tableFile, 'utf8')) as { calls: Record<string, Row[]> };

const listenAndStop = async (start: () => Promise<() => void>) => (await start())();

// Each page function of the table, called the way the table's arguments were made.
const callers: Record<string, () => Promise<unknown>> = {
  pickFolder: () => plugins.pickFolder(),
  pickFiles: () => plugins.pickFiles(),
  pickImage: () => plugins.pickImage(),
  pickLogFile: () => plugins.pickLogFile(),
  readImageDataUrl: () => plugins.readImageDataUrl('@dir/server-icon.png'),
  readServerIcon: () => plugins.readServerIcon('@dir'),
  fileSize: () => plugins.fileSize('@dir/server-icon.png'),
  pickRecipeSavePath: () => plugins.pickRecipeSavePath('Pack'),
  pickSavePath: () => plugins.pickSavePath('server.properties'),
  pickRecipeFile: () => plugins.pickRecipeFile(),
  openUrl: () => plugins.openUrl('https://kettleway.app/help'),
  openCommandsReference: () => plugins.openCommandsReference(),
  openPath: () => plugins.openPath('@dir'),
  documentsFolder: () => plugins.documentsFolder(),
  joinPath: () => plugins.joinPath('@dir', 'Kettleway Servers'),
  onDownloadProgress: () => listenAndStop(() => plugins.onDownloadProgress(() => {})),
  onModCompatProgress: () => listenAndStop(() => plugins.onModCompatProgress(() => {})),
  onDragDrop: () => listenAndStop(() => plugins.onDragDrop(() => {})),
  onKeyringUnavailable: () => listenAndStop(() => plugins.onKeyringUnavailable(() => {})),
  onKeyringPrompt: () => listenAndStop(() => plugins.onKeyringPrompt(() => {})),
  onRestoreRolledBack: () => listenAndStop(() => plugins.onRestoreRolledBack(() => {})),
  'appWindow.minimize': () => appWindow.minimize(),
  'appWindow.toggleMaximize': () => appWindow.toggleMaximize(),
  'appWindow.isMaximized': () => appWindow.isMaximized(),
  'appWindow.close': () => appWindow.close(),
  'appWindow.destroy': () => appWindow.destroy(),
  'appWindow.startDragging': () => appWindow.startDragging(),
  'appWindow.setTheme': () => appWindow.setTheme('dark'),
  'appWindow.firstViewShown': () => appWindow.firstViewShown(),
  'appWindow.onResized': () => listenAndStop(() => appWindow.onResized(() => {})),
  'appWindow.onCloseRequested': () => listenAndStop(() => appWindow.onCloseRequested(() => {})),
  'deepLink.getCurrent': () => deepLink.getCurrent(),
  'processControl.exit': () => processControl.exit(),
  'processControl.restart': () => processControl.restart(),
};

// What a core answers for each kind of reply.
function sampleReply(row: Row): unknown {
  switch (row.reply) {
    case 'boolean':
      return false;
    case 'number':
      return 4;
    case 'text':
      return row.sample ?? 'text';
    case 'texts':
      return ['@dir/a', '@dir/b'];
    case 'bytes':
      return [137, 80];
    default:
      return null;
  }
}

describe('plugin calls of the page', () => {
  it.each(Object.entries(table.calls))('%s sends what the core is tested with', async (name, rows) => {
    const caller = callers[name];
    expect(caller, `no caller for ${name}`).toBeTypeOf('function');
    const calls = installCore((cmd) => {
      const row = rows.find((r) => r.cmd === cmd);
      return row ? sampleReply(row) : null;
    });
    await caller();
    expect(calls).toEqual(rows.map(({ cmd, args }) => ({ cmd, args })));
  });

  it('covers every plugin page function but the sign-in hand-off (its state is random)', () => {
    const functions = Object.entries(plugins)
      .filter(([, v]) => typeof v === 'function')
      .map(([k]) => k)
      .filter((k) => k !== 'base64' && k !== 'openSignInPage');
    expect(functions.filter((k) => !(k in table.calls))).toEqual([]);
    expect(Object.keys(callers).sort()).toEqual(Object.keys(table.calls).sort());
  });
});
