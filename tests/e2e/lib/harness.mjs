// Starts the real binary for black-box tests. The whole test run happens inside a private
// network namespace (see package.json: `npm test` wraps node in `unshare -n`); this module
// refuses to run anywhere else, so that nothing a test starts can reach a real network.
//
// - startApp(): one instance in the runner's own namespace, reached on loopback.
// - createNetwork(): several hosts, each in a named namespace of its own, joined to the runner
//   by veth pairs on a bridge, with realistic interface names (wlan0, eth0) and 192.168.x
//   addresses. Instances on such hosts listen on their LAN address so the runner reaches them.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '../../..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The ip tool by its full path: instances run with a PATH of stand-ins only.
const IP = ['/usr/sbin/ip', '/sbin/ip', '/usr/bin/ip', '/bin/ip'].find((p) => fs.existsSync(p)) ?? 'ip';

// Interfaces this harness made in the runner's namespace.
const ours = new Set(['lo']);

export function assertPrivateNetwork() {
  // /proc/self/net belongs to this process's namespace (unlike /sys/class/net, which shows the
  // namespace that mounted sysfs).
  const names = fs.readFileSync('/proc/self/net/dev', 'utf8').split('\n').slice(2)
    .map((l) => l.split(':')[0].trim()).filter(Boolean);
  const foreign = names.filter((n) => !ours.has(n) && !n.startsWith('lmd'));
  if (foreign.length > 0) {
    throw new Error(`refusing to run: this network namespace has real interfaces (${foreign.join(', ')}); ` +
      'run the tests through `npm test` (or inside `unshare -n`)');
  }
}
assertPrivateNetwork();
try {
  execFileSync(IP, ['link', 'set', 'lo', 'up']);
} catch {
  // Already up, or not permitted; requests on loopback will tell.
}

export function binaryPath() {
  if (process.env.LUMODESK_BIN) return process.env.LUMODESK_BIN;
  for (const dir of ['build', 'build-ui', 'build-files', 'build-notes']) {
    const p = path.join(REPO, dir, 'lumodesk');
    if (fs.existsSync(p)) return p;
  }
  throw new Error('lumodesk binary not found; build it or set LUMODESK_BIN');
}

export function tempDir(prefix = 'lumodesk-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Writes an executable stand-in for an external program that appends its arguments, one per
// line after a line with its name, to log, then runs body (shell) if given. The lines go out in
// one write, so that a test that reads the log as soon as it is not empty sees them all.
export function fakeProgram(dir, name, log, body = 'exit 0') {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name);
  fs.writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "${name}" "$@" >> '${log}'\n${body}\n`,
    { mode: 0o755 });
  return file;
}

// The sanitizers' settings of the run (where a sanitized build writes its reports), passed on to
// every instance whatever else its environment holds.
function sanitizerEnv() {
  const names = ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'TSAN_OPTIONS', 'ASAN_SYMBOLIZER_PATH'];
  return Object.fromEntries(names.filter((n) => process.env[n]).map((n) => [n, process.env[n]]));
}

// Runs one instance. Options: home (created when absent), args (extra options), env (extra
// variables), path (PATH to use; default: an empty stand-in folder, so that no real browser or
// opener can start), netns (a host from createNetwork), noOpen (default true).
export async function startApp(opts = {}) {
  const root = tempDir();
  const home = opts.home ?? path.join(root, 'home');
  fs.mkdirSync(home, { recursive: true });
  const urlFile = opts.urlFile ?? path.join(root, 'url.txt');
  const emptyBin = path.join(root, 'bin');
  fs.mkdirSync(emptyBin);
  const args = [...(opts.noOpen === false ? [] : ['--no-open']), '--url-file', urlFile, ...(opts.args ?? [])];
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    PATH: opts.path ?? emptyBin,
    LANG: 'C.UTF-8',
    TZ: process.env.TZ ?? 'UTC',
    ...sanitizerEnv(),
    // The system bus is a file, outside any network namespace: through the machine's own
    // avahi-daemon an instance would announce itself on the real network. Tests that want mDNS
    // name a private bus (lib/avahi.mjs).
    DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${path.join(root, 'no-system-bus')}`,
    ...(opts.env ?? {}),
  };
  const command = opts.netns ? IP : binaryPath();
  const argv = opts.netns ? ['netns', 'exec', opts.netns.ns, binaryPath(), ...args] : args;
  const proc = spawn(command, argv, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  proc.stdout.on('data', () => {});
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));

  // Generous: a sanitized binary starting while other test files and background builds share
  // the machine can take several seconds before it writes the URL.
  let url = '';
  const startBy = Date.now() + 30000;
  while (!url && Date.now() < startBy) {
    if (proc.exitCode != null) break;
    try {
      url = fs.readFileSync(urlFile, 'utf8');
    } catch {
      await sleep(20);
    }
  }
  if (!url) {
    proc.kill('SIGKILL');
    throw new Error('lumodesk did not start: ' + stderr);
  }
  const app = {
    url,
    root,
    home,
    urlFile,
    proc,
    exited,
    stderr: () => stderr,
    // fetch against the app: api('/api/app-info') or api('/api/delete', {path: 'x'}) to POST JSON.
    async api(route, body, init = {}) {
      const options = body === undefined ? { ...init } : {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...(init.headers ?? {}) },
        body: typeof body === 'string' ? body : JSON.stringify(body),
        ...init,
      };
      const res = await fetch(new URL(route, url), options);
      const text = await res.text();
      let json;
      try { json = JSON.parse(text); } catch { json = undefined; }
      return { status: res.status, headers: res.headers, text, json };
    },
    // SIGTERM, then SIGKILL if it has not ended after 10 s; removes the temporary folder.
    async stop() {
      if (proc.exitCode == null && proc.signalCode == null) {
        proc.kill('SIGTERM');
        const timer = setTimeout(() => proc.kill('SIGKILL'), 10000);
        await exited;
        clearTimeout(timer);
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
  return app;
}

// Polls fn every 25 ms until it returns a truthy value, which it returns; fails after timeoutMs
// with the last value seen (a guard, not a measurement).
export async function until(fn, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(25);
  }
}

