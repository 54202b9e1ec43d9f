// Transfers between two real instances that break in the middle: the receiver or the sender
// killed, the receiver's disk full, its receive folder read-only or replaced by a link after the
// sender asked. Each ends with a clear error on the side that lives, leaves no partial file
// anywhere, and the next transfer goes through; a batch whose first file fails says so at its
// end. The receiver's own faults (a small tmpfs, a
// read-only bind mount) live in its private mount namespace, seen from here through
// /proc/<pid>/root. A network cut is a unit test (sync_faults_test), where the time limits that
// end it can be shortened.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { createNetwork, namedHome, startApp, tempDir, until } from './lib/harness.mjs';

const STAGING = /^\.transfer_\d{13}_[0-9a-f]{8}\.tmp$/;
const state = async (app) => (await app.api('/api/sync/state')).json;
const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The progress record of app once pred holds for it.
async function progress(app, pred, what) {
  let seen;
  try {
    return await until(async () => {
      seen = (await state(app)).transferProgress;
      return seen && pred(seen) && seen;
    }, what);
  } catch (e) {
    e.message += `; last progress: ${JSON.stringify(seen)}`;
    throw e;
  }
}

// Runs a command in the mount namespace of app's process (`ip netns exec` gave it one of its own).
function inMounts(app, ...command) {
  execFileSync('nsenter', ['-t', String(app.proc.pid), '-m', ...command]);
  assert.ok(!fs.readFileSync('/proc/self/mountinfo', 'utf8').includes(app.downloads), 'the mount stays private');
}

