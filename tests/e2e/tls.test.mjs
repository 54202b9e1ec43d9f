// TLS between our devices, seen from outside: a host in the middle that announces Bravo's key from
// its own address and answers with a certificate of its own is refused, and receives nothing but
// the handshake's opening; a capture of the LAN during a transfer between two instances holds no
// byte of the file and no request line; a plain stand-in peer still gets the plain protocol, with
// the file byte for byte (and its bytes visible on the wire).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { tempDir, until } from './lib/harness.mjs';
import { lanWith, peerId, syncState } from './lib/lan.mjs';

const IP = ['/usr/sbin/ip', '/sbin/ip', '/usr/bin/ip', '/bin/ip'].find((p) => fs.existsSync(p)) ?? 'ip';
const TCPDUMP = ['/usr/bin/tcpdump', '/usr/sbin/tcpdump'].find((p) => fs.existsSync(p));

const MARKER = 'ZEBRA-MARKER-7f3a9c-';
const fileWithMarker = (size) => {
  const chunk = Buffer.from(MARKER.repeat(64));
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i += chunk.length) chunk.copy(out, i);
  return out;
};

// A node program run in host's namespace until stopped.
function runIn(host, script) {
  const child = spawn(IP, ['netns', 'exec', host.ns, process.execPath, '-e', script], { stdio: ['ignore', 'ignore', 'inherit'] });
  return { stop: () => child.kill('SIGKILL') };
}

// Sends beacon to the LAN's broadcast address and to target every 50 ms from host's address.
const beaconScript = (from, beacon, target, broadcast) => `
  const s = require('node:dgram').createSocket('udp4');
  s.bind(0, '${from}', () => {
    s.setBroadcast(true);
    setInterval(() => { s.send(${JSON.stringify(beacon)}, 8923, '${broadcast}'); s.send(${JSON.stringify(beacon)}, 8923, '${target}'); }, 50);
  });`;

// A capture of every interface of the runner's namespace (the bridge and the hosts' veth ends).
function capture(file) {
  const child = spawn(TCPDUMP, ['-i', 'any', '-U', '-s', '0', '-w', file, 'tcp port 8922'], { stdio: 'ignore' });
  return {
    async stop() {
      await new Promise((r) => setTimeout(r, 300));
      child.kill('SIGINT');
      await new Promise((r) => child.on('exit', r));
      return fs.readFileSync(file);
    },
  };
}

const progress = (app, pred, what, timeoutMs) =>
  until(async () => { const p = (await syncState(app)).transferProgress; return p && pred(p) && p; }, what, timeoutMs);

