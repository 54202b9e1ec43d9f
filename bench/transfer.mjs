// Transfer figures of the real program between namespaces on one bridge, against the tools a user
// would pick instead (run by bench/transfer.sh inside a private network namespace; hosts made by
// the e2e harness: A sends, B receives, M holds wormhole-william's mailbox and relay). B trusts A
// beforehand, so no user decision is timed, and every round of ours first gives the sent files a
// new modification time, so the digest is computed afresh as on a first send. Rounds are paired
// and alternate their order (bench/lib/paired_rounds.mjs); after every run the receiving folder
// must hold exactly the files sent, byte for byte.
//
// Parts (PARTS, comma-separated; default all):
//   big      1 GiB, one file. Whole send (the /api/sync/send request to "Sent to") against
//            socat TCP -> file, scp and wormhole-william; upload phase (first "Sending to" to
//            "Sent to") against curl -T into a bare receiving server, and into the same server
//            flushing the file to the disk before it answers, as our receiver does.
//   many     100 x 10 MiB in one send against scp -r and wormhole-william (the folder) and one
//            curl -T per file.
//   small    1,000 x 64 KiB in one send against scp -r, wormhole-william and tar | socat, the
//            last also with the receiver syncing its file system before it ends (durable, as
//            every file of ours is before it is reported).
//   rss      peak resident memory of sender and receiver during a 4 GiB (sparse) transfer.
//   parallel the bytes A reads for a send of 1 GiB to three devices at once.
import fs from 'node:fs';
import path from 'node:path';
import { createNetwork, namedHome, startApp, tempDir } from '../tests/e2e/lib/harness.mjs';
import { emptyFolder, ensureFile, ensureTree, expectReceived, expectSame, fsType, touchAll } from './lib/bench_files.mjs';
import { printAgainst, rounds } from './lib/paired_rounds.mjs';
import { socatFile, startSink, startSsh, startWormhole, tarSocat } from './lib/peer_tools.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const ALL_PARTS = ['big', 'many', 'small', 'rss', 'parallel'];
const PARTS = new Set((process.env.PARTS ?? ALL_PARTS.join(',')).split(','));
for (const p of PARTS) if (!ALL_PARTS.includes(p)) throw new Error(`unknown part ${p}: PARTS takes ${ALL_PARTS.join(',')}`);
const GiB = 2 ** 30;
const MiB = 2 ** 20;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const status = (pid, key) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]) / 1024;
const rchar = (pid) => Number(fs.readFileSync(`/proc/${pid}/io`, 'utf8').match(/^rchar: (\d+)/m)[1]);

const names = { a: 'Alpha', b: 'Bravo', c: 'Charlie', d: 'Delta' };
const lan = createNetwork([
  ...Object.keys(names).map((n, i) => ({ name: n, ifaces: [{ name: 'wlan0', addr: `192.168.71.${2 + i}/24` }] })),
  { name: 'm', ifaces: [{ name: 'eth0', addr: '192.168.71.10/24' }] },
]);
const root = tempDir('lumodesk-bench-xfer-');
const apps = {};
const servers = [];

