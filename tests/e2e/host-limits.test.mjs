// The test host against peers that misbehave: a call too large to parse is refused with its size,
// and a request that stops half way is dropped instead of held; commands go on answering meanwhile.
import assert from 'node:assert/strict';
import net from 'node:net';
import { test } from 'node:test';
import { STEP_MS, TEST_MS, TOKEN, URL_BASE, core } from './support.mjs';

const { hostname, port } = new URL(URL_BASE);

test('a call larger than the limit is refused with a clear error', { timeout: TEST_MS }, async () => {
  const res = await fetch(`${URL_BASE}/ipc/set_ai_provider`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${TOKEN}` },
    body: JSON.stringify({ provider: 'x'.repeat(20 << 20) }),
  });
  assert.equal(res.status, 400);
  assert.equal(await res.json(), 'The call is too large (20 MB; at most 16 MB).');
  assert.ok(Array.isArray(await core('get_known_servers')));
});

test('a request that stops half way is dropped', { timeout: TEST_MS }, async () => {
  const socket = net.connect(Number(port), hostname);
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('error', reject);
  });
  socket.write(`POST /ipc/get_known_servers HTTP/1.1\r\nHost: ${hostname}\r\nContent-Length: 100\r\n\r\n{`);
  const closed = new Promise((resolve) => socket.once('close', () => resolve(true)));
  assert.ok(Array.isArray(await core('get_known_servers')));
  // The host's time-out for a request to arrive whole is 10 s; a step's limit is room for a busy machine.
  const timeout = new Promise((resolve) => setTimeout(() => resolve(false), STEP_MS).unref());
  const dropped = await Promise.race([closed, timeout]);
  socket.destroy();
  assert.ok(dropped, `the half-open request was held for ${STEP_MS / 1000} s`);
});
