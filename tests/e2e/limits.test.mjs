// The peer server under a flood from many LAN addresses: authorization requests past the bounds
// on held requests are declined without a prompt, idle connections past the server's slots make
// room for new devices, and the UI API, a server with slots of its own, answers throughout.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import { test } from 'node:test';
import { createNetwork, namedHome, startApp, tempDir, until } from './lib/harness.mjs';

// The bounds the program promises (the held-request bounds and connections per address).
const HELD_PER_HOST = 4;
const HELD_TOTAL = 64;
const PER_ADDRESS = 32;

const SOURCES = 20;         // LAN addresses the flood comes from
const ASKS_PER_SOURCE = 6;  // authorization requests from each
const IDLE_PER_SOURCE = PER_ADDRESS - ASKS_PER_SOURCE - 1;  // begun heads that never end

// One raw connection from a given local address; collects what it receives.
function open(host, localAddress, first) {
  return new Promise((resolve, reject) => {
    const sock = net.connect({ host, port: 8922, localAddress }, () => {
      if (first) sock.write(first);
      resolve(conn);
    });
    const conn = { sock, text: '', closed: false };
    sock.on('data', (d) => { conn.text += d; });
    sock.on('close', () => { conn.closed = true; });
    sock.on('error', (e) => { if (!conn.closed) reject(e); });
  });
}

const ask = 'POST /auth/request HTTP/1.1\r\nHost: x\r\nX-Sender-Name: Flood\r\nX-Filename: f.bin\r\n' +
  'X-Filesize: 1\r\nContent-Length: 0\r\n\r\n';

test('a LAN flood of held requests and idle connections leaves the UI API and new devices served', async () => {
  const lan = createNetwork([{ name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.72.2/24' }] }]);
  const homes = tempDir('lumodesk-e2e-limits-');
  const conns = [];
  let app;
  try {
    // The flood's addresses: extra addresses on the runner's side of the bridge.
    const bridge = execFileSync('ip', ['-o', '-4', 'addr', 'show'], { encoding: 'utf8' })
      .split('\n').find((l) => l.includes('inet 192.168.72.1/')).split(/\s+/)[1];
    const sources = [];
    for (let i = 0; i < SOURCES; i++) {
      sources.push(`192.168.72.${100 + i}`);
      execFileSync('ip', ['addr', 'add', `${sources[i]}/24`, 'dev', bridge]);
    }
    app = await startApp({ netns: lan.hosts.a, home: namedHome(homes, 'Alpha'), args: ['--addr', '192.168.72.2:8924'] });
    const peer = '192.168.72.2';

    const asks = [];
    for (const from of sources) {
      for (let k = 0; k < ASKS_PER_SOURCE; k++) asks.push(await open(peer, from, ask));
      for (let k = 0; k < IDLE_PER_SOURCE; k++) conns.push(await open(peer, from, 'GET /info HTTP/1.1\r\nHo'));
    }
    conns.push(...asks);

    // Every request past the bounds is answered while the others are still held.
    const over = SOURCES * ASKS_PER_SOURCE - HELD_TOTAL;
    assert.ok(SOURCES * Math.min(ASKS_PER_SOURCE, HELD_PER_HOST) > HELD_TOTAL, 'the flood reaches the total bound');
    await until(() => asks.filter((c) => c.text).length >= over, `${over} answers`);
    const answered = asks.filter((c) => c.text);
    assert.equal(answered.length, over);
    for (const c of answered) {
      assert.match(c.text, /^HTTP\/1\.1 403 Forbidden\r\n/);
      assert.ok(c.text.endsWith('\r\n\r\nDECLINED'), c.text);
      assert.match(c.text, /\r\nX-Decline-Reason: busy\r\n/, 'not a decline of the user\'s');
    }
    const heldBy = new Map();
    for (const c of asks.filter((x) => !x.text)) {
      heldBy.set(c.sock.localAddress, (heldBy.get(c.sock.localAddress) ?? 0) + 1);
    }
    assert.ok(Math.max(...heldBy.values()) <= HELD_PER_HOST, JSON.stringify([...heldBy]));

    // The UI API answers, and shows one of the held requests.
    for (let i = 0; i < 20; i++) {
      const state = await app.api('/api/sync/state');
      assert.equal(state.status, 200);
      assert.ok(sources.includes(state.json.incomingRequest?.senderHost), JSON.stringify(state.json.incomingRequest));
    }
    // A new device still reaches the peer server: an idle connection makes room for it.
    const fresh = await open(peer, undefined, 'GET /info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    await until(() => fresh.closed, 'the answer to a new device');
    assert.match(fresh.text, /^HTTP\/1\.1 200 OK\r\n[\s\S]*"name":"Alpha"/);

    // The user's decision still reaches a held request.
    const shown = (await app.api('/api/sync/state')).json.incomingRequest;
    assert.deepEqual((await app.api('/api/sync/accept', { requestId: shown.id, trustDevice: false })).json, { ok: true });
    await until(() => asks.some((c) => c.text.endsWith('ACCEPTED')), 'the accepted request answered');
    assert.equal(asks.filter((c) => c.text.endsWith('ACCEPTED')).length, 1);
  } finally {
    for (const c of conns) c.sock.destroy();
    await app?.stop();
    lan.close();
    fs.rmSync(homes, { recursive: true, force: true });
  }
});
