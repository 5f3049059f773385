// The Networking page against a test host of its own whose outside world is stand-ins on
// loopback: an SSDP responder and a UPnP device, the public-IP service, DuckDNS and Cloudflare, and
// pkexec and ufw as recording scripts first on the host's PATH. Port forwarding is enabled and
// disabled through the router and the firewall, DuckDNS and Cloudflare are switched on.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ARTIFACTS, TEST_MS, collectProblems, launchBrowser, listen, noteShown, recordingServer, screenshot, startHost, waitUntil } from './support.mjs';

// The outside services, recording what they were asked.
function standIns() {
  const records = [];
  const { server: web, requests } = recordingServer((req, body, send) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/ip') return send(200, '203.0.113.7\n', 'text/plain');
    if (url.pathname === '/update') return send(200, url.searchParams.get('token') === 'duck-token' ? 'OK' : 'KO', 'text/plain');
    if (url.pathname === '/rootDesc.xml')
      return send(
        200,
        '<?xml version="1.0"?><root><device><serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>' +
          '<controlURL>/ctl/IPConn</controlURL></service></serviceList></device></root>',
        'text/xml',
      );
    if (url.pathname === '/ctl/IPConn') return send(200, '<ok/>', 'text/xml');
    if (url.pathname === '/client/v4/zones') return send(200, { success: true, errors: [], result: [{ id: 'zone1' }] });
    if (url.pathname === '/client/v4/zones/zone1/dns_records') {
      if (req.method === 'POST') records.push(JSON.parse(body));
      return send(200, { success: true, errors: [], result: req.method === 'POST' ? {} : records.map((_, i) => ({ id: `r${i}` })) });
    }
    send(404, 'no such thing', 'text/plain');
  });
  const ssdp = dgram.createSocket('udp4');
  return { web, ssdp, requests, records };
}

let world;
let host;
let browser;
let work;
let folder;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  work = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-net-'));
  world = standIns();
  const webPort = await listen(world.web);
  await new Promise((resolve) => world.ssdp.bind(0, '127.0.0.1', resolve));
  world.ssdp.on('message', (_msg, from) => {
    const answer = `HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: http://127.0.0.1:${webPort}/rootDesc.xml\r\n\r\n`;
    world.ssdp.send(answer, from.port, from.address);
  });

  // pkexec and ufw that record their arguments, first on the host's search path.
  const bin = path.join(work, 'bin');
  mkdirSync(bin);
  for (const name of ['pkexec', 'ufw']) {
    writeFileSync(path.join(bin, name), `#!/bin/sh\necho "${name} $*" >> '${path.join(work, 'firewall.log')}'\nexit 0\n`);
    chmodSync(path.join(bin, name), 0o755);
  }

  const base = `http://127.0.0.1:${webPort}`;
  host = await startHost({
    endpoints: { public_ip: `${base}/ip`, duckdns: base, cloudflare: base, ssdp: `127.0.0.1:${world.ssdp.address().port}` },
    env: { PATH: `${bin}:${process.env.PATH}` },
  });
  folder = path.join(work, 'alpha');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'server.properties'), 'motd=A Minecraft Server\nserver-port=25565\n');
  await host.core('set_saved_server_folder', { folder });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  world?.web.close();
  world?.ssdp.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const firewallLog = () => (existsSync(path.join(work, 'firewall.log')) ? readFileSync(path.join(work, 'firewall.log'), 'utf8') : '');