test('a host in the middle with Bravo\'s advertised key but a certificate of its own gets no byte of the request', async () => {
  const lan = lanWith([['a', '192.168.66.2/24'], ['evil', '192.168.66.66/24']], 'lumodesk-tls-');
  const dir = tempDir('lumodesk-mitm-');
  const children = [];
  try {
    const appA = await lan.start('a', 'Alpha');
    const evil = lan.lan.hosts.evil.addrs[0];
    // The key announced is one the host in the middle does not hold.
    const { publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
    const advertised = crypto.createHash('sha256').update(publicKey.export({ type: 'spki', format: 'der' })).digest('hex');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-subj', '/CN=Bravo', '-days', '2'], { stdio: 'ignore' });
    const rawDir = path.join(dir, 'raw');
    fs.mkdirSync(rawDir);
    // Its port 8922 records every byte that arrives, a file per connection, and hands the stream to a TLS server with
    // its own certificate that takes any client.
    children.push(runIn(lan.lan.hosts.evil, `
      const fs = require('node:fs'), net = require('node:net'), tls = require('node:tls');
      const inner = tls.createServer({ key: fs.readFileSync(${JSON.stringify(path.join(dir, 'key.pem'))}),
        cert: fs.readFileSync(${JSON.stringify(path.join(dir, 'cert.pem'))}), requestCert: true, rejectUnauthorized: false,
        minVersion: 'TLSv1.3' }, (s) => s.on('data', () => {}).on('error', () => {}));
      inner.on('tlsClientError', () => {});
      inner.listen(9443, '127.0.0.1', () => {
        let n = 0;
        net.createServer((c) => {
          const log = ${JSON.stringify(rawDir)} + '/' + n++;
          const up = net.connect(9443, '127.0.0.1');
          c.on('data', (d) => { fs.appendFileSync(log, d); up.write(d); });
          up.on('data', (d) => c.write(d));
          for (const s of [c, up]) s.on('error', () => { c.destroy(); up.destroy(); });
          c.on('end', () => up.end()); up.on('end', () => c.end());
        }).listen(8922, '${evil}', () => fs.writeFileSync(${JSON.stringify(path.join(dir, 'ready'))}, ''));
      });`));
    await until(() => fs.existsSync(path.join(dir, 'ready')), 'the middle host to listen');
    children.push(runIn(lan.lan.hosts.evil, beaconScript(evil,
      `LUMODESK|ANNOUNCE|Bravo|LINUX|8922|${evil}|0b7e3c1a-2d4f-4a6b-9c8d-7e6f5a4b3c2d|fp=${advertised}`, appA.addr, '192.168.66.255')));

    const id = await until(async () => (await syncState(appA)).peers?.find((p) => p.host === evil && p.fingerprint === advertised)?.id,
      'A to list Bravo at the middle host');
    const file = path.join(dir, 'secret.txt');
    fs.writeFileSync(file, fileWithMarker(4096));
    assert.deepEqual((await appA.api('/api/sync/send', { peerIds: [id], filePaths: [file], deleteSource: false })).json, { ok: true });
    const failed = await progress(appA, (p) => p.isError, 'the refusal on A');
    assert.equal(failed.message, 'Bravo could not be verified \u2014 not sent');

    // Every connection (the send's, and registrations that A tried) brought a TLS handshake
    // record holding a ClientHello, and after it at most the short records that abort the
    // handshake: no request, no file.
    const connections = fs.readdirSync(rawDir);
    assert.ok(connections.length >= 1);
    for (const name of connections) {
      const raw = fs.readFileSync(path.join(rawDir, name));
      assert.equal(raw[0], 0x16, `connection ${name}`);
      assert.equal(raw[5], 0x01, `connection ${name}`);
      const helloEnd = 5 + raw.readUInt16BE(3);
      assert.ok(raw.length - helloEnd < 64, `connection ${name}: ${raw.length - helloEnd} bytes after the ClientHello`);
      for (const text of [MARKER, 'POST', 'GET /', 'HTTP/1.1', 'secret.txt']) assert.equal(raw.indexOf(text), -1, `${text} in connection ${name}`);
    }
  } finally {
    for (const c of children) c.stop();
    await lan.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a transfer between two instances is sealed on the wire; a plain peer still gets the plain protocol', { skip: !TCPDUMP && 'tcpdump is not installed' }, async () => {
  const lan = lanWith([['a', '192.168.67.2/24'], ['b', '192.168.67.3/24'], ['plain', '192.168.67.77/24']], 'lumodesk-tls-');
  const dir = tempDir('lumodesk-seal-');
  const children = [];
  try {
    const appA = await lan.start('a', 'Alpha');
    const appB = await lan.start('b', 'Bravo');
    const idB = await peerId(appA, appB.addr);
    await until(async () => (await syncState(appA)).peers?.find((p) => p.id === idB)?.fingerprint, 'A to know Bravo\'s key');
    await peerId(appB, appA.addr);
    const bytes = fileWithMarker(1 << 20);
    const file = path.join(dir, 'marked.bin');
    fs.writeFileSync(file, bytes);

    const sealed = capture(path.join(dir, 'sealed.pcap'));
    await new Promise((r) => setTimeout(r, 300));
    await appA.api('/api/sync/send', { peerIds: [idB], filePaths: [file], deleteSource: false });
    const asked = await until(async () => (await syncState(appB)).incomingRequest, 'the request on B');
    await appB.api('/api/sync/accept', { requestId: asked.id, trustDevice: false });
    const sent = await progress(appA, (p) => p.isCompleted || p.isError, 'A to finish');
    assert.equal(sent.message, 'Sent to Bravo!');
    assert.ok(fs.readFileSync(path.join(appB.downloads, 'marked.bin')).equals(bytes));
    const wire = await sealed.stop();
    assert.ok(wire.length > bytes.length, `the capture holds ${wire.length} bytes`);
    for (const text of [MARKER, 'POST /', 'marked.bin']) assert.equal(wire.indexOf(text), -1, `${text} on the wire`);

    // A plain peer: no key in its beacon, the plain routes, the body stored as it comes.
    const plain = lan.lan.hosts.plain.addrs[0];
    const stored = path.join(dir, 'plain-received.bin');
    children.push(runIn(lan.lan.hosts.plain, `
      const fs = require('node:fs'), http = require('node:http');
      http.createServer((req, res) => {
        const answer = (status, text) => { res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' }); res.end(text); };
        if (req.url === '/auth/request') return answer(200, 'ACCEPTED');
        if (req.url === '/transfer') {
          const out = fs.createWriteStream(${JSON.stringify(stored)});
          req.pipe(out);
          return out.on('finish', () => answer(200, 'OK'));
        }
        answer(404, '404 page not found');
      }).listen(8922, '${plain}');`));
    children.push(runIn(lan.lan.hosts.plain, beaconScript(plain,
      `LUMODESK|ANNOUNCE|Plainy|LINUX|8922|${plain}|1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f`, appA.addr, '192.168.67.255')));
    const idPlain = await peerId(appA, plain);
    const open = capture(path.join(dir, 'plain.pcap'));
    await new Promise((r) => setTimeout(r, 300));
    await appA.api('/api/sync/send', { peerIds: [idPlain], filePaths: [file], deleteSource: false });
    const sentPlain = await progress(appA, (p) => (p.isCompleted || p.isError) && p.message.includes('Plainy'), 'A to finish with Plainy');
    assert.equal(sentPlain.message, 'Sent to Plainy!');
    assert.ok(fs.readFileSync(stored).equals(bytes));
    const plainWire = await open.stop();
    assert.notEqual(plainWire.indexOf(MARKER), -1, 'the plain transfer shows its bytes');
    assert.notEqual(plainWire.indexOf('POST /transfer'), -1);
  } finally {
    for (const c of children) c.stop();
    await lan.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
