// The peer server under a flood of held authorization requests and a slowloris (run by
// bench/load_hold.sh inside a private network namespace; hosts made by the e2e harness).
//
// R runs with its UI on loopback in its own namespace; the UI API is measured from inside that
// namespace (bench/lib/ui_latency.mjs), as the desktop's browser would ask it. From the runner's
// side of the bridge, ASK_HOSTS addresses send ASKS authorization requests in all, and
// SLOW_HOSTS other addresses keep SLOW connections open that send one header byte every
// SLOW_EVERY_S seconds, opening a new one whenever one is closed (the server closes them at its
// head time-out, and closes an address's oldest idle one when that address opens one past its
// bound, so the slowloris churns instead of holding slots). Meanwhile:
//   - /api/sync/state is asked in a loop for MEASURE_S seconds: p50, p99 and max latency, beside
//     the same loop before the flood;
//   - S, a device R trusted before the flood, sends a FILE_MB MiB file, which must arrive
//     byte-identical.
// Prints how the authorization requests ended: held (no answer while the flood lasts), 403
// "DECLINED" at once, 503 (connections per address or in all), or closed without an answer
// (an idle connection closed to make room for a newer one).
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createNetwork, namedHome, startApp, tempDir } from '../tests/e2e/lib/harness.mjs';

const ASK_HOSTS = Number(process.env.ASK_HOSTS ?? 10);
const ASKS = Number(process.env.ASKS ?? 1000);
const SLOW_HOSTS = Number(process.env.SLOW_HOSTS ?? 10);
const SLOW = Number(process.env.SLOW ?? 500);
const SLOW_EVERY_S = Number(process.env.SLOW_EVERY_S ?? 10);
const MEASURE_S = Number(process.env.MEASURE_S ?? 30);
const FILE_MB = Number(process.env.FILE_MB ?? 64);
const here = path.dirname(new URL(import.meta.url).pathname);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (cmd, args) => new Promise((resolve, reject) =>
  execFile(cmd, args, { maxBuffer: 64 << 20 }, (e, out, err) => (e ? reject(new Error(err || e.message)) : resolve(out))));
