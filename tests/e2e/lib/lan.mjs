// A LAN of instances for tests across devices: one namespace host per device, each instance
// named by its settings file and with its own Downloads folder, reached by the runner on its LAN
// address.
import fs from 'node:fs';
import path from 'node:path';
import { createNetwork, namedHome, startApp, tempDir, until } from './harness.mjs';

// hosts: [[name, 'addr/prefix'], ...], one wlan0 each. start(name, deviceName, options) runs an
// instance there; options: files ({name: bytes} put in its Downloads first), env, path (as
// startApp's). The started app carries addr and downloads.
export function lanWith(hosts, prefix = 'lumodesk-lan-') {
  const lan = createNetwork(hosts.map(([name, addr]) => ({ name, ifaces: [{ name: 'wlan0', addr }] })));
  const root = tempDir(prefix);
  const apps = {};
  return {
    lan,
    root,
    apps,
    async start(name, deviceName, { files = {}, env = {}, path: binDir } = {}) {
      const home = namedHome(root, name, deviceName);
      for (const [file, bytes] of Object.entries(files)) fs.writeFileSync(path.join(home, 'Downloads', file), bytes);
      const host = lan.hosts[name];
      const app = await startApp({ netns: host, home, env, path: binDir, args: ['--addr', `${host.addrs[0]}:8924`] });
      app.addr = host.addrs[0];
      app.downloads = path.join(home, 'Downloads');
      apps[name] = app;
      return app;
    },
    async close() {
      for (const app of Object.values(apps)) await app.stop();
      lan.close();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

export const syncState = async (app) => (await app.api('/api/sync/state')).json;

// The id under which app lists the peer at addr, once it does.
export const peerId = (app, addr) => until(async () => (await syncState(app)).peers?.find((p) => p.host === addr)?.id,
  `a peer at ${addr}`);
