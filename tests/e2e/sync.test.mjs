// Wi-Fi Drop's session and peer server against the real binary: a taken peer port, the peer
// protocol's answers as another device sees them, and two hosts on one LAN that find each other
// through a manual add; and the consent that a file needs before it is stored.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { createNetwork, startApp, until, waitExit } from './lib/harness.mjs';

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
  'access-control-allow-headers': 'Content-Type, X-Filename, X-Filesize, X-Sender-Name, ' +
    'X-Sender-Platform, X-Sender-Host, X-Sender-Port, X-Verification-PIN, X-Pairing-PIN, ' +
    'X-Supports-Precheck, X-File-SHA256, X-Exif-Timestamp, X-Camera-Make, X-Camera-Model',
};

function assertCors(res, what) {
  for (const [name, value] of Object.entries(CORS)) assert.equal(res.headers.get(name), value, `${what}: ${name}`);
}

test('with the peer port taken the program warns, and the UI and the session still work', async () => {
  const blocker = net.createServer();
  await new Promise((r) => blocker.listen(8922, '0.0.0.0', r));
  const app = await startApp();
  try {
    await until(() => app.stderr().includes('running at'), 'the start line');
    assert.match(app.stderr(), /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} \[Lumodesk\] Warning: unable to start Wi-Fi Drop server on port 8922: listen tcp4 0\.0\.0\.0:8922: bind: address already in use$/m);
    assert.match(app.stderr(), /Lumodesk \(.+\) running at http:\/\/127\.0\.0\.1:8924\/ \(Wi-Fi Drop on http:\/\/127\.0\.0\.1:8922\/\)$/m);

    assert.equal((await app.api('/api/app-info')).json.name, 'Lumodesk');
    const state = await app.api('/api/sync/state');
    assert.equal(state.status, 200);
    assert.equal(state.json.port, 8922);
    assert.match(state.json.devicePin, /^[1-9]\d{5}$/);
    assert.equal(state.json.isDiscovering, false);
    assert.equal(state.json.hasWifiOrLan, false);
    assert.equal(state.json.peers, null);
    assert.equal(state.json.sharedFiles, null);
    // Only loopback here: no address a phone could open, so neither a URL nor a QR image.
    assert.equal(state.json.webDropUrl, '');
    assert.equal((await app.api('/api/sync/qr')).text, '{"dataUrl":""}\n');

    const on = await app.api('/api/sync/discovery', { enabled: true });
    assert.equal(on.json.isDiscovering, true);
    const renamed = await app.api('/api/sync/device-name', { name: '  Den PC ' });
    assert.equal(renamed.json.deviceName, 'Den PC');
    const pin = await app.api('/api/sync/regenerate-pin', {});
    assert.match(pin.text, /^\{"pin":"[1-9]\d{5}"\}\n$/);
    assert.equal((await app.api('/api/sync/state')).json.devicePin, pin.json.pin);
    assert.equal((await app.api('/api/sync/clear-progress', {})).text, '{"ok":true}\n');

    // The blocker is still the only one on the port.
    assert.equal(app.stderr().match(/Warning/g).length, 1);
    process.kill(app.proc.pid, 'SIGTERM');
    assert.equal((await waitExit(app)).code, 0);
  } finally {
    await app.stop();
    blocker.close();
  }
});

