// The tools a user would pick instead of ours to move files between two machines, each set up
// the way its users run it, between the namespaces of the e2e harness's hosts: scp against an
// sshd on the receiver, wormhole-william with its own mailbox and transit relay on a third host,
// socat (and tar | socat) as the bare path, and curl -T into the minimal receiving server. Every
// server listens on a test address only; the clients' timing is what a user waits for once the
// other side is ready.
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const now = () => Number(process.hrtime.bigint()) / 1e6;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs argv inside the namespace; resolves with stdout, rejects with stderr on a failure.
export function nsRun(ns, argv, { input, cwd, env } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile('ip', ['netns', 'exec', ns, ...argv], { cwd, env: { ...process.env, ...env }, maxBuffer: 16 << 20 },
      (e, out, err) => (e ? reject(new Error(`${argv.join(' ')}: ${e.message} ${err}`)) : resolve(out)));
    if (input != null) child.stdin.end(input);
  });
}

function nsServer(ns, argv, log) {
  const out = fs.openSync(log, 'a');
  const child = spawn('ip', ['netns', 'exec', ns, ...argv], { stdio: ['ignore', out, out] });
  fs.closeSync(out);
  return child;
}

async function listening(ns, port, server, log) {
  for (let i = 0; i < 500; i++) {
    if (server.exitCode != null) break;
    if (execFileSync('ip', ['netns', 'exec', ns, 'ss', '-Hltn', `sport = :${port}`], { encoding: 'utf8' }).trim()) return;
    await sleep(20);
  }
  throw new Error(`nothing listens on port ${port}: ${fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''}`);
}

const timed = async (fn) => {
  const t0 = now();
  await fn();
  return now() - t0;
};

// An sshd in the receiver's namespace with a host key and an authorized client key made for
// this run; scp with the default cipher and protocol, host key checks off as for a new machine.
export async function startSsh(host, dir) {
  const port = 2222;
  fs.mkdirSync(dir, { recursive: true });
  for (const k of ['host_key', 'client_key']) {
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'bench', '-f', path.join(dir, k)]);
  }
  fs.copyFileSync(path.join(dir, 'client_key.pub'), path.join(dir, 'authorized_keys'));
  const config = path.join(dir, 'sshd_config');
  fs.writeFileSync(config, [
    `ListenAddress ${host.addrs[0]}:${port}`, `HostKey ${dir}/host_key`, `AuthorizedKeysFile ${dir}/authorized_keys`,
    'PidFile none', 'StrictModes no', 'PasswordAuthentication no', 'KbdInteractiveAuthentication no',
    'PermitRootLogin prohibit-password', 'Subsystem sftp /usr/lib/openssh/sftp-server', '',
  ].join('\n'));
  // sshd insists on its privilege separation folder, which only its service unit makes.
  fs.mkdirSync('/run/sshd', { recursive: true, mode: 0o755 });
  const log = path.join(dir, 'sshd.log');
  const server = nsServer(host.ns, ['/usr/sbin/sshd', '-D', '-e', '-f', config], log);
  await listening(host.ns, port, server, log);
  const opts = ['-F', '/dev/null', '-i', path.join(dir, 'client_key'), '-o', 'StrictHostKeyChecking=no',
    '-o', 'UserKnownHostsFile=/dev/null', '-o', 'BatchMode=yes', '-o', 'LogLevel=ERROR', '-P', String(port)];
  return {
    // scp [-r] SOURCE... into DEST on the receiver, from the sender's namespace.
    scp: (fromNs, sources, dest, recursive) => timed(() =>
      nsRun(fromNs, ['scp', ...opts, ...(recursive ? ['-r'] : []), ...sources, `root@${host.addrs[0]}:${dest}/`])),
    stop: () => server.kill(),
  };
}