async function start(name) {
  const home = namedHome(root, name, names[name]);
  const host = lan.hosts[name];
  const app = await startApp({ netns: host, home, args: ['--addr', `${host.addrs[0]}:8924`] });
  Object.assign(app, { addr: host.addrs[0], downloads: path.join(home, 'Downloads'), ns: host.ns });
  apps[name] = app;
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

// Ours as a contender: files (in name order) in one send from A to B.
function ours(a, b, idB, files) {
  const last = path.basename(files.at(-1));
  return {
    name: 'Lumodesk',
    warmUp: true,
    run: async () => {
      touchAll(files);
      const t = await timedSend(a, [idB], files, (p) => p.isCompleted && p.fileName === last);
      return { whole: t.end, upload: t.end - t.uploadStart };
    },
    check: () => expectSame('Lumodesk', b.downloads, files),
    clean: () => emptyFolder(b.downloads),
  };
}

// A contender that receives into a folder of its own under the run's root.
function into(name, runIn, checkIn) {
  const dest = path.join(root, 'recv-' + name.replace(/[^a-z0-9]+/gi, '-'));
  fs.mkdirSync(dest, { recursive: true });
  return {
    name,
    run: async () => ({ whole: await runIn(dest) }),
    check: () => checkIn(dest),
    clean: () => emptyFolder(dest),
  };
}

const figure = (res, name, fig = 'whole') => ({ name, ms: res[name][fig] });

try {
  const a = await start('a');
  const b = await start('b');
  await trust(a, b);
  const idB = await idOf(a, b.addr);
  const A = a.ns;
  const B = lan.hosts.b;
  console.log(`receiving folders on ${fsType(b.downloads)} (${root}); Lumodesk syncs each file and its name to disk before it answers, the other receivers do not (but the sink that syncs and tar | socat; sync); ` +
    `${ROUNDS} paired rounds, order alternating; times: median (min-max) ms`);

  let ssh, worm, sink, durableSink;
  const needTools = ['big', 'many', 'small'].some((p) => PARTS.has(p));
  if (needTools) {
    ssh = await startSsh(B, path.join(root, 'ssh'));
    servers.push(ssh);
    worm = await startWormhole(lan.hosts.m, path.join(root, 'wormhole'));
    servers.push(worm);
    sink = await startSink(process.env.SINK_BIN, B, path.join(root, 'sink'));
    servers.push(sink);
    durableSink = await startSink(process.env.SINK_BIN, B, path.join(root, 'sink-sync'), { port: 9001, sync: true });
    servers.push(durableSink);
  }
  const scp = (sources, recursive) => into(recursive ? 'scp -r' : 'scp', (d) => ssh.scp(A, sources, d, recursive),
    (d) => (recursive ? expectSame('scp -r', path.join(d, path.basename(sources[0])), fs.readdirSync(sources[0]).map((n) => path.join(sources[0], n)))
      : expectSame('scp', d, sources)));
  const wormhole = (what, files) => into('wormhole-william', (d) => worm.send(A, B.ns, what, d),
    (d) => expectSame('wormhole-william', what === files[0] ? d : path.join(d, path.basename(what)), files));
  const curlInto = (name, files, into = sink) => ({
    name,
    run: async () => ({ whole: await into.curl(A, files) }),
    check: () => expectReceived(name, into.dir, files.map((f, i) => [f, into.received()[i]])),
    clean: () => emptyFolder(into.dir),
  });

  if (PARTS.has('big')) {
    const file = process.env.BENCH_FILE ?? '/tmp/lumodesk-bench-1g.bin';
    ensureFile(file, GiB);
    const res = await rounds(ROUNDS, [
      ours(a, b, idB, [file]),
      into('socat TCP->file', (d) => socatFile(A, B, file, path.join(d, path.basename(file))), (d) => expectSame('socat', d, [file])),
      scp([file], false),
      wormhole(file, [file]),
      curlInto('curl -T (bare sink)', [file]),
      curlInto('curl -T (sink that syncs)', [file], durableSink),
    ], root);
    printAgainst('1 GiB, one file: whole send', GiB, figure(res, 'Lumodesk'),
      ['socat TCP->file', 'scp', 'wormhole-william'].map((n) => figure(res, n)),
      { 'socat TCP->file': 'at most 1.3' });
    printAgainst('1 GiB, one file: upload phase alone', GiB, figure(res, 'Lumodesk', 'upload'),
      [figure(res, 'curl -T (bare sink)'), figure(res, 'curl -T (sink that syncs)')],
      { 'curl -T (bare sink)': 'at most 1.11, i.e. at least 0.9x its throughput' });
  }

  if (PARTS.has('many')) {
    const dir = '/tmp/lumodesk-bench-many/many';
    const files = ensureTree(dir, 100, 10 * MiB);
    const res = await rounds(ROUNDS, [
      ours(a, b, idB, files), scp([dir], true), wormhole(dir, files), curlInto('curl -T per file', files),
    ], root);
    printAgainst('100 x 10 MiB in one send (whole send)', 1000 * MiB, figure(res, 'Lumodesk'),
      ['scp -r', 'wormhole-william', 'curl -T per file'].map((n) => figure(res, n)));
  }

  if (PARTS.has('small')) {
    const dir = '/tmp/lumodesk-bench-small/small';
    const files = ensureTree(dir, 1000, 64 * 1024);
    const res = await rounds(ROUNDS, [
      ours(a, b, idB, files), scp([dir], true), wormhole(dir, files),
      into('tar | socat', (d) => tarSocat(A, B, dir, d), (d) => expectSame('tar | socat', path.join(d, 'small'), files)),
      into('tar | socat; sync', (d) => tarSocat(A, B, dir, d, { sync: true }),
        (d) => expectSame('tar | socat; sync', path.join(d, 'small'), files)),
    ], root);
    printAgainst('1,000 x 64 KiB in one send (whole send)', 1000 * 64 * 1024, figure(res, 'Lumodesk'),
      ['scp -r', 'wormhole-william', 'tar | socat', 'tar | socat; sync'].map((n) => figure(res, n)),
      { 'scp -r': 'below 1.0', 'wormhole-william': 'below 1.0', 'tar | socat': 'at most 2.0' });
  }
  for (const s of servers.splice(0)) s.stop();

  if (PARTS.has('rss')) {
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
    if (fs.statSync(path.join(b.downloads, 'big4g.bin')).size !== 4 * GiB) throw new Error('4 GiB file arrived incomplete');
    console.log(`4 GiB (sparse) A -> B in ${(t4.end / 1000).toFixed(1)} s: peak RSS sender ${peakA.toFixed(1)} MiB, receiver ${peakB.toFixed(1)} MiB ` +
      `(VmHWM over the whole run: ${status(a.proc.pid, 'VmHWM').toFixed(1)} / ${status(b.proc.pid, 'VmHWM').toFixed(1)} MiB)`);
    emptyFolder(b.downloads);
    fs.rmSync(big);
  }

  if (PARTS.has('parallel')) {
    const file = process.env.BENCH_FILE ?? '/tmp/lumodesk-bench-1g.bin';
    ensureFile(file, GiB);
    const c = await start('c');
    const d = await start('d');
    await trust(a, c);
    await trust(a, d);
    const ids = [idB, await idOf(a, c.addr), await idOf(a, d.addr)];
    touchAll([file]);
    const r0 = rchar(a.proc.pid);
    const par = await timedSend(a, ids, [file], (p) => p.percentage === 1);
    const readRatio = (rchar(a.proc.pid) - r0) / GiB;
    for (const peer of [b, c, d]) expectSame('parallel send', peer.downloads, [file]);
    console.log(`1 GiB to three devices in parallel: "${par.message}" in ${(par.end / 1000).toFixed(1)} s; ` +
      `A read ${readRatio.toFixed(2)} x the file (three uploads and ${(readRatio - 3).toFixed(2)} digest reads)`);
  }
} finally {
  for (const s of servers) s.stop();
  for (const app of Object.values(apps)) await app.stop();
  lan.close();
  fs.rmSync(root, { recursive: true, force: true });
}
