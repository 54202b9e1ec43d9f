// Many senders at once against one receiver (run by bench/load_senders.sh inside a private network
// namespace; hosts made by the e2e harness): SENDERS instances each send FILES files of FILE_MB
// MiB of random bytes to one receiver at the same moment. The receiver trusts every sender
// beforehand (one small file each, accepted with "trust this device"), so all are accepted
// without a user in the loop. Prints: whether every received file is byte-identical to its
// source (SHA-256 of both), stray staging files, the receiver's resident memory before and at
// its peak (VmHWM), and the aggregate throughput from the send requests to the last file in place.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { createNetwork, namedHome, startApp, tempDir } from '../tests/e2e/lib/harness.mjs';

const SENDERS = Number(process.env.SENDERS ?? 4);
const FILES = Number(process.env.FILES ?? 20);
const FILE_MB = Number(process.env.FILE_MB ?? 16);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const status = (pid, key) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]) / 1024;
const sha256 = (file) => new Promise((resolve, reject) => {
  const h = crypto.createHash('sha256');
  fs.createReadStream(file).on('data', (d) => h.update(d)).on('end', () => resolve(h.digest('hex'))).on('error', reject);
});

const hosts = [{ name: 'r', ifaces: [{ name: 'wlan0', addr: '192.168.73.2/24' }] }];
for (let i = 0; i < SENDERS; i++) hosts.push({ name: `s${i}`, ifaces: [{ name: 'wlan0', addr: `192.168.73.${10 + i}/24` }] });
const lan = createNetwork(hosts);
const root = tempDir('lumodesk-bench-load-');
const apps = [];

async function start(name, device) {
  const host = lan.hosts[name];
  const home = namedHome(root, name, device);
  const app = await startApp({ netns: host, home, args: ['--addr', `${host.addrs[0]}:8924`] });
  Object.assign(app, { addr: host.addrs[0], downloads: path.join(home, 'Downloads'), device });
  apps.push(app);
  return app;
}
const state = async (app) => (await app.api('/api/sync/state')).json;
async function idOf(app, addr) {
  for (;;) {
    const peer = (await state(app)).peers?.find((p) => p.host === addr);
    if (peer) return peer.id;
    await sleep(20);
  }
}

try {
  const r = await start('r', 'Receiver');
  const senders = [];
  for (let i = 0; i < SENDERS; i++) senders.push(await start(`s${i}`, `Sender ${i}`));

  // The receiver trusts each sender.
  for (const s of senders) {
    const hello = path.join(root, `hello-${s.device.replace(' ', '')}.txt`);
    fs.writeFileSync(hello, s.device);
    await s.api('/api/sync/send', { peerIds: [await idOf(s, r.addr)], filePaths: [hello], deleteSource: false });
    let req;
    while (!(req = (await state(r)).incomingRequest)) await sleep(20);
    await r.api('/api/sync/accept', { requestId: req.id, trustDevice: true });
    while (!fs.existsSync(path.join(r.downloads, path.basename(hello)))) await sleep(20);
    fs.rmSync(path.join(r.downloads, path.basename(hello)));
  }

  // The files: distinct random contents and names per sender.
  const sources = [];
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < SENDERS; i++) {
    const dir = path.join(root, `src${i}`);
    fs.mkdirSync(dir);
    const list = [];
    for (let f = 0; f < FILES; f++) {
      const file = path.join(dir, `s${i}-f${String(f).padStart(2, '0')}.bin`);
      const fd = fs.openSync(file, 'w');
      for (let m = 0; m < FILE_MB; m++) fs.writeSync(fd, crypto.randomFillSync(block));
      fs.closeSync(fd);
      list.push(file);
    }
    sources.push(list);
  }
  const total = SENDERS * FILES * FILE_MB * 2 ** 20;
  const ids = await Promise.all(senders.map((s) => idOf(s, r.addr)));

  const rssBefore = status(r.proc.pid, 'VmRSS');
  const t0 = now();
  const answers = await Promise.all(senders.map((s, i) => s.api('/api/sync/send', { peerIds: [ids[i]], filePaths: sources[i], deleteSource: false })));
  for (const a of answers) if (!a.json?.ok) throw new Error('send refused: ' + a.text);
  const expected = new Map(sources.flat().map((f) => [path.basename(f), f]));
  let errors = [];
  for (;;) {
    const names = fs.readdirSync(r.downloads).filter((n) => expected.has(n));
    const complete = names.filter((n) => fs.statSync(path.join(r.downloads, n)).size === FILE_MB * 2 ** 20);
    if (complete.length === expected.size) break;
    for (const s of senders) {
      const p = (await state(s)).transferProgress;
      if (p?.isError) errors.push(`${s.device}: ${p.message}`);
    }
    if (errors.length) throw new Error('send failed: ' + errors.join('; '));
    await sleep(20);
  }
  const took = now() - t0;
  const rssPeak = status(r.proc.pid, 'VmHWM');

  let identical = 0;
  for (const [name, src] of expected) {
    if ((await sha256(src)) === (await sha256(path.join(r.downloads, name)))) identical++;
  }
  const strays = fs.readdirSync(r.downloads).filter((n) => !expected.has(n));
  console.log(`${SENDERS} senders x ${FILES} files of ${FILE_MB} MiB at once to one receiver, all trusted:`);
  console.log(`  byte-identical: ${identical}/${expected.size}; other entries in Downloads: ${strays.length ? strays.join(', ') : 'none'}`);
  console.log(`  aggregate throughput: ${(total / 2 ** 20 / (took / 1000)).toFixed(0)} MiB/s (${(total / 2 ** 20).toFixed(0)} MiB in ${(took / 1000).toFixed(1)} s)`);
  console.log(`  receiver RSS: ${rssBefore.toFixed(1)} MiB before, peak ${rssPeak.toFixed(1)} MiB (VmHWM)`);
  if (identical !== expected.size) process.exitCode = 1;
} finally {
  for (const app of apps) await app.stop();
  lan.close();
  fs.rmSync(root, { recursive: true, force: true });
}
