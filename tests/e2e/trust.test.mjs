// Trust by device key across two real instances: the receiver's dialog shows the sender's short
// key as the sender's own screen shows it, the sender's waiting message names the receiver's;
// "Trust this device" is remembered by key in the receiver's settings file and holds when both
// programs restart (addresses and run IDs new); a new PIN withdraws it. Needs our devices to speak
// TLS to each other, so that the receiver learns the sender's key.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startApp, tempDir, until } from './lib/harness.mjs';
import { lanWith, peerId, syncState } from './lib/lan.mjs';

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

const request = (app) => until(async () => (await syncState(app)).incomingRequest, 'a transfer request');

const progress = (app, pred, what) => until(async () => {
  const p = (await syncState(app)).transferProgress;
  return p && pred(p) && p;
}, what, 60000);

test('a device trusted by key is let through after both restart, until the receiver draws a new PIN', async () => {
  const net2 = lanWith([['a', '192.168.86.2/24'], ['b', '192.168.86.3/24']], 'lumodesk-trust-');
  const restarted = [];
  try {
    let appA = await net2.start('a', 'Alpha');
    let appB = await net2.start('b', 'Bravo');
    const outbox = tempDir('lumodesk-trust-outbox-');
    const file = (name) => {
      const p = path.join(outbox, name);
      fs.writeFileSync(p, crypto.randomBytes(64 << 10));
      return p;
    };
    const keyA = (await until(async () => (await syncState(appA)).shortFingerprint, 'Alpha\'s key'));
    const keyB = (await until(async () => (await syncState(appB)).shortFingerprint, 'Bravo\'s key'));
    assert.notEqual(keyA, keyB);

    // First meeting: a new device, shown by the key Alpha's own screen shows.
    let idB = await peerId(appA, appB.addr);
    const first = file('first.bin');
    await appA.api('/api/sync/send', { peerIds: [idB], filePaths: [first] });
    const asked = await request(appB);
    assert.equal(asked.senderIdentity, 'new');
    assert.equal(asked.senderShortFingerprint, keyA);
    assert.equal(asked.senderHost, appA.addr);
    const waiting = await progress(appA, (p) => p.message.startsWith('Waiting for Bravo'), 'Alpha waiting');
    assert.ok(waiting.message.endsWith('🔒 ' + keyB), waiting.message);
    assert.deepEqual((await appB.api('/api/sync/accept', { requestId: asked.id, trustDevice: true })).json, { ok: true });
    await progress(appA, (p) => p.isCompleted && p.message === 'Sent to Bravo!', 'the first file sent');
    assert.equal(sha256(path.join(appB.downloads, 'first.bin')), sha256(first));
    const listed = (await syncState(appB)).maySend;
    assert.deepEqual(listed.map((c) => [c.kind, c.name, c.shortFingerprint]), [['device', 'Alpha', keyA]]);
    const settings = JSON.parse(fs.readFileSync(path.join(appB.home, '.config', 'lumodesk', 'config.json'), 'utf8'));
    assert.deepEqual(settings.trustedDevices.map((d) => [d.name, d.trusted]), [['Alpha', true]]);

    // Both restart on the same homes (the settings files as they are).
    const restart = async (app, name) => {
      await app.stop();
      const host = net2.lan.hosts[name];
      const again = await startApp({ netns: host, home: app.home, args: ['--addr', `${host.addrs[0]}:8924`] });
      again.addr = host.addrs[0];
      again.downloads = app.downloads;
      restarted.push(again);
      return again;
    };
    appA = await restart(appA, 'a');
    appB = await restart(appB, 'b');
    assert.equal((await syncState(appA)).shortFingerprint, keyA, 'the key outlives the run');
    assert.deepEqual((await syncState(appB)).maySend.map((c) => [c.kind, c.shortFingerprint]), [['device', keyA]]);
    idB = await peerId(appA, appB.addr);
    const second = file('second.bin');
    await appA.api('/api/sync/send', { peerIds: [idB], filePaths: [second] });
    await progress(appA, (p) => p.isCompleted && p.message === 'Sent to Bravo!', 'the second file sent unasked');
    assert.equal(sha256(path.join(appB.downloads, 'second.bin')), sha256(second));
    assert.equal((await syncState(appB)).incomingRequest, null, 'nobody was asked');

    // A new PIN on Bravo withdraws the remembered trust: the next file asks again.
    await appB.api('/api/sync/regenerate-pin', {});
    assert.deepEqual((await syncState(appB)).maySend, []);
    const third = file('third.bin');
    await appA.api('/api/sync/send', { peerIds: [idB], filePaths: [third] });
    const again = await request(appB);
    assert.equal(again.senderShortFingerprint, keyA);
    await appB.api('/api/sync/decline', { requestId: again.id });
    await progress(appA, (p) => p.isError, 'the third file declined');
    assert.equal(fs.existsSync(path.join(appB.downloads, 'third.bin')), false);
  } finally {
    for (const app of restarted) await app.stop();
    await net2.close();
  }
});