test('faults in the middle of a transfer: an error on each living side, no partial file, and the next transfer works', async (t) => {
  const lan = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.72.2/24' }] },
    { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.72.3/24' }] },
  ]);
  const root = tempDir('lumodesk-faults-');
  const homes = { a: namedHome(root, 'a', 'Alpha'), b: namedHome(root, 'b', 'Bravo') };
  const apps = {};
  const start = async (name) => {
    const host = lan.hosts[name];
    const app = await startApp({ netns: host, home: homes[name], args: ['--addr', `${host.addrs[0]}:8924`] });
    app.addr = host.addrs[0];
    app.downloads = path.join(homes[name], 'Downloads');
    apps[name] = app;
    return app;
  };
  // The sender's uploads slowed to 100 Mbit/s, so that a kill lands in the middle of one.
  const slow = (on) => execFileSync('ip', ['netns', 'exec', lan.hosts.a.ns, 'tc', 'qdisc', on ? 'add' : 'del', 'dev', 'wlan0', 'root',
    ...(on ? ['tbf', 'rate', '100mbit', 'burst', '64kbit', 'latency', '400ms'] : [])]);
  const outbox = tempDir('lumodesk-faults-out-');
  const big = path.join(outbox, 'disk.img');
  fs.closeSync(fs.openSync(big, 'w'));
  fs.truncateSync(big, 2 ** 30);
  const medium = path.join(outbox, 'medium.bin');
  fs.writeFileSync(medium, crypto.randomBytes(8 << 20));

  // One file (or several, in order) from A to B: B's user is asked for the first (a new PIN
  // first ends any earlier approval, and the approval covers the rest), and beforeAccept runs
  // while the request waits.
  const send = async (files, beforeAccept = async () => {}) => {
    const [a, b] = [apps.a, apps.b];
    await a.api('/api/sync/clear-progress', {});
    await b.api('/api/sync/clear-progress', {});
    await b.api('/api/sync/regenerate-pin', {});
    const idB = await until(async () => (await state(a)).peers?.find((p) => p.host === b.addr)?.id, 'B listed on A');
    assert.deepEqual((await a.api('/api/sync/send', { peerIds: [idB], filePaths: [].concat(files), deleteSource: false })).json, { ok: true });
    const asked = await until(async () => (await state(b)).incomingRequest, 'the request on B');
    await beforeAccept();
    await b.api('/api/sync/accept', { requestId: asked.id, trustDevice: false });
  };
  // A send that B refuses by itself, before anyone there is asked.
  const sendUnasked = async (files) => {
    const [a, b] = [apps.a, apps.b];
    await a.api('/api/sync/clear-progress', {});
    await b.api('/api/sync/clear-progress', {});
    await b.api('/api/sync/regenerate-pin', {});
    const idB = await until(async () => (await state(a)).peers?.find((p) => p.host === b.addr)?.id, 'B listed on A');
    assert.deepEqual((await a.api('/api/sync/send', { peerIds: [idB], filePaths: [].concat(files), deleteSource: false })).json, { ok: true });
  };
  const failed = (app, name) => progress(app, (p) => p.isError && p.fileName === name, `the error on ${app.addr}`);
  const visible = (dir) => fs.readdirSync(dir).filter((n) => !n.startsWith('.')).sort();
  // The following transfer arrives whole, into what dir shows of B's receive folder.
  const nextTransferWorks = async (dir = apps.b.downloads) => {
    const file = path.join(outbox, `after-${crypto.randomBytes(4).toString('hex')}.txt`);
    fs.writeFileSync(file, crypto.randomBytes(5000));
    await send(file);
    const done = await progress(apps.a, (p) => p.fileName === path.basename(file) && (p.isCompleted || p.isError), 'the next transfer');
    assert.equal(done.message, 'Sent to Bravo!');
    assert.equal(sha256(path.join(dir, path.basename(file))), sha256(file));
    fs.rmSync(path.join(dir, path.basename(file)));
  };

  const cases = [
    {
      what: 'receiver killed during a 1 GiB upload; its next start removes the staging file it left, and nothing else',
      async run(t) {
        slow(true);
        await send(big);
        await progress(apps.b, (p) => p.bytesTransferred > 0 && !p.isCompleted, 'B to receive bytes');
        const killed = Date.now();
        apps.b.proc.kill('SIGKILL');
        const sent = await failed(apps.a, 'disk.img');
        t.diagnostic(`sender's error ${Date.now() - killed} ms after the kill, ${sent.bytesTransferred} bytes sent`);
        assert.match(sent.message, /^write: (connection reset by peer|broken pipe)$/);
        assert.ok(sent.bytesTransferred < 2 ** 30);
        assert.equal(sent.percentage, sent.bytesTransferred / 2 ** 30, 'the error tells how far it got');
        slow(false);
        assert.deepEqual(visible(apps.b.downloads), [], 'nothing half-written in sight');
        const left = fs.readdirSync(apps.b.downloads);
        assert.equal(left.length, 1);
        assert.match(left[0], STAGING);
        const leftBytes = fs.statSync(path.join(apps.b.downloads, left[0])).size;
        assert.ok(leftBytes > 0 && leftBytes < 2 ** 30, `the killed run left ${leftBytes} bytes`);
        t.diagnostic(`the killed run left a ${leftBytes}-byte staging file`);

        // Beside it: names alike, a staging-like file newer than the next start, and a folder
        // and a link named like staging files.
        const d = apps.b.downloads;
        const decoys = ['.transfer_1734000000000_0A1B2C3D.tmp', '.transfer_1734000000000_0a1b2c3d.tmp.part', 'transfer_1734000000000_0a1b2c3d.tmp', '.transfer_1734000000001_aaaaaaaa.tmp'];
        for (const n of decoys) fs.writeFileSync(path.join(d, n), n);
        const later = new Date(Date.now() + 3_600_000);
        fs.utimesSync(path.join(d, decoys[3]), later, later);
        fs.mkdirSync(path.join(d, '.transfer_1734000000002_bbbbbbbb.tmp'));
        fs.symlinkSync(big, path.join(d, '.transfer_1734000000003_cccccccc.tmp'));
        await apps.b.stop();
        await start('b');
        assert.deepEqual(fs.readdirSync(d).sort(), [...decoys, '.transfer_1734000000002_bbbbbbbb.tmp', '.transfer_1734000000003_cccccccc.tmp'].sort());
        assert.equal(fs.statSync(big).size, 2 ** 30, 'the link target is untouched');
        for (const n of fs.readdirSync(d)) fs.rmSync(path.join(d, n), { recursive: true });
        await nextTransferWorks();
      },
    },
    {
      what: 'sender killed mid-upload',
      async run(t) {
        slow(true);
        await send(big);
        await progress(apps.b, (p) => p.bytesTransferred > 0 && !p.isCompleted, 'B to receive bytes');
        const killed = Date.now();
        apps.a.proc.kill('SIGKILL');
        const received = await failed(apps.b, 'disk.img');
        t.diagnostic(`receiver's error ${Date.now() - killed} ms after the kill, ${received.bytesTransferred} bytes received`);
        assert.equal(received.message, 'Transfer interrupted: unexpected EOF');
        assert.ok(received.bytesTransferred > 0);
        assert.equal(received.percentage, received.bytesTransferred / 2 ** 30, 'the error tells how far it got');
        slow(false);
        assert.deepEqual(fs.readdirSync(apps.b.downloads), [], 'no staging file and no part of disk.img');
        await apps.a.stop();
        await start('a');
        await nextTransferWorks();
      },
    },
    {
      what: "receiver's disk full (a 2 MiB tmpfs as its receive folder): refused before a byte, in words, and Retry sends it once there is room",
      async run(t) {
        inMounts(apps.b, 'mount', '-t', 'tmpfs', '-o', 'size=2m', 'tmpfs', apps.b.downloads);
        const seen = `/proc/${apps.b.proc.pid}/root${apps.b.downloads}`;
        // A file that fits still goes to the nearly full disk.
        await nextTransferWorks(seen);
        await sendUnasked(medium);
        // 8 MiB needs 8.1 MB with the margin; the tmpfs offers 2.0 MB.
        const sent = await failed(apps.a, 'medium.bin');
        assert.equal(sent.message, 'Not enough space on Bravo (needs 8.1 MB, 2.0 MB free)');
        assert.equal(sent.bytesTransferred, 0);
        const received = await failed(apps.b, 'medium.bin');
        assert.equal(received.message, 'Not enough space for medium.bin from Alpha (needs 8.1 MB, 2.0 MB free)');
        assert.equal((await state(apps.b)).incomingRequest, null, 'nobody on B was asked');
        const words = (await state(apps.a)).sendError;
        assert.deepEqual(words, { kind: 'no-space', text: 'Not enough space on Bravo (needs 8.1 MB, 2.0 MB free)',
          advice: 'Free up space on Bravo, then retry.', canRetry: true });
        assert.equal((await state(apps.a)).canRetrySend, true);
        assert.deepEqual(fs.readdirSync(seen), []);

        // Room again: Retry sends the same file to the same device, whose user is asked as usual.
        inMounts(apps.b, 'umount', apps.b.downloads);
        assert.deepEqual((await apps.a.api('/api/sync/retry', {})).json, { ok: true });
        const asked = await until(async () => (await state(apps.b)).incomingRequest, 'the retried request on B');
        assert.equal(asked.fileName, 'medium.bin');
        await apps.b.api('/api/sync/accept', { requestId: asked.id, trustDevice: false });
        const done = await progress(apps.a, (p) => p.fileName === 'medium.bin' && (p.isCompleted || p.isError), 'the retried send');
        assert.equal(done.message, 'Sent to Bravo!');
        assert.equal(sha256(path.join(apps.b.downloads, 'medium.bin')), sha256(medium));
        fs.rmSync(path.join(apps.b.downloads, 'medium.bin'));
        assert.equal((await state(apps.a)).sendError, null);
        assert.equal((await apps.a.api('/api/sync/retry', {})).status, 400, 'nothing left to retry');
        await nextTransferWorks();
      },
    },
    {
      what: 'a batch of three whose first file does not fit: the end names it, not "Sent to Bravo!"',
      async run(t) {
        inMounts(apps.b, 'mount', '-t', 'tmpfs', '-o', 'size=2m', 'tmpfs', apps.b.downloads);
        const seen = `/proc/${apps.b.proc.pid}/root${apps.b.downloads}`;
        const small = ['one.txt', 'two.txt'].map((n) => path.join(outbox, n));
        for (const f of small) fs.writeFileSync(f, crypto.randomBytes(1000));
        await send([medium, ...small]);
        const end = await progress(apps.a, (p) => p.fileName === 'medium.bin (+2 more)', 'the end of the batch');
        assert.equal(end.message, 'Sent 2 of 3 files to Bravo \u2014 medium.bin failed: not enough space on Bravo (needs 8.1 MB, 2.0 MB free)');
        const words = (await state(apps.a)).sendError;
        assert.equal(words.text, 'Not enough space on Bravo (needs 8.1 MB, 2.0 MB free)');
        assert.equal(words.canRetry, true);
        assert.equal(end.isError, true);
        assert.equal(end.isCompleted, false);
        assert.deepEqual(fs.readdirSync(seen).sort(), ['one.txt', 'two.txt']);
        for (const f of small) assert.equal(sha256(path.join(seen, path.basename(f))), sha256(f));
        for (const f of [medium, ...small]) assert.ok(fs.existsSync(f), 'no move: every source stays');
        inMounts(apps.b, 'umount', apps.b.downloads);
      },
    },
    {
      what: 'receive folder made read-only',
      async run(t) {
        const d = apps.b.downloads;
        inMounts(apps.b, 'mount', '--bind', d, d);
        inMounts(apps.b, 'mount', '-o', 'remount,bind,ro', d);
        await sendUnasked(medium);
        const received = await failed(apps.b, 'medium.bin');
        assert.equal(received.message, `Cannot save medium.bin from Alpha: ${d} is read-only`);
        assert.equal((await failed(apps.a, 'medium.bin')).message, 'Bravo cannot save files (its folder is read-only)');
        assert.equal((await state(apps.b)).incomingRequest, null, 'nobody on B was asked');
        assert.equal((await state(apps.a)).sendError.kind, 'read-only');
        assert.deepEqual(fs.readdirSync(d), []);
        inMounts(apps.b, 'umount', d);
        await nextTransferWorks();
      },
    },
    {
      what: 'receive folder replaced by a link to another folder between the request and the upload',
      async run(t) {
        const d = apps.b.downloads;
        const elsewhere = path.join(root, 'elsewhere');
        fs.mkdirSync(elsewhere);
        await send(medium, async () => {
          fs.renameSync(d, `${d}.orig`);
          fs.symlinkSync(elsewhere, d);
        });
        const received = await failed(apps.b, 'medium.bin');
        assert.equal(received.message, `Transfer interrupted: receive folder ${d}: not the folder the transfer was accepted for`);
        assert.equal((await failed(apps.a, 'medium.bin')).message, 'Transfer failed with HTTP 500');
        assert.deepEqual(fs.readdirSync(elsewhere), []);
        assert.deepEqual(fs.readdirSync(`${d}.orig`), []);
        fs.rmSync(d);
        fs.renameSync(`${d}.orig`, d);
        await nextTransferWorks();
      },
    },
  ];

  try {
    await start('a');
    await start('b');
    for (const c of cases) await t.test(c.what, (st) => c.run(st));
  } finally {
    for (const app of Object.values(apps)) await app.stop();
    lan.close();
    fs.rmSync(root, { recursive: true, force: true });
    fs.rmSync(outbox, { recursive: true, force: true });
  }
});