test('two hosts: the peer protocol seen from the LAN, and a manual add that registers both ways', async () => {
  const net2 = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.61.2/24' }] },
    { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.61.3/24' }] },
  ]);
  const apps = [];
  try {
    const [a, b] = [net2.hosts.a, net2.hosts.b];
    const appA = await startApp({ netns: a, args: ['--addr', `${a.addrs[0]}:8924`] });
    apps.push(appA);
    const appB = await startApp({ netns: b, args: ['--addr', `${b.addrs[0]}:8924`] });
    apps.push(appB);
    await until(() => appB.stderr().includes('running at'), 'the start line');
    assert.ok(appB.stderr().includes(`running at http://${b.addrs[0]}:8924/ (Wi-Fi Drop on http://${b.addrs[0]}:8922/)`), appB.stderr());
    assert.ok(!appB.stderr().includes('Warning'), appB.stderr());

    // Distinct names, and discovery off on both, so that only the manual add introduces them.
    // A beacon heard just before the switch can still set off a registration either way that
    // lands after it; switch off until both lists stay empty for a while.
    assert.equal((await appA.api('/api/sync/device-name', { name: 'Alpha' })).json.deviceName, 'Alpha');
    assert.equal((await appB.api('/api/sync/device-name', { name: 'Bravo' })).json.deviceName, 'Bravo');
    await until(async () => {
      for (const app of [appA, appB]) {
        assert.equal((await app.api('/api/sync/discovery', { enabled: false })).json.isDiscovering, false);
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const lists = await Promise.all([appA, appB].map(async (app) => (await app.api('/api/sync/state')).json.peers));
      return lists.every((peers) => peers === null);
    }, 'both peer lists to stay empty with discovery off');

    // B's peer server as the runner on the LAN sees it.
    const peerB = `http://${b.addrs[0]}:8922`;
    const stateB = (await appB.api('/api/sync/state')).json;
    const info = await fetch(`${peerB}/info`);
    assert.equal(info.status, 200);
    assert.equal(info.headers.get('content-type'), 'application/json');
    assertCors(info, '/info');
    assert.equal(await info.text(),
      `{"ip":"${b.addrs[0]}","name":"Bravo","pin":"${stateB.devicePin}","platform":"LINUX","port":8922}\n`);
    for (const target of ['/peer/register', '/transfer']) {
      const pre = await fetch(peerB + target, { method: 'OPTIONS' });
      assert.equal(pre.status, 200, target);
      assert.equal(await pre.text(), '', target);
      assertCors(pre, `OPTIONS ${target}`);
    }
    const get = await fetch(`${peerB}/peer/register`, { headers: { 'X-Sender-Name': 'Sneaky' } });
    assert.equal(get.status, 405);
    assert.equal(get.headers.get('content-type'), 'text/plain; charset=utf-8');
    assert.equal(get.headers.get('x-content-type-options'), 'nosniff');
    assert.equal(await get.text(), 'Method not allowed\n');
    assertCors(get, 'GET /peer/register');
    const icon = await fetch(`${peerB}/favicon.ico`);
    assert.equal(icon.status, 404);
    assert.equal(await icon.text(), '404 page not found\n');
    assertCors(icon, '404');
    // The runner that asked /info is a browser to B; the other requests added nobody.
    const browsers = (await appB.api('/api/sync/state')).json.peers;
    assert.deepEqual(browsers.map((p) => [p.id, p.name, p.port]),
      [['192.168.61.1:web', 'Web Client (192.168.61.1)', 8922]]);
    assert.equal((await appB.api('/api/sync/discovery', { enabled: false })).json.peers, null);

    // A adds B by hand: listed at once under a placeholder name, and B learns of A.
    const added = await appA.api('/api/sync/manual-peer', { host: ` ${b.addrs[0]} `, port: 0 });
    assert.equal(added.status, 200);
    assert.deepEqual(added.json.peers.map((p) => [p.id, p.name, p.platform, p.platformLabel]),
      [[`${b.addrs[0]}:8922`, `Device (${b.addrs[0]})`, 'UNKNOWN', 'Device']]);
    const seenByB = await until(async () => (await appB.api('/api/sync/state')).json.peers, 'B to list A');
    assert.equal(seenByB.length, 1);
    assert.equal(seenByB[0].id, `${a.addrs[0]}:8922`);
    assert.equal(seenByB[0].name, 'Alpha');
    assert.equal(seenByB[0].platform, 'LINUX');
    assert.deepEqual(seenByB[0].candidateHosts, [a.addrs[0]]);

    // B's own report of itself (its registration after B adds A) merges into A's entry.
    await appB.api('/api/sync/manual-peer', { host: a.addrs[0], port: 8922 });
    const merged = await until(async () => {
      const peers = (await appA.api('/api/sync/state')).json.peers;
      return peers?.[0]?.name === 'Bravo' && peers;
    }, 'A to learn B\'s name');
    assert.equal(merged.length, 1);
    assert.equal(merged[0].id, `${b.addrs[0]}:8922`);
    assert.equal(merged[0].platformLabel, 'Linux');
    assert.deepEqual(merged[0].candidateHosts, [b.addrs[0]]);
    assert.equal((await appB.api('/api/sync/state')).json.peers.length, 1);

    // With discovery back on, B's beacons and registrations land in the same entry.
    const before = merged[0].lastSeen;
    for (const app of [appA, appB]) assert.equal((await app.api('/api/sync/discovery', { enabled: true })).json.isDiscovering, true);
    const fresh = await until(async () => {
      const peers = (await appA.api('/api/sync/state')).json.peers;
      return peers?.[0]?.lastSeen > before && peers;
    }, 'a newer report from B');
    assert.deepEqual(fresh.map((p) => [p.id, p.name, p.platform]), [[`${b.addrs[0]}:8922`, 'Bravo', 'LINUX']]);
  } finally {
    for (const app of apps) await app.stop();
    net2.close();
  }
});

