// Two instances on one LAN find each other by their beacons alone, as the runner on the same
// bridge hears it: names, platforms and addresses within seconds of starting, a rename carried
// at once, spoofed beacons that claim this device's own identity ignored, and a device that
// switches discovery off falling silent.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { createNetwork, namedHome, startApp, tempDir, until } from './lib/harness.mjs';
import { fingerprintOfHome } from './lib/identity.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const BEACON_PORT = 8923;

const homes = [];
function homeNamed(name) {
  const root = tempDir('lumodesk-home-');
  homes.push(root);
  return namedHome(root, 'home', name);
}

// Every beacon that reaches the runner's side of the bridge: {at, from, fields}.
async function listenForBeacons() {
  const heard = [];
  const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  socket.on('message', (msg, rinfo) => heard.push({ at: Date.now(), from: rinfo.address, fields: msg.toString().split('|') }));
  await new Promise((resolve) => socket.bind(BEACON_PORT, '0.0.0.0', resolve));
  socket.setBroadcast(true);
  return {
    heard,
    from: (addr) => heard.filter((b) => b.from === addr),
    send: (text, host) => new Promise((resolve, reject) => socket.send(text, BEACON_PORT, host, (e) => (e ? reject(e) : resolve()))),
    close: () => socket.close(),
  };
}

const peersOf = async (app) => (await app.api('/api/sync/state')).json.peers ?? [];
const entryFor = async (app, addr) => (await peersOf(app)).find((p) => p.host === addr);