// A mailbox and a transit relay on their own host; both peers find the relay under its public
// name through a hosts file of their own (a private mount namespace), as a client on the
// internet would find it. Transfers themselves go direct between the peers when they can, as
// they do on a LAN.
export async function startWormhole(host, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const addr = host.addrs[0];
  const log = path.join(dir, 'wormhole.log');
  const twisted = (plugin, port, ...rest) =>
    nsServer(host.ns, ['/usr/bin/python3', '-m', 'twisted', plugin, '--port', `tcp:${port}:interface=${addr}`, ...rest], log);
  const servers = [
    twisted('wormhole-mailbox', 4000, '--channel-db', path.join(dir, 'mailbox.sqlite')),
    twisted('transitrelay', 4001),
  ];
  await listening(host.ns, 4000, servers[0], log);
  await listening(host.ns, 4001, servers[1], log);
  const hosts = path.join(dir, 'hosts');
  fs.writeFileSync(hosts, `127.0.0.1 localhost\n${addr} relay.magic-wormhole.io transit.magic-wormhole.io\n`);
  const wormhole = (ns, args, opts) => nsRun(ns, ['unshare', '-m', 'sh', '-c', 'mount --bind "$0" /etc/hosts && exec "$@"',
    hosts, 'wormhole-william', '--relay-url', `ws://${addr}:4000/v1`, ...args], opts);
  let codes = 0;
  return {
    // Sends what (a file or a folder) into the folder dest on the receiver; both sides start at
    // once with a code agreed beforehand, and the receiver says yes to the offer.
    send: (fromNs, toNs, what, dest) => {
      const code = `${++codes % 900 + 10}-bench-transfer`;
      return timed(() => Promise.all([
        wormhole(fromNs, ['send', '--hide-progress', '--code', code, what]),
        wormhole(toNs, ['receive', '--hide-progress', code], { cwd: dest, input: 'y\n' }),
      ]));
    },
    stop: () => servers.forEach((s) => s.kill()),
  };
}

let nextPort = 9100;

// The bare path: socat from the sender's file into a file on the receiver.
export async function socatFile(fromNs, toHost, file, dest) {
  const port = nextPort++;
  const log = `${dest}.socat.log`;
  const recv = nsServer(toHost.ns, ['socat', '-u', `TCP-LISTEN:${port},reuseaddr`, `OPEN:${dest},creat,trunc`], log);
  const done = new Promise((resolve) => recv.on('exit', resolve));
  await listening(toHost.ns, port, recv, log);
  const ms = await timed(async () => {
    await nsRun(fromNs, ['socat', '-u', `FILE:${file}`, `TCP:${toHost.addrs[0]}:${port}`]);
    if ((await done) !== 0) throw new Error('socat receiver failed: ' + fs.readFileSync(log, 'utf8'));
  });
  fs.rmSync(log, { force: true });
  return ms;
}

// The bare path for many files: tar of the folder through socat, unpacked into destDir. With
// sync, the receiver then writes the whole file system's dirty pages to the disk (sync -f, one
// syncfs: the cheapest way to make every unpacked file and name durable at once) before it ends,
// the durable receiver's bare path.
export async function tarSocat(fromNs, toHost, folder, destDir, { sync = false } = {}) {
  const port = nextPort++;
  const log = `${destDir}.tar.log`;
  const unpack = 'socat -u TCP-LISTEN:$0,reuseaddr - | tar -x -C "$1" -f -' + (sync ? ' && sync -f "$1"' : '');
  const recv = nsServer(toHost.ns, ['sh', '-c', unpack, String(port), destDir], log);
  const done = new Promise((resolve) => recv.on('exit', resolve));
  await listening(toHost.ns, port, recv, log);
  const ms = await timed(async () => {
    await nsRun(fromNs, ['sh', '-c', 'tar -c -C "$0" -f - "$1" | socat -u - TCP:$2', path.dirname(folder), path.basename(folder),
      `${toHost.addrs[0]}:${port}`]);
    if ((await done) !== 0) throw new Error('tar | socat receiver failed: ' + fs.readFileSync(log, 'utf8'));
  });
  fs.rmSync(log, { force: true });
  return ms;
}

// The minimal receiving server (upload_sink_bench) on the receiver, and curl -T into it: one
// curl for all files, one upload (and connection) per file. "Expect:" is cleared as a user who
// tunes curl for a server that does not need the 100-continue round trip would.
export async function startSink(sinkBin, host, dir, { port = 9000, sync = false } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const log = `${dir}.log`;
  const server = nsServer(host.ns, [sinkBin, host.addrs[0], String(port), dir, ...(sync ? ['sync'] : [])], log);
  await listening(host.ns, port, server, log);
  const url = `http://${host.addrs[0]}:${port}/upload/`;
  return {
    dir,
    curl: (fromNs, files) => timed(() => nsRun(fromNs, ['curl', '-sS', '-f', '-H', 'Expect:', '-o', '/dev/null',
      '-T', files.length === 1 ? files[0] : `{${files.join(',')}}`, url])),
    // The files it stored, in the order of the uploads (upload_N, N counting since it started).
    received: () => fs.readdirSync(dir).sort((x, y) => Number(x.split('_')[1]) - Number(y.split('_')[1])),
    stop: () => server.kill(),
  };
}
