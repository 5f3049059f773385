// Server supervision through the test host's IPC, as the page drives it: start the fake game server,
// follow its console, send it a command over RCON, stop it.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { JAR, STEP_MS, TEST_MS, core as invoke, freePort, serverPid } from './support.mjs';

async function until(what, check, limitMs = STEP_MS) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

let folder;

before(async () => {
  assert.ok(existsSync(JAR), `the fake server jar is built (target fake_server_jar): ${JAR}`);
  folder = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-server-'));
  copyFileSync(JAR, path.join(folder, 'fake-server.jar'));
  writeFileSync(path.join(folder, 'server.properties'), `server-port=${await freePort()}\n`);
});

after(() => {
  // Whatever happened above, no server outlives the test.
  const pid = serverPid(folder);
  if (pid) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  rmSync(folder, { recursive: true, force: true });
});

test('start, console, command and stop of a server', { timeout: TEST_MS }, async () => {
  assert.equal(await invoke('is_server_running', { folder }), false);
  assert.equal(await invoke('start_server', { folder }), null);
  await assert.rejects(invoke('start_server', { folder }), /Server is already running/);
  assert.equal(await invoke('is_server_running', { folder }), true);

  const lines = await until('the ready line', async () => {
    const capture = await invoke('get_console_capture', { folder });
    return capture.some((l) => /Done \([^)]*\)! For help/.test(l)) ? capture : null;
  });
  assert.ok(lines[0].includes('Starting minecraft server'), lines[0]);

  assert.equal(
    await invoke('send_server_command', { folder, command: 'list' }),
    'There are 0 of a max of 20 players online: ',
  );
  await invoke('send_server_command', { folder, command: 'say hello from the page' });
  await until('the said line in the capture', async () =>
    (await invoke('get_console_capture', { folder })).some((l) => l.endsWith('[Rcon] hello from the page')),
  );
  const log = await invoke('read_server_log', { folder, offset: 0 });
  assert.ok(log.lines.some((l) => l.endsWith('[Rcon] hello from the page')));
  assert.ok(log.next_offset > 0);

  assert.equal(await invoke('stop_server', { folder }), null);
  await until('the server to stop', async () => (await invoke('is_server_running', { folder })) === false);
  await assert.rejects(invoke('stop_server', { folder }), /Server is not running/);
  await assert.rejects(invoke('send_server_command', { folder, command: 'list' }), /Server is not running/);
  const finalLines = await invoke('get_console_capture', { folder });
  assert.ok(finalLines.some((l) => l.includes('Stopping the server')));
});