test('two instances list each other by beacons; a rename travels at once; spoofs add nothing; discovery off falls silent', async () => {
  const lan = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.62.2/24' }] },
    { name: 'b', ifaces: [{ name: 'eth0', addr: '192.168.62.3/24' }] },
  ]);
  const runnerAddr = '192.168.62.1';
  const apps = [];
  const ear = await listenForBeacons();
  try {
    const [a, b] = [lan.hosts.a.addrs[0], lan.hosts.b.addrs[0]];
    const appA = await startApp({ netns: lan.hosts.a, home: homeNamed('Alpha'), args: ['--addr', `${a}:8924`] });
    apps.push(appA);
    await until(() => ear.from(a).length > 0, 'the first beacon of A');

    // B starts; the guard is the time the two must take at most to know each other.
    const started = Date.now();
    const appB = await startApp({ netns: lan.hosts.b, home: homeNamed('Bravo'), args: ['--addr', `${b}:8924`] });
    apps.push(appB);
    const [bOnA, aOnB] = await until(async () => {
      const pair = [await entryFor(appA, b), await entryFor(appB, a)];
      return pair.every(Boolean) && pair;
    }, 'A and B to list each other within 3 s of starting B', 3000 - (Date.now() - started));
    const expected = (name, addr) => ({
      id: `${addr}:8922`, name, host: addr, port: 8922, platform: 'LINUX', platformLabel: 'Linux',
      isOnline: true, isTrusted: false, candidateHosts: [addr],
    });
    for (const [entry, name, addr, app] of [[bOnA, 'Bravo', b, appB], [aOnB, 'Alpha', a, appA]]) {
      const { lastSeen, fingerprint, shortFingerprint, identityStatus, ...rest } = entry;
      assert.deepEqual(rest, expected(name, addr));
      assert.ok(Math.abs(lastSeen - Date.now()) < 60000, `lastSeen is wall-clock milliseconds: ${lastSeen}`);
      // Each lists the other by the key in the other's identity file.
      assert.equal(fingerprint, fingerprintOfHome(app.home));
      assert.match(shortFingerprint, /^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}$/);
      assert.equal(identityStatus, 'verified');
    }
    assert.equal((await peersOf(appA)).length, 1);
    assert.equal((await peersOf(appB)).length, 1);

    // The beacon A broadcasts, as the runner hears it, carries A's run UUID.
    const beaconOfA = ear.from(a).find((x) => x.fields[1] === 'ANNOUNCE' && x.fields[5] === a);
    assert.deepEqual(beaconOfA.fields.slice(0, 6), ['LUMODESK', 'ANNOUNCE', 'Alpha', 'LINUX', '8922', a]);
    const uuidOfA = beaconOfA.fields[6];
    assert.match(uuidOfA, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    // ...and, after the seven plain fields, the key field and nothing else.
    assert.deepEqual(beaconOfA.fields.slice(7), [`fp=${fingerprintOfHome(appA.home)}`]);

    // A rename on A is announced at once. Renaming just after one of A's regular announcements
    // leaves 2.5 s to its next one, so a new name heard within half of that came from the
    // rename itself.
    const announced = ear.from(a).length;
    await until(() => ear.from(a).length > announced, 'a regular announcement of A');
    const renamedAt = Date.now();
    assert.equal((await appA.api('/api/sync/device-name', { name: 'Alpha Prime' })).json.deviceName, 'Alpha Prime');
    await until(async () => (await entryFor(appB, a))?.name === 'Alpha Prime', 'B to show the new name', 1250);
    const firstRenamed = ear.from(a).find((x) => x.fields[2] === 'Alpha Prime');
    assert.ok(firstRenamed.at - renamedAt < 1250, 'the new name went out before the next tick');
    assert.equal((await peersOf(appB)).length, 1, 'a rename changes the entry, it adds none');

    // Beacons from the runner that claim A's own run UUID, or advertise A's own address, add
    // nothing to A's list; an honest one sent after them does, so they were all read by then.
    const spoofs = [
      `LUMODESK|ANNOUNCE|Mirror|LINUX|8922|${runnerAddr}|${uuidOfA}`,
      `LUMODESK|ANNOUNCE|Echo|LINUX|8922|${a}|0d6f1e58-8a2b-4c1d-9e3f-5a6b7c8d9e0f`,
      `LUMODESK|REPLY|Echo|LINUX|8922|${a}`,
    ];
    for (const text of spoofs) await ear.send(text, a);
    await ear.send(`LUMODESK|ANNOUNCE|Runner|MAC|9000|${runnerAddr}|2b7e1516-28ae-4d2a-abf7-15880934cf4f`, a);
    const runnerEntry = await until(() => entryFor(appA, runnerAddr), 'the honest beacon to be listed');
    assert.equal(runnerEntry.name, 'Runner');
    assert.equal(runnerEntry.id, `${runnerAddr}:9000`);
    assert.equal(runnerEntry.identityStatus, 'none', 'a plain beacon lists a peer without a key');
    assert.equal(runnerEntry.fingerprint, '');
    assert.deepEqual((await peersOf(appA)).map((p) => p.name).sort(), ['Bravo', 'Runner']);
    // A answered the honest announcement with a direct reply, and only that one.
    await until(() => ear.heard.some((x) => x.from === a && x.fields[1] === 'REPLY'), 'A to reply to the runner');

    // Discovery off on A: its list empties at once and it falls silent; B hears no more of it.
    const off = await appA.api('/api/sync/discovery', { enabled: false });
    assert.equal(off.json.isDiscovering, false);
    assert.equal(off.json.peers, null);
    const lastSeenOnB = (await entryFor(appB, a)).lastSeen;
    const heardBefore = ear.from(a).length;
    await sleep(6000); // more than two announcement intervals
    assert.equal(ear.from(a).length, heardBefore, 'A sent no beacon after discovery was switched off');
    assert.equal((await entryFor(appB, a)).lastSeen, lastSeenOnB, 'B heard nothing new from A');
    // A registration that B sent in answer to A's last beacon may still land after the switch (a
    // peer that registers is listed whatever discovery does); B's beacons, which keep coming every
    // two seconds, neither add nor refresh anything.
    const afterOff = (await appA.api('/api/sync/state')).json.peers;
    if (afterOff !== null) {
      assert.deepEqual(afterOff.map((p) => p.host), [b], 'only B, by its registration');
      await sleep(4500);
      const later = (await appA.api('/api/sync/state')).json.peers;
      assert.deepEqual(later.map((p) => p.lastSeen), afterOff.map((p) => p.lastSeen),
        'B\'s beacons do not reach A\'s list');
    }

    // And back on: A is heard again and lists B anew.
    assert.equal((await appA.api('/api/sync/discovery', { enabled: true })).json.isDiscovering, true);
    await until(async () => (await entryFor(appA, b))?.name === 'Bravo', 'A to list B again');
    await until(async () => (await entryFor(appB, a))?.lastSeen > lastSeenOnB, 'B to hear A again');
  } finally {
    ear.close();
    for (const app of apps) await app.stop();
    lan.close();
    for (const root of homes) fs.rmSync(root, { recursive: true, force: true });
  }
});
