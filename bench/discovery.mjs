// Discovery figures of the real program on a LAN of network namespaces (run by bench/discovery.sh
// inside a private network namespace; the hosts are made by the e2e harness):
//
// 1. Start-up: from starting instance B until A's /api/sync/state lists B, beside the time until
//    B's own UI answers; medians of ROUNDS (A's list is emptied between rounds by switching its
//    discovery off and on).
// 2. Idle: CPU time and peak resident memory of one instance over IDLE_S seconds with discovery
//    on, beside the same instance with discovery off.
// 3. Flood: spoofed beacons at FLOOD_RATE per second for FLOOD_S seconds, sent from the runner's
//    namespace to A by FLOOD_BIN (beacon_flood_bench.cpp tells the mix); meanwhile /api/sync/state is asked in a loop and its latency
//    percentiles printed, beside the same loop without the flood; A's CPU during the flood, its
//    resident memory before, at its peak and after.
//    Beside them, from the UDP counters of A's namespace (/proc/PID/net/snmp) before and after:
//    the datagrams A's sockets read (InDatagrams, which the kernel counts as they are read), those
//    the kernel dropped because a socket's receive buffer was full (RcvbufErrors) or no socket
//    had the port (NoPorts), against those sent; A's CPU time per datagram read, and which of its
//    threads spent it. A is alone in its namespace, so the counters are its own (its own beacons
//    add about one a second).
// 4. Fresh flood: valid announcements at FLOOD_RATE per second for FLOOD_S seconds, each from a
//    device never heard before (a new advertised address and UUID), the case the bound on the
//    peer list is for: A's CPU during the flood, its resident memory, the size of its peer list
//    during and after, the /api/sync/state latency meanwhile, and the UDP counters as in 3.
// PHASES (default "1,2,3,4") picks the parts to run.
import { execFile, execFileSync } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { createNetwork, namedHome, startApp, tempDir } from '../tests/e2e/lib/harness.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 10);
const IDLE_S = Number(process.env.IDLE_S ?? 60);
const FLOOD_RATE = Number(process.env.FLOOD_RATE ?? 50000);
const FLOOD_S = Number(process.env.FLOOD_S ?? 10);
const PHASES = new Set((process.env.PHASES ?? '1,2,3,4').split(','));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;

const median = (v) => {
  const s = [...v].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (v, p) => {
  const s = [...v].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

function procStatus(pid, key) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(key + ':'));
  return Number(line.split(/\s+/)[1]) / 1024; // MiB
}
function cpuTicks(pid) {
  // Fields after the command name: utime and stime are the 12th and 13th.
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}
const TICKS_PER_S = 100;

// CPU ticks per thread of pid, by "name/tid".
function threadTicks(pid) {
  const out = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[`${name}/${tid}`] = Number(fields[11]) + Number(fields[12]);
    } catch {
      // The thread ended meanwhile.
    }
  }
  return out;
}
// The threads that spent most CPU between two snapshots, as "name 12.3 %" of one core.
function busiestThreads(before, after, seconds) {
  return Object.entries(after).map(([k, t]) => [k.split('/')[0], t - (before[k] ?? 0)]).filter(([, t]) => t > 0)
    .sort((x, y) => y[1] - x[1]).slice(0, 4)
    .map(([n, t]) => `${n} ${((t / TICKS_PER_S / seconds) * 100).toFixed(0)} %`).join(', ');
}

// The Udp: counters of the namespace pid lives in.
function udpCounters(pid) {
  const [names, values] = fs.readFileSync(`/proc/${pid}/net/snmp`, 'utf8').split('\n').filter((l) => l.startsWith('Udp:'))
    .map((l) => l.split(/\s+/).slice(1));
  return Object.fromEntries(names.map((n, i) => [n, Number(values[i])]));
}
// What the kernel did with the datagrams sent during a flood, and A's CPU per datagram read.
function udpReport(before, after, sent, cpuTicks) {
  const d = (k) => after[k] - before[k];
  const us = d('InDatagrams') > 0 ? ((cpuTicks / TICKS_PER_S) * 1e6) / d('InDatagrams') : NaN;
  return `UDP in A's namespace: ${sent} datagrams sent, ${d('InDatagrams')} read by A (InDatagrams), ` +
    `${d('RcvbufErrors')} dropped with a full receive buffer (RcvbufErrors), ${d('NoPorts')} to no socket (NoPorts); ` +
    `A's CPU ${us.toFixed(1)} us per datagram read`;
}

