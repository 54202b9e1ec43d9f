// Multicast DNS between two hosts on one LAN, each with its own system bus and avahi-daemon
// (lib/avahi.mjs): the instance on A as B's avahi-browse sees it, a phone published with
// avahi-publish on B as a peer of A, a rename, a name another device already holds, a restart of
// A's daemon, and the program without any daemon.
//
// Browsing runs in passes of 15 s, and a pass begins when discovery starts: so everything A is
// to find is published before A starts, and no test waits for a second pass.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { avahiAvailable, startAvahi } from './lib/avahi.mjs';
import { createNetwork, namedHome, startApp, tempDir, until } from './lib/harness.mjs';
import { fingerprintOfHome } from './lib/identity.mjs';

const TYPE = '_dirador._tcp';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const skip = avahiAvailable() ? false : 'avahi-daemon, avahi-utils or dbus-daemon missing';

// avahi-browse prints TXT strings last first; reversed, they are in the order of the record.
const recordOrder = (txt) => [...txt].reverse();
const instances = async (avahi) => (await avahi.browse(TYPE)).filter((s) => s.iface === 'wlan0');

test('A registers with its TXT strings in order, finds a phone, renames, dodges a taken name and survives a daemon restart', { skip }, async () => {
  const lan = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.71.2/24' }] },
    { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.71.3/24' }] },
  ]);
  const [addrA, addrB] = [lan.hosts.a.addrs[0], lan.hosts.b.addrs[0]];
  let avahiA;
  let avahiB;
  let app;
  try {
    [avahiA, avahiB] = await Promise.all([startAvahi(lan.hosts.a, 'host-a'), startAvahi(lan.hosts.b, 'host-b')]);
    // A key given twice: the later value is the one read.
    const pixelTxt = ['name=Old Phone', 'name=Pixel', 'platform=ANDROID', `ipv4=${addrB}`];
    await avahiB.publish(['Android-Pixel', TYPE, '8922', ...pixelTxt]);
    // Taken before A ever uses it: A's later rename to Attic must pick another instance name.
    await avahiB.publish(['Linux-Attic', TYPE, '9100', 'name=Attic', `ipv4=${addrB}`]);

    app = await startApp({
      netns: lan.hosts.a,
      home: namedHome(tempDir('lumodesk-home-'), 'home', 'Studio'),
      args: ['--addr', `${addrA}:8924`],
      env: avahiA.env,
    });

    // The phone, as A's first browse pass reads it.
    const pixel = await until(async () => {
      const peers = (await app.api('/api/sync/state')).json.peers ?? [];
      return peers.find((p) => p.platform === 'ANDROID');
    }, 'the phone among the peers of A');
    assert.equal(pixel.name, 'Pixel');
    assert.equal(pixel.id, `${addrB}:8922`);
    assert.equal(pixel.host, addrB);
    assert.equal(pixel.platform, 'ANDROID');
    assert.equal(pixel.platformLabel, 'Android');

    // A's instance as B sees it. The phone's strings, which avahi-publish sent in the order
    // given, show how avahi-browse prints an order.
    const seen = await until(async () => {
      const all = await instances(avahiB);
      const ours = all.find((s) => s.name === 'Linux-Studio');
      return ours && { ours, phone: all.find((s) => s.name === 'Android-Pixel') };
    }, 'Linux-Studio from B');
    assert.deepEqual(recordOrder(seen.phone.txt), pixelTxt);
    assert.equal(seen.ours.address, addrA);
    assert.equal(seen.ours.port, 8922);
    const txt = recordOrder(seen.ours.txt);
    // The five strings every browser reads, in their order, and our key last.
    assert.deepEqual(txt.map((s) => s.split('=')[0]), ['ipv4', 'name', 'platform', 'uuid', 'port', 'fp']);
    const fp = `fp=${fingerprintOfHome(app.home)}`;
    assert.deepEqual(txt.filter((s) => !s.startsWith('uuid=')), [`ipv4=${addrA}`, 'name=Studio', 'platform=LINUX', 'port=8922', fp]);
    const uuid = txt[3].slice('uuid='.length);
    assert.match(uuid, UUID_V4);

    // A rename withdraws the old instance and registers the new one.
    assert.equal((await app.api('/api/sync/device-name', { name: 'Loft' })).json.deviceName, 'Loft');
    const afterRename = await until(async () => {
      const names = (await instances(avahiB)).map((s) => s.name);
      return names.includes('Linux-Loft') && !names.includes('Linux-Studio') && names;
    }, 'Linux-Loft without Linux-Studio');
    assert.ok(afterRename.includes('Android-Pixel'));

    // A name that B holds: A takes the alternative Avahi suggests, with its own TXT strings.
    await app.api('/api/sync/device-name', { name: 'Attic' });
    const dodged = await until(async () => {
      const all = await instances(avahiB);
      return !all.some((s) => s.name === 'Linux-Loft') && all.find((s) => s.name === 'Linux-Attic #2');
    }, 'Linux-Attic #2 from B');
    assert.equal(dodged.address, addrA);
    assert.deepEqual(recordOrder(dodged.txt).slice(1), ['name=Attic', 'platform=LINUX', `uuid=${uuid}`, 'port=8922', fp]);
    const attic = (await instances(avahiB)).find((s) => s.name === 'Linux-Attic');
    assert.equal(attic?.port, 9100, 'B keeps its own Linux-Attic');

    // A's daemon goes away (withdrawing everything) and comes back: A registers again.
    await avahiA.stopDaemon();
    await until(async () => !(await instances(avahiB)).some((s) => s.address === addrA), 'A gone from B');
    await avahiA.startDaemon();
    const back = await until(async () => (await instances(avahiB)).find((s) => s.address === addrA),
      'A back after its daemon restarted');
    assert.match(back.name, /^Linux-Attic/);
    // ...and browses again: a desktop that appears now is found. Its TXT address comes first
    // among its candidates and, being on A's subnet, becomes its host.
    await avahiB.publish(['Win-Desk', TYPE, '9200', 'ipv4=192.168.71.9']);
    const desk = await until(async () => ((await app.api('/api/sync/state')).json.peers ?? []).find((p) => p.name === 'Desk'),
      'the desktop published after the restart');
    assert.equal(desk.platform, 'WINDOWS');
    assert.equal(desk.id, '192.168.71.9:9200');
    assert.deepEqual(desk.candidateHosts, ['192.168.71.9', addrB]);
    assert.equal((await app.api('/api/sync/state')).status, 200);
    assert.doesNotMatch(app.stderr(), /avahi|dbus/i);
  } finally {
    await app?.stop();
    await avahiA?.stop();
    await avahiB?.stop();
    lan.close();
  }
});