const percentile = (v, p) => {
  const s = [...v].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

const lan = createNetwork([
  { name: 'r', ifaces: [{ name: 'wlan0', addr: '192.168.74.2/24' }] },
  { name: 's', ifaces: [{ name: 'wlan0', addr: '192.168.74.3/24' }] },
]);
const root = tempDir('lumodesk-bench-hold-');
const apps = [];
const sockets = new Set();
let flooding = true;

// Calls R's UI API from inside R's namespace.
const inside = async (route, body) => JSON.parse(await run('ip', ['netns', 'exec', lan.hosts.r.ns, process.execPath,
  path.join(here, 'lib/ui_latency.mjs'), 'call', rUrl, route, JSON.stringify(body ?? null)]));
const latencies = async (seconds) => JSON.parse(await run('ip', ['netns', 'exec', lan.hosts.r.ns, process.execPath,
  path.join(here, 'lib/ui_latency.mjs'), 'loop', rUrl, '/api/sync/state', String(seconds)]));
let rUrl;

try {
  const rHome = namedHome(root, 'r', 'Receiver');
  const r = await startApp({ netns: lan.hosts.r, home: rHome, args: ['--addr', '127.0.0.1:8924'] });
  apps.push(r);
  rUrl = r.url;
  const sHost = lan.hosts.s;
  const s = await startApp({ netns: sHost, home: namedHome(root, 's', 'Sender'), args: ['--addr', `${sHost.addrs[0]}:8924`] });
  apps.push(s);
  const peerAddr = lan.hosts.r.addrs[0];
  const rDownloads = path.join(rHome, 'Downloads');

  // R trusts S: one small file, accepted with "trust this device".
  let idR;
  while (!(idR = (await s.api('/api/sync/state')).json.peers?.find((p) => p.host === peerAddr)?.id)) await sleep(20);
  const hello = path.join(root, 'hello.txt');
  fs.writeFileSync(hello, 'hello');
  await s.api('/api/sync/send', { peerIds: [idR], filePaths: [hello], deleteSource: false });
  let req;
  while (!(req = (await inside('/api/sync/state')).incomingRequest)) await sleep(50);
  await inside('/api/sync/accept', { requestId: req.id, trustDevice: true });
  while (!fs.existsSync(path.join(rDownloads, 'hello.txt'))) await sleep(20);

  // The flood's addresses, on the runner's side of the bridge.
  const bridge = (await run('ip', ['-o', '-4', 'addr', 'show'])).split('\n')
    .find((l) => l.includes('inet 192.168.74.1/')).split(/\s+/)[1];
  const askFrom = [], slowFrom = [];
  for (let i = 0; i < ASK_HOSTS; i++) askFrom.push(`192.168.74.${100 + i}`);
  for (let i = 0; i < SLOW_HOSTS; i++) slowFrom.push(`192.168.74.${150 + i}`);
  for (const a of [...askFrom, ...slowFrom]) await run('ip', ['addr', 'add', `${a}/24`, 'dev', bridge]);

  const quiet = await latencies(10);

  // The slowloris: each connection sends one byte of a head every SLOW_EVERY_S s and is
  // replaced when the server closes it.
  const head = 'GET /info HTTP/1.1\r\nHost: x\r\nX-Slow: ' + 'x'.repeat(100);
  let slowOpened = 0, slowClosed = 0;
  const slowOne = (from) => {
    if (!flooding) return;
    const sock = net.connect({ host: peerAddr, port: 8922, localAddress: from });
    sockets.add(sock);
    slowOpened++;
    let i = 0;
    const tick = () => { if (!sock.destroyed) sock.write(head[i++ % head.length]); };
    sock.on('connect', tick);
    const timer = setInterval(tick, SLOW_EVERY_S * 1000);
    sock.on('error', () => {});
    sock.on('close', () => { clearInterval(timer); sockets.delete(sock); slowClosed++; setTimeout(() => slowOne(from), 100); });
  };
  for (let i = 0; i < SLOW; i++) slowOne(slowFrom[i % slowFrom.length]);

  // The authorization requests: all at once. Each one's text is read when the figures are made.
  const asks = [];
  for (let i = 0; i < ASKS; i++) {
    const sock = net.connect({ host: peerAddr, port: 8922, localAddress: askFrom[i % askFrom.length] }, () => sock.write(
      'POST /auth/request HTTP/1.1\r\nHost: x\r\nX-Sender-Name: Flood\r\nX-Filename: f.bin\r\nX-Filesize: 1\r\nContent-Length: 0\r\n\r\n'));
    const ask = { text: '', closed: false };
    sockets.add(sock);
    sock.on('data', (d) => { ask.text += d; });
    sock.on('error', () => {});
    sock.on('close', () => { ask.closed = true; sockets.delete(sock); });
    asks.push(ask);
  }
  await sleep(2000);

  // Measure the UI API, and send a real file from S meanwhile.
  const file = path.join(root, 'payload.bin');
  fs.writeFileSync(file, crypto.randomBytes(FILE_MB << 20));
  const sent = (async () => {
    await s.api('/api/sync/send', { peerIds: [idR], filePaths: [file], deleteSource: false });
    const dest = path.join(rDownloads, 'payload.bin');
    for (;;) {
      const p = (await s.api('/api/sync/state')).json.transferProgress;
      if (p?.isError) return `failed: ${p.message}`;
      if (fs.existsSync(dest) && fs.statSync(dest).size === FILE_MB << 20) break;
      await sleep(50);
    }
    const same = crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex') ===
      crypto.createHash('sha256').update(fs.readFileSync(path.join(rDownloads, 'payload.bin'))).digest('hex');
    return same ? 'arrived byte-identical' : 'arrived DIFFERENT';
  })();
  const loaded = await latencies(MEASURE_S);
  const transfer = await sent;
  const held = (await inside('/api/sync/state')).incomingRequest;
  const outcome = { held: 0, declined: 0, unavailable: 0, other: 0, closed: 0 };
  for (const a of asks) {
    if (/^HTTP\/1\.1 403 [\s\S]*\r\n\r\nDECLINED$/.test(a.text)) outcome.declined++;
    else if (a.text.startsWith('HTTP/1.1 503')) outcome.unavailable++;
    else if (a.text) outcome.other++;
    else if (a.closed) outcome.closed++;
    else outcome.held++;
  }
  flooding = false;

  const fmt = (v) => `p50 ${percentile(v, 50).toFixed(2)} ms, p99 ${percentile(v, 99).toFixed(2)} ms, max ${Math.max(...v).toFixed(2)} ms (${v.length} requests)`;
  console.log(`/api/sync/state on loopback, quiet: ${fmt(quiet)}`);
  console.log(`/api/sync/state on loopback, flood: ${fmt(loaded)}`);
  console.log(`${ASKS} authorization requests from ${ASK_HOSTS} hosts, after ${MEASURE_S + 2} s: ${outcome.held} still held, ` +
    `${outcome.declined} answered 403 DECLINED at once, ${outcome.unavailable} 503, ${outcome.other} other answers, ` +
    `${outcome.closed} closed without an answer; the UI shows a request from ${held?.senderHost ?? 'nobody'}`);
  console.log(`slowloris: ${SLOW} connections kept open from ${SLOW_HOSTS} hosts, one byte every ${SLOW_EVERY_S} s: ` +
    `${slowOpened} opened, ${slowClosed} closed by the server`);
  console.log(`a ${FILE_MB} MiB file from the trusted sender during the flood: ${transfer}`);
} finally {
  flooding = false;
  for (const sock of sockets) sock.destroy();
  for (const app of apps) await app.stop();
  lan.close();
  fs.rmSync(root, { recursive: true, force: true });
}
