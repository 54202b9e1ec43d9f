// Wi-Fi Drop transfers between real instances on one LAN of network namespaces: each file asks
// the receiving user first, shows the same verification PIN on both sides, arrives
// byte-identical, is skipped when the receiver already has it, and never replaces a file there.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { tempDir, until } from './lib/harness.mjs';
import { lanWith, peerId } from './lib/lan.mjs';

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const state = async (app) => (await app.api('/api/sync/state')).json;



// Progress records of app, polled until one satisfies pred.
async function progress(app, pred, what, timeoutMs) {
  let seen;
  try {
    return await until(async () => {
      seen = (await state(app)).transferProgress;
      return seen && pred(seen) && seen;
    }, what, timeoutMs);
  } catch (e) {
    e.message += `; last progress: ${JSON.stringify(seen)}`;
    throw e;
  }
}

// The request held for the receiving user, once raised.
// timeoutMs: longer where the sender first reads a large file for its digest.
const request = (app, timeoutMs) =>
  until(async () => (await state(app)).incomingRequest, 'a transfer request', timeoutMs);

const send = (app, body) => app.api('/api/sync/send', { deleteSource: false, ...body });

function writeFile(dir, name, bytes) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  return file;
}

test('A sends to B: the user on B decides with the PIN A shows; decline, accept, trust, duplicates, name clashes, an empty file', async () => {
  const net2 = lanWith([['a', '192.168.64.2/24'], ['b', '192.168.64.3/24']], 'lumodesk-xfer-');
  try {
    const appA = await net2.start('a', 'Alpha');
    const appB = await net2.start('b', 'Bravo');
    const idB = await peerId(appA, appB.addr);
    await peerId(appB, appA.addr);
    const outbox = tempDir('lumodesk-outbox-');
    const photo = writeFile(outbox, 'photo.bin', crypto.randomBytes(3 << 20));

    // Declined: A reads the refusal; nothing arrives.
    assert.deepEqual((await send(appA, { peerIds: [idB], filePaths: [photo] })).json, { ok: true });
    const first = await request(appB);
    assert.equal(first.senderName, 'Alpha');
    assert.equal(first.fileName, 'photo.bin');
    assert.equal(first.fileSize, 3 << 20);
    assert.equal(first.formattedSize, '3.0 MB');
    // The message names B's short key too, as B's own screen shows it, to compare once.
    const waiting = await progress(appA, (p) => /^Waiting for Bravo to accept \(PIN: \d{6}\)\.\.\. /.test(p.message), 'A to wait with its PIN');
    const keyB = (await state(appB)).shortFingerprint;
    assert.match(keyB, /^[0-9A-Z]{4}(-[0-9A-Z]{4}){3}$/);
    assert.equal(waiting.message, `Waiting for Bravo to accept (PIN: ${first.verificationPin})... 🔒 ${keyB}`);
    assert.deepEqual((await appB.api('/api/sync/decline', { requestId: first.id })).json, { ok: true });
    const declined = await progress(appA, (p) => p.isError, 'the decline on A');
    assert.equal(declined.message, 'Transfer declined by Bravo');
    assert.equal((await state(appB)).incomingRequest, null);
    assert.deepEqual(fs.readdirSync(appB.downloads), []);

    // Accepted: the same bytes arrive, and both sides say so.
    await send(appA, { peerIds: [idB], filePaths: [photo] });
    const second = await request(appB);
    assert.notEqual(second.id, first.id);
    const pin = (await progress(appA, (p) => p.message.startsWith('Waiting for Bravo'), 'the PIN on A')).message.match(/PIN: (\d{6})/)[1];
    assert.equal(second.verificationPin, pin);
    await appB.api('/api/sync/accept', { requestId: second.id, trustDevice: false });
    const sent = await progress(appA, (p) => p.isCompleted, 'A to finish');
    assert.deepEqual([sent.message, sent.percentage, sent.bytesTransferred, sent.totalBytes], ['Sent to Bravo!', 1, 3 << 20, 3 << 20]);
    const received = await progress(appB, (p) => p.isCompleted, 'B to finish');
    assert.equal(received.message, 'Received from Alpha');
    assert.equal(sha256(path.join(appB.downloads, 'photo.bin')), sha256(photo));
    assert.equal((await state(appB)).lastReceivedFile.name, 'photo.bin');

    // Within the approval window the next file asks nobody. The same name with other content
    // is kept beside the first; the same content again is skipped before any byte is sent.
    const other = writeFile(tempDir('lumodesk-outbox2-'), 'photo.bin', crypto.randomBytes(1000));
    const empty = writeFile(outbox, 'empty.txt', '');
    await appA.api('/api/sync/clear-progress', {});
    await send(appA, { peerIds: [idB], filePaths: [other, empty] });
    const done = await progress(appA, (p) => p.isCompleted && p.fileName === 'empty.txt', 'both files');
    assert.equal(done.message, 'Sent to Bravo!');
    assert.equal((await state(appB)).incomingRequest, null, 'no request was raised');
    assert.deepEqual(fs.readdirSync(appB.downloads).sort(), ['empty.txt', 'photo.bin', 'photo_Alpha.bin']);
    assert.equal(sha256(path.join(appB.downloads, 'photo_Alpha.bin')), sha256(other));
    assert.equal(sha256(path.join(appB.downloads, 'photo.bin')), sha256(photo));
    assert.equal(fs.statSync(path.join(appB.downloads, 'empty.txt')).size, 0);

    await send(appA, { peerIds: [idB], filePaths: [photo] });
    const skipped = await progress(appA, (p) => p.message.startsWith('Skipped'), 'the duplicate to be skipped');
    assert.equal(skipped.message, 'Skipped — already on Bravo (0 bytes sent)');
    assert.equal(skipped.isCompleted, true);
    assert.equal(fs.readdirSync(appB.downloads).length, 3);

    // A new PIN on B revokes the approval: A must ask again; trusting then lets files through.
    await appB.api('/api/sync/regenerate-pin', {});
    const third = writeFile(outbox, 'notes.txt', 'third');
    await send(appA, { peerIds: [idB], filePaths: [third] });
    const asked = await request(appB);
    await appB.api('/api/sync/accept', { requestId: asked.id, trustDevice: true });
    await until(() => fs.existsSync(path.join(appB.downloads, 'notes.txt')), 'notes.txt on B');
    const fourth = writeFile(outbox, 'later.txt', 'fourth');
    await send(appA, { peerIds: [idB], filePaths: [fourth] });
    await until(() => fs.existsSync(path.join(appB.downloads, 'later.txt')), 'later.txt on B');
    assert.equal((await state(appB)).incomingRequest, null);

    // Nothing hidden stays behind in B's folder.
    assert.deepEqual(fs.readdirSync(appB.downloads).filter((n) => n.startsWith('.')), []);
    fs.rmSync(outbox, { recursive: true, force: true });
  } finally {
    await net2.close();
  }
});