// A HOME at root/dir whose settings file names the device, with an empty Downloads folder, so
// that each instance on a test LAN starts under a name of its own.
export function namedHome(root, dir, deviceName = dir) {
  const home = path.join(root, dir);
  fs.mkdirSync(path.join(home, '.config', 'lumodesk'), { recursive: true });
  fs.mkdirSync(path.join(home, 'Downloads'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'lumodesk', 'config.json'), JSON.stringify({ deviceName }));
  return home;
}

// Waits for the process to end; fails the test after timeoutMs (a guard, not a measurement).
export async function waitExit(app, timeoutMs = 10000) {
  let timer;
  const guard = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('process did not exit')), timeoutMs);
  });
  try {
    return await Promise.race([app.exited, guard]);
  } finally {
    clearTimeout(timer);
  }
}

function ip(...args) {
  return execFileSync(IP, args, { encoding: 'utf8' });
}

let networkCount = 0;

// hosts: [{name: 'a', ifaces: [{name: 'wlan0', addr: '192.168.50.2/24'}]}]. Each interface is
// one end of a veth pair whose other end joins a bridge per subnet in the runner's namespace;
// the runner takes the .1 address of each subnet. Returns {hosts: {name: {ns, addrs}}, close()}.
export function createNetwork(hosts) {
  // Interface names are short (15 bytes) and live in the runner's namespace; namespace names are
  // seen by every runner on the machine, and carry the whole PID.
  const id = `${process.pid % 10000}${networkCount++}`;
  const bridges = new Map();
  const namespaces = [];
  const result = { hosts: {}, close };
  try {
    hosts.forEach((host, hi) => {
      const ns = `lmd${process.pid}-${id}${host.name}`;
      ip('netns', 'add', ns);
      namespaces.push(ns);
      ip('-n', ns, 'link', 'set', 'lo', 'up');
      result.hosts[host.name] = { ns, addrs: host.ifaces.map((i) => i.addr.split('/')[0]) };
      host.ifaces.forEach((iface, ii) => {
        const [addr, prefix] = iface.addr.split('/');
        const subnet = addr.split('.').slice(0, 3).join('.');
        if (!bridges.has(subnet)) {
          const br = `lmdbr${id}${bridges.size}`;
          ip('link', 'add', br, 'type', 'bridge');
          ip('addr', 'add', `${subnet}.1/${prefix}`, 'dev', br);
          ip('link', 'set', br, 'up');
          ours.add(br);
          bridges.set(subnet, br);
        }
        const outer = `lmd${id}h${hi}i${ii}`;
        ip('link', 'add', outer, 'type', 'veth', 'peer', 'name', iface.name, 'netns', ns);
        ip('link', 'set', outer, 'master', bridges.get(subnet));
        ip('link', 'set', outer, 'up');
        ours.add(outer);
        ip('-n', ns, 'addr', 'add', iface.addr, 'broadcast', '+', 'dev', iface.name);
        ip('-n', ns, 'link', 'set', iface.name, 'up');
      });
    });
  } catch (e) {
    close();
    throw e;
  }
  function close() {
    for (const ns of namespaces) {
      try {
        const pids = ip('netns', 'pids', ns).split('\n').filter(Boolean);
        for (const pid of pids) {
          try { process.kill(Number(pid), 'SIGKILL'); } catch { /* gone */ }
        }
        ip('netns', 'del', ns);
      } catch { /* already gone */ }
    }
    for (const br of bridges.values()) {
      try { ip('link', 'del', br); } catch { /* already gone */ }
    }
  }
  return result;
}