const lan = createNetwork([
  { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.70.2/24' }] },
  { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.70.3/24' }] },
]);
const homes = tempDir('lumodesk-bench-disc-');
const [a, b] = [lan.hosts.a.addrs[0], lan.hosts.b.addrs[0]];
const apps = [];
const start = async (host, name, addr) => {
  const app = await startApp({ netns: host, home: namedHome(homes, name), args: ['--addr', `${addr}:8924`] });
  apps.push(app);
  return app;
};
const lists = async (app, addr) => ((await app.api('/api/sync/state')).json.peers ?? []).some((p) => p.host === addr);

try {
  const appA = await start(lan.hosts.a, 'Alpha', a);

  if (PHASES.has('1')) {
    // 1. Start-up.
    const listed = [];
    const served = [];
    for (let r = 0; r < ROUNDS; r++) {
      await appA.api('/api/sync/discovery', { enabled: false });
      await appA.api('/api/sync/discovery', { enabled: true });
      await sleep(200);
      const t0 = now();
      const appB = await start(lan.hosts.b, 'Bravo', b);
      served.push(now() - t0);
      while (!(await lists(appA, b))) await sleep(2);
      listed.push(now() - t0);
      await appB.stop();
      apps.pop();
    }
    console.log(`start-up, median of ${ROUNDS}: A lists B ${median(listed).toFixed(0)} ms after B starts ` +
      `(min ${Math.min(...listed).toFixed(0)}, max ${Math.max(...listed).toFixed(0)}); ` +
      `B's own UI answers after ${median(served).toFixed(0)} ms`);
  }

  const pid = appA.proc.pid;
  if (PHASES.has('2')) {
    // 2. Idle, with discovery on, then off, A alone.
    for (const on of [true, false]) {
      await appA.api('/api/sync/discovery', { enabled: on });
      await sleep(1000);
      const ticks0 = cpuTicks(pid);
      let peak = 0;
      for (let s = 0; s < IDLE_S; s++) {
        await sleep(1000);
        peak = Math.max(peak, procStatus(pid, 'VmRSS'));
      }
      const cpu = ((cpuTicks(pid) - ticks0) / TICKS_PER_S / IDLE_S) * 100;
      console.log(`idle ${IDLE_S} s, discovery ${on ? 'on ' : 'off'}: CPU ${cpu.toFixed(2)} % of one core, RSS peak ${peak.toFixed(1)} MiB`);
    }
    await appA.api('/api/sync/discovery', { enabled: true });
  }

  // 3. Flood (and the helpers of 4).
  const latencies = async (seconds, during) => {
    const out = [];
    const end = now() + seconds * 1000;
    while (now() < end) {
      const t = now();
      const res = await appA.api('/api/sync/state');
      if (res.status !== 200) throw new Error('state answered ' + res.status);
      out.push(now() - t);
      await during?.();
      await sleep(10);
    }
    return out;
  };
  const uuidOfA = async () => {
    // A's own UUID, from one of its beacons heard on the bridge.
    const ear = dgram.createSocket({ type: 'udp4', reuseAddr: true });
    await new Promise((r) => ear.bind(8923, r));
    const uuid = await new Promise((resolve) => ear.on('message', (m) => {
      const f = m.toString().split('|');
      if (f[5] === a && f[6]) resolve(f[6]);
    }));
    ear.close();
    return uuid;
  };
  const fmt = (v) => `p50 ${percentile(v, 50).toFixed(2)} ms, p99 ${percentile(v, 99).toFixed(2)} ms, max ${Math.max(...v).toFixed(2)} ms (${v.length} requests)`;
  if (PHASES.has('3')) {
    const quietTicks0 = cpuTicks(pid);
    const quietT0 = now();
    const quiet = await latencies(FLOOD_S);
    const quietCpu = ((cpuTicks(pid) - quietTicks0) / TICKS_PER_S / ((now() - quietT0) / 1000)) * 100;
    const ownUUID = await uuidOfA();
    const flood = new Promise((resolve, reject) => {
      execFile(process.env.FLOOD_BIN, [a, String(FLOOD_RATE), String(FLOOD_S), ownUUID], (e, out) => {
        if (e) reject(e); else resolve(Number(out.trim()));
      });
    });
    const udp0 = udpCounters(pid);
    const threads0 = threadTicks(pid);
    const rssBefore = procStatus(pid, 'VmRSS');
    const ticks0 = cpuTicks(pid);
    const t0 = now();
    let rssPeak = rssBefore;
    const loaded = await latencies(FLOOD_S, () => { rssPeak = Math.max(rssPeak, procStatus(pid, 'VmRSS')); });
    const rate = await flood;
    const ticks = cpuTicks(pid) - ticks0;
    const cpu = (ticks / TICKS_PER_S / ((now() - t0) / 1000)) * 100;
    const udp = udpReport(udp0, udpCounters(pid), Math.round(rate * FLOOD_S), ticks);
    const threads = busiestThreads(threads0, threadTicks(pid), (now() - t0) / 1000);
    await sleep(3000);
    const rssAfter = procStatus(pid, 'VmRSS');
    const peers = ((await appA.api('/api/sync/state')).json.peers ?? []).length;
    console.log(`/api/sync/state, quiet:  ${fmt(quiet)}; CPU of A ${quietCpu.toFixed(1)} % of one core`);
    console.log(`/api/sync/state, flood:  ${fmt(loaded)}; flood ${rate.toFixed(0)} datagrams/s for ${FLOOD_S} s; CPU of A ${cpu.toFixed(0)} % of one core`);
    console.log(`spoofed flood: ${udp} (the state loop included); busiest threads: ${threads}`);
    console.log(`RSS of A: ${rssBefore.toFixed(1)} MiB before, ${rssPeak.toFixed(1)} MiB peak, ${rssAfter.toFixed(1)} MiB 3 s after; ${peers} peers listed after the flood`);
  }

  if (PHASES.has('4')) {
    // 4. Fresh flood, from an address outside the private ranges on the runner's side of the
    // bridge, so that each datagram's advertised 10.x address is the peer's address.
    const bridge = execFileSync('ip', ['-o', '-4', 'addr', 'show'], { encoding: 'utf8' })
      .split('\n').find((l) => l.includes('inet 192.168.70.1/')).split(/\s+/)[1];
    execFileSync('ip', ['addr', 'add', '100.64.0.1/32', 'dev', bridge]);
    await appA.api('/api/sync/discovery', { enabled: false });
    await appA.api('/api/sync/discovery', { enabled: true });
    const ownUUID = await uuidOfA();
    const udp0 = udpCounters(pid);
    const threads0 = threadTicks(pid);
    const rssBefore = procStatus(pid, 'VmRSS');
    const ticks0 = cpuTicks(pid);
    const t0 = now();
    const flood = new Promise((resolve, reject) => {
      execFile(process.env.FLOOD_BIN, [a, String(FLOOD_RATE), String(FLOOD_S), ownUUID, 'fresh', '100.64.0.1'], (e, out) => {
        if (e) reject(e); else resolve(Number(out.trim()));
      });
    });
    let rssPeak = rssBefore, listPeak = 0, done = false;
    flood.finally(() => { done = true; });
    const lat = [];
    while (!done) {
      const t = now();
      const res = await appA.api('/api/sync/state');
      lat.push(now() - t);
      listPeak = Math.max(listPeak, (res.json.peers ?? []).length);
      rssPeak = Math.max(rssPeak, procStatus(pid, 'VmRSS'));
      await sleep(10);
    }
    const rate = await flood;
    const ticks = cpuTicks(pid) - ticks0;
    const cpu = (ticks / TICKS_PER_S / ((now() - t0) / 1000)) * 100;
    const udp = udpReport(udp0, udpCounters(pid), Math.round(rate * FLOOD_S), ticks);
    const threads = busiestThreads(threads0, threadTicks(pid), (now() - t0) / 1000);
    await sleep(3000);
    const peers = ((await appA.api('/api/sync/state')).json.peers ?? []).length;
    console.log(`fresh flood ${rate.toFixed(0)} valid announcements/s for ${FLOOD_S} s, each a new device: ` +
      `CPU of A ${cpu.toFixed(0)} % of one core; RSS ${rssBefore.toFixed(1)} MiB before, ${rssPeak.toFixed(1)} MiB peak, ` +
      `${procStatus(pid, 'VmRSS').toFixed(1)} MiB 3 s after; peer list at most ${listPeak} entries during, ${peers} after`);
    console.log(`/api/sync/state during the fresh flood: ${fmt(lat)}`);
    console.log(`fresh flood: ${udp} (the state loop included); busiest threads: ${threads}`);
  }
} finally {
  for (const app of apps) await app.stop();
  lan.close();
  fs.rmSync(homes, { recursive: true, force: true });
}