test('a device that was never approved cannot store a file; a sender killed mid-upload leaves nothing', async () => {
  const net2 = lanWith([['a', '192.168.65.2/24'], ['b', '192.168.65.3/24']], 'lumodesk-xfer-');
  try {
    const appA = await net2.start('a', 'Alpha');
    const appB = await net2.start('b', 'Bravo');

    // The runner uploads straight to B's /transfer without asking.
    const res = await fetch(`http://${appB.addr}:8922/transfer`, {
      method: 'POST',
      headers: { 'X-Filename': 'intruder.sh', 'X-Sender-Name': 'Mallory', 'Content-Type': 'application/octet-stream' },
      body: 'echo owned\n',
    });
    assert.equal(res.status, 403);
    assert.equal(await res.text(), 'DECLINED');
    assert.deepEqual(fs.readdirSync(appB.downloads), []);

    // A 2 GiB sparse file: B accepts, and A is killed while the bytes flow.
    const idB = await peerId(appA, appB.addr);
    const outbox = tempDir('lumodesk-big-');
    const big = path.join(outbox, 'big.iso');
    fs.closeSync(fs.openSync(big, 'w'));
    fs.truncateSync(big, 2 ** 31);
    await send(appA, { peerIds: [idB], filePaths: [big] });
    // A reads all 2 GiB for the digest before it asks: seconds alone, much longer on a busy machine.
    const asked = await request(appB, 120000);
    await appB.api('/api/sync/accept', { requestId: asked.id, trustDevice: false });
    await progress(appB, (p) => p.bytesTransferred > 0 && !p.isCompleted, 'B to receive bytes');
    appA.proc.kill('SIGKILL');
    const failed = await progress(appB, (p) => p.isError, 'B to see the upload break');
    assert.match(failed.message, /^Transfer interrupted: /);
    assert.deepEqual(fs.readdirSync(appB.downloads), [], 'no staging file and no part of big.iso');
    fs.rmSync(outbox, { recursive: true, force: true });
  } finally {
    await net2.close();
  }
});

test('three devices in parallel, one unreachable: the sources stay; a move removes them once every device has them', async () => {
  const net4 = lanWith([['a', '192.168.66.2/24'], ['b', '192.168.66.3/24'], ['c', '192.168.66.4/24']], 'lumodesk-xfer-');
  try {
    const appA = await net4.start('a', 'Alpha');
    const appB = await net4.start('b', 'Bravo');
    const appC = await net4.start('c', 'Charlie');
    const ids = [await peerId(appA, appB.addr), await peerId(appA, appC.addr)];
    // A device that is listed but never answers: nobody has this address.
    await appA.api('/api/sync/manual-peer', { host: '192.168.66.9', port: 8922 });
    const ghost = await peerId(appA, '192.168.66.9');

    const outbox = tempDir('lumodesk-par-');
    const files = ['one.pdf', 'two.pdf'].map((n) => writeFile(outbox, n, crypto.randomBytes(200000)));
    assert.deepEqual((await send(appA, { peerIds: [...ids, ghost], filePaths: files, deleteSource: true })).json, { ok: true });
    // Each receiving user trusts A at its first request.
    for (const app of [appB, appC]) {
      const asked = await request(app);
      await app.api('/api/sync/accept', { requestId: asked.id, trustDevice: true });
    }
    const summary = await progress(appA, (p) => p.percentage === 1, 'the summary', 60000);
    assert.equal(summary.message, 'Sent to 2/3 devices (1 failed; source kept)');
    assert.deepEqual([summary.isCompleted, summary.isError], [false, false]);
    for (const app of [appB, appC]) {
      for (const f of files) assert.equal(sha256(path.join(app.downloads, path.basename(f))), sha256(f));
    }
    for (const f of files) assert.ok(fs.existsSync(f), `${f} kept`);

    // The same files as a move to the two that answer: removed once both have them.
    await send(appA, { peerIds: ids, filePaths: files, deleteSource: true });
    const moved = await progress(appA, (p) => p.percentage === 1 && p.message.startsWith('Moved'), 'the move');
    assert.equal(moved.message, 'Moved 2 file(s) to 2/2 devices (removed from this device)!');
    for (const f of files) assert.ok(!fs.existsSync(f), `${f} removed`);
    fs.rmSync(outbox, { recursive: true, force: true });
  } finally {
    await net4.close();
  }
});