describe('networking', () => {
  test('port forwarding through the router and the firewall', { timeout: TEST_MS }, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const problems = collectProblems(page);
    try {
      await page.goto(host.pageUrl('#/networking'));
      const check = page.getByRole('region', { name: /Check if friends can join/ });
      const forwarding = page.getByRole('region', { name: /Let friends connect automatically/ });
      await forwarding.getByText('For extra reliability, Kettleway can also add a matching firewall rule').waitFor();

      // Something listens: the check says so and shows the public address once revealed.
      const listener = net.createServer();
      const listening = await listen(listener);
      await check.getByLabel('Port:').fill(String(listening));
      await check.getByRole('button', { name: 'Check' }).click();
      await check.getByText(`Port ${listening}: listening locally`).waitFor();
      await check.getByRole('button', { name: 'Show' }).click();
      await check.getByText('203.0.113.7', { exact: true }).waitFor();
      listener.close();

      // The router is found, then the port forwarded with a firewall rule.
      await forwarding.getByRole('button', { name: 'Advanced' }).click();
      await forwarding.getByRole('button', { name: 'Discover Router' }).click();
      await forwarding.getByText('Found a UPnP-capable router (local IP 127.0.0.1).').waitFor();
      await forwarding.getByRole('button', { name: 'Enable', exact: true }).click();
      await forwarding.getByText('Port 25565 forwarded via UPnP (TCP + UDP) Firewall rule added.').waitFor();
      const soap = world.requests.filter((r) => r.url === '/ctl/IPConn');
      // Each mapping is read back for the lease the router granted.
      const add = '"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping"';
      const readBack = '"urn:schemas-upnp-org:service:WANIPConnection:1#GetSpecificPortMappingEntry"';
      assert.deepEqual(
        soap.map((r) => r.headers.soapaction),
        [add, readBack, add, readBack],
      );
      assert.match(soap[0].body, /<NewPortMappingDescription>Kettleway Minecraft Server<\/NewPortMappingDescription>/);
      assert.equal(firewallLog(), 'ufw --version\npkexec ufw allow 25565/tcp\npkexec ufw allow 25565/udp\n');
      // The page keeps the setting once the router answered: saved just after the answer shows.
      await waitUntil('the forwarding saved as on', async () => (await host.core('get_upnp_settings', { folder })).enabled === true);
      await forwarding.getByRole('button', { name: 'Show' }).click();
      await forwarding.getByText('203.0.113.7:25565').waitFor();
      await page.mouse.move(0, 0);
      await screenshot(page, 'e2e-networking-port-forwarding.png', { fullPage: true });
      await forwarding.getByRole('button', { name: 'More information' }).first().hover();
      await page.getByRole('tooltip').getByText(/^Technical name: uPnP port forwarding\./).waitFor();
      await screenshot(page, 'e2e-networking-tooltip.png');

      await forwarding.getByRole('button', { name: 'Disable' }).click();
      await forwarding.getByText('Port mapping removed.').waitFor();
      assert.match(firewallLog(), /pkexec ufw delete allow 25565\/tcp\npkexec ufw delete allow 25565\/udp\n$/);
      // The page keeps the setting once the router answered: saved just after the answer shows.
      await waitUntil('the forwarding saved as off', async () => (await host.core('get_upnp_settings', { folder })).enabled === false);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('DuckDNS and Cloudflare names for the server', { timeout: TEST_MS }, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const problems = collectProblems(page);
    try {
      await page.goto(host.pageUrl('#/networking?tab=domain'));
      await page.getByText('Give your server a name').waitFor();

      // DuckDNS: a wrong token is refused and said so; the right one points the name here.
      await page.getByLabel('DuckDNS subdomain').fill('mybox');
      await page.getByLabel('DuckDNS token').fill('wrong');
      await page.getByRole('button', { name: 'Enable', exact: true }).click();
      await page.getByText('DuckDNS rejected the update - check the subdomain and token are correct.').waitFor();
      await page.getByLabel('DuckDNS token').fill('duck-token');
      // The message goes by itself after a few seconds: noted as it comes.
      const duckUpdated = await noteShown(page, 'Saved and updated - your DuckDNS domain now points here.');
      await page.getByRole('button', { name: 'Update Now' }).click();
      await waitUntil('the DuckDNS update said', duckUpdated);
      await page.getByText('mybox.duckdns.org:25565').waitFor();
      const duck = world.requests.filter((r) => r.url.startsWith('/update?')).map((r) => r.url);
      assert.deepEqual(duck, ['/update?domains=mybox.duckdns.org&token=wrong&ip=', '/update?domains=mybox.duckdns.org&token=duck-token&ip=']);
      // The name is handed to the server's settings after the message shows.
      await waitUntil('the DuckDNS name in the server settings', async () => (await host.core('get_custom_domain', { folder })) === 'mybox.duckdns.org');
      await page.mouse.move(0, 0);
      await screenshot(page, 'e2e-networking-duckdns.png', { fullPage: true });

      // Cloudflare: the record is created with the public address.
      await page.getByRole('button', { name: 'On Cloudflare' }).click();
      await page.getByLabel('Cloudflare API token').fill('cf-token');
      await page.getByLabel('Root domain').fill('example.org');
      await page.getByLabel('Subdomain to point').fill('play.example.org');
      const cfUpdated = await noteShown(page, 'Saved and updated - your domain now points here.');
      await page.getByRole('button', { name: 'Enable', exact: true }).click();
      await waitUntil('the Cloudflare update said', cfUpdated);
      assert.deepEqual(world.records, [{ content: '203.0.113.7', name: 'play.example.org', proxied: false, ttl: 60, type: 'A' }]);
      const cf = world.requests.filter((r) => r.url.startsWith('/client/v4'));
      assert.ok(cf.every((r) => r.headers.authorization === 'Bearer cf-token'));
      const settings = await host.core('get_cloudflare_settings', { folder });
      assert.equal(settings.enabled, true);
      assert.ok(settings.last_update_unix > 0);
      await screenshot(page, 'e2e-networking-cloudflare.png', { fullPage: true });

      // The manual records carry the public address and the game port.
      await page.getByRole('button', { name: "I'll do it myself" }).click();
      await page.getByText('mybox.duckdns.org -> 203.0.113.7').waitFor();
      await page.getByText('_minecraft._tcp.mybox.duckdns.org -> 0 5 25565 mybox.duckdns.org').waitFor();
      await screenshot(page, 'e2e-networking-manual.png', { fullPage: true });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
