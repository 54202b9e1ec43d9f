// Transfer figures of the real program between namespaces on one bridge (run by
// bench/transfer.sh inside a private network namespace; hosts made by the e2e harness). B trusts
// A beforehand, so no user decision is timed.
//
// 1. 1 GiB from A to B, ROUNDS paired rounds alternating which side goes first:
//    - upload phase: from A's first "Sending to" record to its "Sent to" record, against
//      `curl -T` of the same file from A's namespace to a minimal receiving server on B's
//      address (upload_sink_bench);
//    - whole send: from the /api/sync/send request to "Sent to", against `openssl dgst -sha256`
//      of the file followed by that `curl -T`.
// 2. Peak resident memory of sender and receiver during a 4 GiB (sparse) transfer.
// 3. A parallel send of the 1 GiB file to three devices: the bytes A reads (rchar of
//    /proc/PID/io) divided by the file size, and what that means for the digest reads.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createNetwork, namedHome, startApp, tempDir } from '../tests/e2e/lib/harness.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const GiB = 2 ** 30;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const median = (v) => {
  const s = [...v].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const run = (cmd, args) => new Promise((resolve, reject) => execFile(cmd, args, { maxBuffer: 1 << 20 }, (e, out) => (e ? reject(e) : resolve(out))));
const status = (pid, key) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]) / 1024;
const rchar = (pid) => Number(fs.readFileSync(`/proc/${pid}/io`, 'utf8').match(/^rchar: (\d+)/m)[1]);

const names = { a: 'Alpha', b: 'Bravo', c: 'Charlie', d: 'Delta' };
const lan = createNetwork(Object.keys(names).map((n, i) => ({ name: n, ifaces: [{ name: 'wlan0', addr: `192.168.71.${2 + i}/24` }] })));
const root = tempDir('lumodesk-bench-xfer-');
const apps = {};
let sink;

async function start(name) {
  const home = namedHome(root, name, names[name]);
  const host = lan.hosts[name];
  const app = await startApp({ netns: host, home, args: ['--addr', `${host.addrs[0]}:8924`] });
  Object.assign(app, { addr: host.addrs[0], downloads: path.join(home, 'Downloads'), ns: host.ns });
  apps[name] = app;
  return app;
}
const state = async (app) => (await app.api('/api/sync/state')).json;
const emptyFolder = (dir) => { for (const n of fs.readdirSync(dir)) fs.rmSync(path.join(dir, n), { force: true }); };

async function idOf(app, addr) {
  for (;;) {
    const peer = (await state(app)).peers?.find((p) => p.host === addr);
    if (peer) return peer.id;
    await sleep(20);
  }
}

// Sends files to peers and polls A's progress every few ms until pred holds; returns the times
// (ms from the request) of the first "Sending to" record and of the end.
async function timedSend(a, peerIds, filePaths, done) {
  await a.api('/api/sync/clear-progress', {});
  const t0 = now();
  const res = await a.api('/api/sync/send', { peerIds, filePaths, deleteSource: false });
  if (!res.json?.ok) throw new Error('send refused: ' + res.text);
  let uploadStart = null;
  for (;;) {
    const p = (await state(a)).transferProgress;
    if (p?.isError) throw new Error('send failed: ' + p.message);
    if (uploadStart == null && p?.message.startsWith('Sending to')) uploadStart = now() - t0;
    if (p && done(p)) return { uploadStart, end: now() - t0, message: p.message };
    await sleep(3);
  }
}

// B trusts A: one small file, accepted with "trust this device".
async function trust(a, b) {
  const small = path.join(root, 'hello.txt');
  fs.writeFileSync(small, 'hello');
  await a.api('/api/sync/send', { peerIds: [await idOf(a, b.addr)], filePaths: [small], deleteSource: false });
  let req;
  while (!(req = (await state(b)).incomingRequest)) await sleep(20);
  await b.api('/api/sync/accept', { requestId: req.id, trustDevice: true });
  while (!fs.existsSync(path.join(b.downloads, 'hello.txt'))) await sleep(20);
  emptyFolder(b.downloads);
}