test('without a daemon (no bus at all, or a bus without Avahi) the program runs normally and quits cleanly', async () => {
  const lan = createNetwork([{ name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.72.2/24' }] }]);
  let avahi;
  try {
    const cases = [{ what: 'no bus', env: {} }];
    if (!skip) {
      avahi = await startAvahi(lan.hosts.a, 'host-a');
      await avahi.stopDaemon();
      cases.push({ what: 'a bus without a daemon', env: avahi.env });
    }
    for (const c of cases) {
      const app = await startApp({
        netns: lan.hosts.a,
        home: namedHome(tempDir('lumodesk-home-'), 'home', 'Studio'),
        args: ['--addr', `${lan.hosts.a.addrs[0]}:8924`],
        env: c.env,
      });
      try {
        const state = (await app.api('/api/sync/state')).json;
        assert.equal(state.deviceName, 'Studio', c.what);
        assert.equal(state.isDiscovering, true, c.what);
        assert.equal(state.hasWifiOrLan, true, c.what);
        assert.equal((await app.api('/api/sync/device-name', { name: 'Loft' })).json.deviceName, 'Loft', c.what);
        assert.equal((await app.api('/api/sync/discovery', { enabled: false })).json.isDiscovering, false, c.what);
        assert.equal((await app.api('/api/sync/discovery', { enabled: true })).json.isDiscovering, true, c.what);
        assert.equal((await fetch(`http://${lan.hosts.a.addrs[0]}:8922/info`)).status, 200, c.what);
        app.proc.kill('SIGTERM');
        assert.deepEqual(await app.exited, { code: 0, signal: null }, c.what);
        assert.doesNotMatch(app.stderr(), /avahi|dbus|mdns/i, c.what);
      } finally {
        await app.stop();
      }
    }
  } finally {
    await avahi?.stop();
    lan.close();
  }
});
