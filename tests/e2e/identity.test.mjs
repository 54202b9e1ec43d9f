// A device is its key: another host on the LAN that announces the real Bravo's name and platform
// from its own address, more often than Bravo and with no key, a key of its own or a malformed
// one, gets an entry of its own on Alpha marked unverified; Bravo's entry keeps its address, its
// ID and its key.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { createNetwork, namedHome, startApp, tempDir, until } from './lib/harness.mjs';
import { fingerprintOfHome } from './lib/identity.mjs';

const IP = ['/usr/sbin/ip', '/sbin/ip', '/usr/bin/ip', '/bin/ip'].find((p) => fs.existsSync(p)) ?? 'ip';

// A hostile host: from its own namespace, sends each beacon of the list in turn, every 50 ms (the
// program announces every 2.5 s), to the LAN's broadcast address and straight to the target.
function impostor(host, beacons, target, broadcast) {
  const script = `
    const dgram = require('node:dgram');
    const beacons = ${JSON.stringify(beacons)};
    const s = dgram.createSocket('udp4');
    s.bind(0, '${host.addrs[0]}', () => {
      s.setBroadcast(true);
      let i = 0;
      setInterval(() => {
        const text = beacons[i++ % beacons.length];
        s.send(text, 8923, '${broadcast}');
        s.send(text, 8923, '${target}');
      }, 50);
    });`;
  const child = spawn(IP, ['netns', 'exec', host.ns, process.execPath, '-e', script], { stdio: 'ignore' });
  return { stop: () => child.kill('SIGKILL') };
}

test('an impostor announcing Bravo from its own address never takes over Bravo\'s entry', async () => {
  const lan = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.64.2/24' }] },
    { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.64.3/24' }] },
    { name: 'evil', ifaces: [{ name: 'wlan0', addr: '192.168.64.66/24' }] },
  ]);
  const homes = [tempDir('lumodesk-home-'), tempDir('lumodesk-home-')];
  const apps = [];
  let hostile;
  try {
    const [a, b, evil] = [lan.hosts.a.addrs[0], lan.hosts.b.addrs[0], lan.hosts.evil.addrs[0]];
    const appA = await startApp({ netns: lan.hosts.a, home: namedHome(homes[0], 'home', 'Alpha'), args: ['--addr', `${a}:8924`] });
    apps.push(appA);
    const appB = await startApp({ netns: lan.hosts.b, home: namedHome(homes[1], 'home', 'Bravo'), args: ['--addr', `${b}:8924`] });
    apps.push(appB);
    const keyOfB = fingerprintOfHome(appB.home);
    const peersOfA = async () => (await appA.api('/api/sync/state')).json.peers ?? [];

    const bravo = await until(async () => (await peersOfA()).find((p) => p.host === b), 'A to list Bravo');
    assert.equal(bravo.fingerprint, keyOfB);
    assert.equal(bravo.identityStatus, 'verified');

    // Bravo's name and platform from the impostor's own address: without a key, with a key of its
    // own, and with texts that are no key (upper case, too short).
    const uuid = '6c1f0a2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b';
    const plain = `LUMODESK|ANNOUNCE|Bravo|LINUX|8922|${evil}|${uuid}`;
    const beacons = [
      plain,
      `${plain}|fp=${'c'.repeat(64)}`,
      `${plain}|fp=${keyOfB.toUpperCase()}`,
      `${plain}|fp=${keyOfB.slice(1)}`,
    ];
    hostile = impostor(lan.hosts.evil, beacons, a, '192.168.64.255');

    const fake = await until(async () => (await peersOfA()).find((p) => p.host === evil && p.fingerprint === 'c'.repeat(64)),
      'the impostor\'s entry with its own key');
    assert.equal(fake.identityStatus, 'unverified');
    assert.equal(fake.name, 'Bravo');

    // While the impostor keeps on, Bravo is heard again (a newer lastSeen) and is still itself.
    const lastSeen = (await peersOfA()).find((p) => p.fingerprint === keyOfB).lastSeen;
    await until(async () => (await peersOfA()).find((p) => p.fingerprint === keyOfB)?.lastSeen > lastSeen,
      'a beacon of Bravo during the impostor\'s flood');
    hostile.stop();
    hostile = undefined;

    const peers = await peersOfA();
    const real = peers.filter((p) => p.fingerprint === keyOfB);
    assert.equal(real.length, 1, 'one entry for Bravo\'s key');
    assert.equal(real[0].host, b);
    assert.equal(real[0].id, `${b}:8922`);
    assert.deepEqual(real[0].candidateHosts, [b]);
    assert.equal(real[0].identityStatus, 'verified');
    const others = peers.filter((p) => p.fingerprint !== keyOfB);
    assert.ok(others.length >= 1);
    for (const p of others) {
      assert.equal(p.host, evil, JSON.stringify(p));
      assert.equal(p.identityStatus, 'unverified', JSON.stringify(p));
    }
    assert.equal(new Set(peers.map((p) => p.id)).size, peers.length, 'every entry has an ID of its own');
  } finally {
    hostile?.stop();
    for (const app of apps) await app.stop();
    lan.close();
    for (const root of homes) fs.rmSync(root, { recursive: true, force: true });
  }
});
