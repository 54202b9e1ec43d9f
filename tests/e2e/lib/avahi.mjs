// A private mDNS responder per test host: its own D-Bus system bus (a socket in a temporary
// folder, named to clients by DBUS_SYSTEM_BUS_ADDRESS) and its own avahi-daemon inside the
// host's network namespace, with a private /run so that several daemons do not share a pid file.
// Nothing here touches the machine's own bus or daemon. Every process started here is stopped by
// its PID in stop(), and createNetwork's close() kills what is left in the namespace.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { tempDir, until } from './harness.mjs';

const IP = ['/usr/sbin/ip', '/sbin/ip', '/usr/bin/ip', '/bin/ip'].find((p) => fs.existsSync(p)) ?? 'ip';
const AVAHI_DAEMON = ['/usr/sbin/avahi-daemon', '/sbin/avahi-daemon'].find((p) => fs.existsSync(p)) ?? 'avahi-daemon';

export function avahiAvailable() {
  return fs.existsSync(AVAHI_DAEMON) && ['/usr/bin/avahi-browse', '/usr/bin/dbus-daemon'].every((p) => fs.existsSync(p));
}

function busConfig(socket) {
  // A permissive bus: only this test's processes can reach its socket.
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
`;
}

function daemonConfig(hostName) {
  return `[server]
host-name=${hostName}
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
`;
}

// Starts a process in the namespace and keeps its output; the PID is the program's own
// (`ip netns exec` and `sh -c 'exec ...'` hand over their process).
function startIn(ns, env, argv) {
  const proc = spawn(IP, ['netns', 'exec', ns, ...argv], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { text: '' };
  proc.stdout.on('data', (d) => { out.text += d; });
  proc.stderr.on('data', (d) => { out.text += d; });
  proc.exited = new Promise((resolve) => proc.on('exit', resolve));
  return { proc, out };
}

async function stopProc(p) {
  if (!p || p.proc.exitCode != null || p.proc.signalCode != null) return;
  p.proc.kill('SIGTERM');
  const timer = setTimeout(() => p.proc.kill('SIGKILL'), 5000);
  await p.proc.exited;
  clearTimeout(timer);
}

// host: a host of createNetwork ({ns}); hostName: the daemon's host name (without .local).
// Returns {env, startDaemon(), stopDaemon(), browse(type), publish(args), stop()}.
export async function startAvahi(host, hostName) {
  const dir = tempDir('lumodesk-avahi-');
  const socket = path.join(dir, 'system_bus_socket');
  fs.writeFileSync(path.join(dir, 'bus.conf'), busConfig(socket));
  fs.writeFileSync(path.join(dir, 'avahi-daemon.conf'), daemonConfig(hostName));
  const env = { DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${socket}`, PATH: process.env.PATH, LANG: 'C.UTF-8' };
  const procs = new Set();
  let daemon;

  const bus = startIn(host.ns, env, ['dbus-daemon', '--config-file', path.join(dir, 'bus.conf'), '--nofork', '--nopidfile']);
  procs.add(bus);
  const self = {
    env,
    dir,
    // The daemon, with a private /run; resolves once it has its host name.
    async startDaemon() {
      await until(() => fs.existsSync(socket), 'the private system bus', 10000);
      daemon = startIn(host.ns, env, ['sh', '-c',
        `mount -t tmpfs lumodesk-avahi /run && mkdir -p /run/avahi-daemon && exec ${AVAHI_DAEMON} ` +
        `-f '${path.join(dir, 'avahi-daemon.conf')}' --no-drop-root --no-chroot --no-rlimits`]);
      procs.add(daemon);
      await until(() => daemon.out.text.includes('Server startup complete') || daemon.proc.exitCode != null,
        `avahi-daemon on ${host.ns}`, 15000);
      if (daemon.proc.exitCode != null) throw new Error(`avahi-daemon failed: ${daemon.out.text}`);
    },
    async stopDaemon() {
      await stopProc(daemon);
      procs.delete(daemon);
      daemon = undefined;
    },
    // Every resolved instance of the type: [{iface, name, host, address, port, txt: [...]}].
    browse(type) {
      return new Promise((resolve, reject) => {
        execFile(IP, ['netns', 'exec', host.ns, 'avahi-browse', '-rpt', type], { env, timeout: 15000 }, (err, stdout) => {
          if (err) return reject(new Error(`avahi-browse: ${err.message}`));
          resolve(stdout.split('\n').filter((l) => l.startsWith('=;')).map(parseResolved));
        });
      });
    },
    // avahi-publish -s with args; resolves once the daemon has established the instance.
    async publish(args) {
      const p = startIn(host.ns, env, ['avahi-publish', '-s', ...args]);
      procs.add(p);
      await until(() => p.out.text.includes('Established') || p.proc.exitCode != null, 'avahi-publish', 15000);
      if (p.proc.exitCode != null) throw new Error(`avahi-publish failed: ${p.out.text}`);
      return { stop: async () => { await stopProc(p); procs.delete(p); } };
    },
    async stop() {
      // Clients and the daemon first, the bus last.
      for (const p of [...procs].filter((p) => p !== bus)) await stopProc(p);
      await stopProc(bus);
      procs.clear();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  try {
    await self.startDaemon();
  } catch (e) {
    await self.stop();
    throw e;
  }
  return self;
}

// avahi-browse -p writes names with "\DDD" escapes for special characters.
function unescape(s) {
  return s.replace(/\\(\d{3})/g, (_, d) => String.fromCharCode(Number(d)));
}

// "=;wlan0;IPv4;Linux-A;_dirador._tcp;local;a.local;192.168.77.2;8922;"k=v" "k=v""
function parseResolved(line) {
  const f = line.split(';');
  const txt = [...f.slice(9).join(';').matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  return { iface: f[1], name: unescape(f[3]), host: f[6], address: f[7], port: Number(f[8]), txt };
}