test('a file is stored only after the receiving user accepted it through the UI routes', async () => {
  const lan = createNetwork([{ name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.62.3/24' }] }]);
  let app;
  try {
    const b = lan.hosts.b;
    app = await startApp({ netns: b, args: ['--addr', `${b.addrs[0]}:8924`] });
    await until(() => app.stderr().includes('running at'), 'the start line');
    const peer = `http://${b.addrs[0]}:8922`;
    const downloads = path.join(app.home, 'Downloads');
    const sender = { 'X-Sender-Name': 'Runner+PC', 'X-Sender-Host': '192.168.62.1', 'X-Filename': 'hello.txt' };
    const upload = () => fetch(`${peer}/transfer`, { method: 'POST', headers: sender, body: 'hello' });
    const ask = () => fetch(`${peer}/auth/request`, {
      method: 'POST', headers: { ...sender, 'X-Filesize': '5', 'X-Verification-PIN': '123456' },
    });
    const shown = (what) => until(async () => (await app.api('/api/sync/state')).json.incomingRequest, what);

    const unasked = await upload();
    assert.equal(unasked.status, 403);
    assert.equal(await unasked.text(), 'DECLINED');
    assert.ok(!fs.existsSync(path.join(downloads, 'hello.txt')));

    const asking = ask();
    const request = await shown('the request');
    assert.equal(request.senderName, 'Runner PC');
    assert.equal(request.senderHost, '192.168.62.1');
    assert.equal(request.fileName, 'hello.txt');
    assert.equal(request.formattedSize, '5.0 B');
    assert.equal(request.verificationPin, '123456');
    const stale = await app.api('/api/sync/accept', { requestId: 'older', trustDevice: true });
    assert.equal(stale.status, 400);
    assert.deepEqual(stale.json, { error: 'This request is no longer waiting' });
    assert.equal((await app.api('/api/sync/state')).json.incomingRequest.id, request.id);
    assert.equal((await app.api('/api/sync/accept', { requestId: request.id })).text, '{"ok":true}\n');
    const answer = await asking;
    assert.equal(answer.status, 200);
    assert.equal(await answer.text(), 'ACCEPTED');

    const stored = await upload();
    assert.equal(stored.status, 200);
    assert.equal(await stored.text(), 'OK');
    assert.equal(fs.readFileSync(path.join(downloads, 'hello.txt'), 'utf8'), 'hello');
    const after = (await app.api('/api/sync/state')).json;
    assert.equal(after.incomingRequest, null);
    assert.equal(after.lastReceivedFile.name, 'hello.txt');
    assert.equal(after.transferProgress.message, 'Received from Runner PC');
    assert.deepEqual(fs.readdirSync(downloads), ['hello.txt'], 'no staging file is left');

    // A new PIN revokes the approval; a decline with a malformed body declines the held request.
    await app.api('/api/sync/regenerate-pin', {});
    const again = ask();
    await shown('the second request');
    assert.equal((await app.api('/api/sync/decline', 'not json')).text, '{"ok":true}\n');
    const declined = await again;
    assert.equal(declined.status, 403);
    assert.equal(await declined.text(), 'DECLINED');
    assert.equal((await upload()).status, 403);
    assert.deepEqual(fs.readdirSync(downloads), ['hello.txt']);
  } finally {
    await app?.stop();
    lan.close();
  }
});
