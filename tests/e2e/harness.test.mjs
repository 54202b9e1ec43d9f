// The multi-host harness itself: hosts in their own namespaces with realistic interfaces,
// reachable from the runner, each running its own instance.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { createNetwork, startApp } from './lib/harness.mjs';

test('two hosts on one LAN, one with a second interface, each running an instance', async () => {
  const net = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.77.2/24' }, { name: 'eth0', addr: '192.168.78.2/24' }] },
    { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.77.3/24' }] },
  ]);
  const apps = [];
  try {
    const links = execFileSync('ip', ['-n', net.hosts.a.ns, '-o', '-4', 'addr', 'show'], { encoding: 'utf8' });
    assert.match(links, /wlan0\s+inet 192\.168\.77\.2\/24 brd 192\.168\.77\.255/);
    assert.match(links, /eth0\s+inet 192\.168\.78\.2\/24/);
    for (const [name, host] of Object.entries(net.hosts)) {
      const app = await startApp({ netns: host, args: ['--addr', `${host.addrs[0]}:8924`] });
      apps.push(app);
      assert.equal(app.url, `http://${host.addrs[0]}:8924/`, name);
      assert.equal((await app.api('/api/app-info')).json.name, 'Lumodesk', name);
    }
    // Host a reaches host b across the bridge.
    const fromA = execFileSync('ip', ['netns', 'exec', net.hosts.a.ns, process.execPath, '-e',
      'fetch("http://192.168.77.3:8924/api/app-info").then(r => r.text()).then(t => process.stdout.write(t))'],
    { encoding: 'utf8', timeout: 10000 });
    assert.equal(JSON.parse(fromA).name, 'Lumodesk');
  } finally {
    for (const app of apps) await app.stop();
    net.close();
  }
});