try {
  const a = await start('a');
  const b = await start('b');
  await trust(a, b);
  const idB = await idOf(a, b.addr);

  const file = process.env.BENCH_FILE ?? '/tmp/lumodesk-bench-1g.bin';
  if (!fs.existsSync(file) || fs.statSync(file).size !== GiB) {
    console.error(`creating ${file} ...`);
    await run('dd', ['if=/dev/urandom', `of=${file}`, 'bs=1M', 'count=1024', 'status=none']);
  }

  // 1. Ours against curl -T to the minimal sink, paired and alternating.
  const sinkDir = path.join(root, 'sink');
  fs.mkdirSync(sinkDir);
  sink = spawn('ip', ['netns', 'exec', b.ns, process.env.SINK_BIN, b.addr, '9000', sinkDir], { stdio: 'ignore' });
  await sleep(300);
  const curl = async (withDigest) => {
    const t0 = now();
    if (withDigest) await run('openssl', ['dgst', '-sha256', file]);
    await run('ip', ['netns', 'exec', a.ns, 'curl', '-sS', '-o', '/dev/null', '-T', file, `http://${b.addr}:9000/upload`]);
    const took = now() - t0;
    emptyFolder(sinkDir);
    return took;
  };
  const ours = async () => {
    // A new modification time, so the digest is computed afresh as on a first send.
    const t = new Date();
    fs.utimesSync(file, t, t);
    return oursTimed();
  };
  const oursTimed = async () => {
    const t = await timedSend(a, [idB], [file], (p) => p.isCompleted);
    if (t.message !== 'Sent to Bravo!') throw new Error('unexpected end: ' + t.message);
    emptyFolder(b.downloads);
    return t;
  };
  await ours();
  await curl(false); // warm-up of both
  const rows = [];
  for (let r = 0; r < ROUNDS; r++) {
    let o, c, cd;
    if (r % 2 === 0) { o = await ours(); c = await curl(false); cd = await curl(true); }
    else { cd = await curl(true); c = await curl(false); o = await ours(); }
    rows.push({ upload: o.end - o.uploadStart, whole: o.end, curl: c, curlDigest: cd });
  }
  const mbps = (ms) => (GiB / 2 ** 20 / (ms / 1000)).toFixed(0);
  const up = median(rows.map((x) => x.upload));
  const cu = median(rows.map((x) => x.curl));
  const wh = median(rows.map((x) => x.whole));
  const cd = median(rows.map((x) => x.curlDigest));
  console.log(`1 GiB A -> B, medians of ${ROUNDS} paired rounds:`);
  console.log(`  upload phase: ours ${up.toFixed(0)} ms (${mbps(up)} MiB/s), curl -T to a bare sink ${cu.toFixed(0)} ms (${mbps(cu)} MiB/s): ` +
    `throughput ratio ${median(rows.map((x) => x.curl / x.upload)).toFixed(3)}`);
  console.log(`  whole send:   ours ${wh.toFixed(0)} ms, openssl dgst + curl -T ${cd.toFixed(0)} ms: time ratio ${median(rows.map((x) => x.whole / x.curlDigest)).toFixed(3)}`);
  sink.kill();

  // 2. Memory during 4 GiB.
  const big = path.join(root, 'big4g.bin');
  fs.closeSync(fs.openSync(big, 'w'));
  fs.truncateSync(big, 4 * GiB);
  let peakA = 0;
  let peakB = 0;
  const sampler = setInterval(() => {
    peakA = Math.max(peakA, status(a.proc.pid, 'VmRSS'));
    peakB = Math.max(peakB, status(b.proc.pid, 'VmRSS'));
  }, 20);
  const t4 = await timedSend(a, [idB], [big], (p) => p.isCompleted);
  clearInterval(sampler);
  console.log(`4 GiB (sparse) A -> B in ${(t4.end / 1000).toFixed(1)} s: peak RSS sender ${peakA.toFixed(1)} MiB, receiver ${peakB.toFixed(1)} MiB ` +
    `(VmHWM over the whole run: ${status(a.proc.pid, 'VmHWM').toFixed(1)} / ${status(b.proc.pid, 'VmHWM').toFixed(1)} MiB)`);
  emptyFolder(b.downloads);
  fs.rmSync(big);

  // 3. One file to three devices at once.
  const c = await start('c');
  const d = await start('d');
  await trust(a, c);
  await trust(a, d);
  const ids = [idB, await idOf(a, c.addr), await idOf(a, d.addr)];
  // A new modification time: the digest of earlier rounds no longer counts.
  const touched = new Date();
  fs.utimesSync(file, touched, touched);
  const r0 = rchar(a.proc.pid);
  const par = await timedSend(a, ids, [file], (p) => p.percentage === 1);
  const readRatio = (rchar(a.proc.pid) - r0) / GiB;
  console.log(`1 GiB to three devices in parallel: "${par.message}" in ${(par.end / 1000).toFixed(1)} s; ` +
    `A read ${readRatio.toFixed(2)} x the file (three uploads and ${(readRatio - 3).toFixed(2)} digest reads)`);
} finally {
  sink?.kill();
  for (const app of Object.values(apps)) await app.stop();
  lan.close();
  fs.rmSync(root, { recursive: true, force: true });
}
