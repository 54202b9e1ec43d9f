// A stand-in for the Wi-Fi Drop routes of the UI API (/api/sync/*), answered inside the browser
// page through request interception, so that the Wi-Fi Drop views can be driven without peers
// on a network. It keeps a device and a peer list, answers the routes the way the program does
// (records with every member, "peers" null when there are none), and records every request.
// Routes it does not know answer 404 {"error": "unknown sync route"}.
//
// The hotspot routes play a desktop whose nmcli works: a start hosts at once on 10.42.0.1 with the
// given or generated credentials (a test may replace fake.startHotspot to play a failure). Web
// Drop keeps staged paths and lists those that exist as files, as the program does. QR images
// are small PNGs that differ by their text (qrImage), and the pasted-QR route reads texts the
// way the program does.
import fs from 'node:fs';
import path from 'node:path';
import { makePng } from '../lib/fixtures.mjs';

export const LABELS = {
  ANDROID: 'Android', IOS: 'iOS', MAC: 'macOS', WINDOWS: 'Windows', LINUX: 'Linux', UNKNOWN: 'Device',
};

// A PeerDevice record as the program writes it.
export function peerRecord({ host, port = 8922, name, platform = 'UNKNOWN', id, platformLabel, fingerprint = '',
  shortFingerprint = '', identityStatus = 'none' }) {
  return {
    id: id ?? host + ':' + port,
    name,
    host,
    port,
    platform,
    platformLabel: platformLabel ?? LABELS[platform] ?? 'Device',
    isOnline: true,
    isTrusted: false,
    candidateHosts: [host],
    lastSeen: 1767225600000,
    fingerprint,
    shortFingerprint,
    identityStatus,
  };
}

// A TransferProgress record; an ongoing one unless told otherwise.
export function progressRecord({ fileName = 'report.pdf', totalBytes = 1000, percentage = 0, isCompleted = false,
  isError = false, message = '' } = {}) {
  return {
    fileName,
    bytesTransferred: Math.round(totalBytes * percentage),
    totalBytes,
    percentage,
    isCompleted,
    isError,
    message,
  };
}

// An IncomingTransferRequest record as the program writes it.
export function incomingRecord({ id = 'req-1', senderName = 'Pixel 7', senderPlatform = 'ANDROID', platformLabel,
  senderHost = '192.168.1.31', fileName = 'holiday.jpg', fileSize = 2516582, formattedSize = '2.4 MB',
  verificationPin = '305117', senderFingerprint = '', senderShortFingerprint = '', senderIdentity = 'plain' } = {}) {
  return {
    id,
    senderName,
    senderPlatform,
    platformLabel: platformLabel ?? LABELS[senderPlatform] ?? 'Device',
    senderHost,
    fileName,
    fileSize,
    formattedSize,
    verificationPin,
    senderFingerprint,
    senderShortFingerprint,
    senderIdentity,
  };
}

// A StandingConsent record (the snapshot's maySend) as the program writes it.
export function standingRecord({ id, name = '', kind, shortFingerprint = '', host = '', approvedUntil = 0 }) {
  return { id, name, kind, shortFingerprint, host, approvedUntil };
}

export const HOTSPOT_OFF = {
  isHosting: false, isStarting: false, isWifiConnected: true, isInterfaceUp: false,
  needsManualToggle: false, ssid: '', password: '', hotspotIp: '', qrCodePayload: '', guidance: '',
  errorMessage: '',
};

export const HOTSPOT_IP = '10.42.0.1';
export const HOTSPOT_GUIDANCE = 'Linux Wi-Fi Hotspot is active! Scan Step 1 QR on Android or iPhone to join ' +
  'Wi-Fi, then transfer at full speed.';

// The Wi-Fi join text of a QR code; empty without a network name.
export function wifiPayload(ssid, password) {
  const esc = (t) => t.replace(/[\\;,:]/g, (c) => '\\' + c);
  if (!ssid.trim()) return '';
  return password.trim() ? 'WIFI:S:' + esc(ssid) + ';T:WPA;P:' + esc(password) + ';;' : 'WIFI:S:' + esc(ssid) + ';T:nopass;;';
}

// A stand-in QR image for text: a data URL of a PNG whose pattern comes from the text, so that
// two texts never share an image and a screenshot shows something QR-like.
export function qrImage(text) {
  let h = 2166136261;
  for (const b of Buffer.from(text)) h = Math.imul(h ^ b, 16777619) >>> 0;
  const modules = 25;
  const scale = 4;
  const quiet = 4;
  const side = (modules + 2 * quiet) * scale;
  const bits = [];
  for (let i = 0; i < modules * modules; i++) {
    h = Math.imul(h ^ (h >>> 15), 2246822507) >>> 0;
    h = (h + 0x9e3779b9) >>> 0;
    bits.push((h >>> 7) & 1);
  }
  const finder = (x, y) => {
    for (const [fx, fy] of [[0, 0], [modules - 7, 0], [0, modules - 7]]) {
      const dx = x - fx;
      const dy = y - fy;
      if (dx >= -1 && dx <= 7 && dy >= -1 && dy <= 7) {
        const ring = Math.max(Math.abs(dx - 3), Math.abs(dy - 3));
        return ring === 3 || ring <= 1 ? 1 : 0;
      }
    }
    return null;
  };
  const png = makePng(side, side, (px, py) => {
    const x = Math.floor(px / scale) - quiet;
    const y = Math.floor(py / scale) - quiet;
    if (x < 0 || y < 0 || x >= modules || y >= modules) return [255, 255, 255];
    const dark = finder(x, y) ?? bits[y * modules + x];
    return dark ? [0, 0, 0] : [255, 255, 255];
  });
  return 'data:image/png;base64,' + png.toString('base64');
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

function formatSize(n) {
  let unit = 0;
  let value = n;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? n + ' B' : value.toFixed(1) + ' ' + UNITS[unit];
}

// The staged path as the snapshot lists it, or null for what is missing or a folder. Only the
// members that the page reads.
function sharedItem(p) {
  let st;
  try {
    st = fs.statSync(p);
  } catch {
    return null;
  }
  if (st.isDirectory()) return null;
  return { name: path.basename(p), path: p, size: st.size, formattedSize: formatSize(st.size), isDirectory: false };
}

// What the program makes of a pasted QR text: a Wi-Fi join text is only summarised, a link or
// address to a device adds it as a peer (the manual add quietly drops what is no LAN address).
function readScannedQR(raw, addPeer) {
  const text = String(raw ?? '').trim();
  if (text.toUpperCase().startsWith('WIFI:')) {
    const info = { ssid: '', password: '' };
    for (const part of text.slice(5).split(';')) {
      const colon = part.indexOf(':');
      if (colon < 0) continue;
      const key = part.slice(0, colon).toUpperCase();
      const value = part.slice(colon + 1).replace(/^"+|"+$/g, '');
      if (key === 'S') info.ssid = value;
      else if (key === 'P') info.password = value;
    }
    if (info.ssid) return 'Wi-Fi QR parsed — SSID: ' + info.ssid + ' | Password: ' + info.password;
  }
  let rest = text;
  for (const prefix of ['http://', 'https://', 'lumodesk://']) if (rest.startsWith(prefix)) rest = rest.slice(prefix.length);
  rest = rest.split(/[/?]/)[0];
  const fields = rest.split(':');
  if (!/^(\d{1,3}\.){3}\d{1,3}$/.test(fields[0])) return 'Unrecognized QR text: ' + text;
  const port = fields.length > 1 && /^[+-]?\d+$/.test(fields[1]) && Number(fields[1]) >= 1 ? Number(fields[1]) : 8922;
  if (fields[0].split('.').every((n) => Number(n) <= 255)) addPeer(fields[0], port);
  return 'Added peer at ' + fields[0] + ':' + port;
}

// Installs the stand-in on page. device: members of the snapshot to start from; peers: the
// PeerDevice records listed at first. Returns the fake:
//   device, peers   the state it answers from; tests change them to play a poll's news
//   progress        the TransferProgress record answered, or null
//   sendProgress, receiveProgress
//                   the last record of each direction, or null; set both with progress equal to
//                   one of them to play the program (clear-progress with a direction clears it)
//   sendError       the words of the latest failed send ({kind, text, advice, canRetry}) or
//                   null; canRetrySend follows its canRetry
//   incoming        the IncomingTransferRequest answered, or null; accept and decline clear it
//                   as the program does (an empty ID or the held one's)
//   calls           [{route, body}] in arrival order; route is the part after /api/sync/
//   posted(route)   the bodies posted to route
//   hold(route)     holds replies to route (default: snapshots) until the returned function is
//                   called
//   holdNext(route) holds the reply to the next request to route only (default: snapshots),
//                   answered as things stood when it came; returns {arrived, release}: arrived
//                   resolves when it has come, release() sends the answer and resolves once sent
//   failNext(route) answers the next request to route with 400 {"error": "refused"}
//   hotspot         the HotspotState answered (members as the program writes them)
//   startHotspot(ssid, password)  what a start makes of the trimmed fields: the new
//                   HotspotState; by default a hotspot that runs at once
//   shared          the staged paths, in staging order
//   maySend         the StandingConsent records answered; stop-sender removes the one it names
//   remove()        takes the stand-in off the page
export async function installFakeSync(page, { device = {}, peers = [], hotspot = {}, shared = [], maySend = [] } = {}) {
  const fake = {
    device: {
      deviceName: 'Studio', platform: 'LINUX', localIp: '192.168.1.20', port: 8922,
      devicePin: '482913', isDiscovering: true, shortFingerprint: '', ...device,
    },
    peers: [...peers],
    progress: null,
    sendProgress: null,
    receiveProgress: null,
    sendError: null,
    incoming: null,
    hotspot: { ...HOTSPOT_OFF, ...hotspot },
    startHotspot: (ssid, password) => {
      const name = ssid || fake.hotspot.ssid || 'Lumodesk-4821';
      const pass = password || (name === fake.hotspot.ssid ? fake.hotspot.password : '') || 'k7m2p9qrst';
      return {
        ...HOTSPOT_OFF, isHosting: true, isInterfaceUp: true, ssid: name, password: pass, hotspotIp: HOTSPOT_IP,
        qrCodePayload: wifiPayload(name, pass), guidance: HOTSPOT_GUIDANCE,
      };
    },
    shared: [...shared],
    maySend: [...maySend],
    calls: [],
    posted: (route) => fake.calls.filter((c) => c.route === route).map((c) => c.body),
    hold,
    holdNext,
    failNext: (route) => failing.add(route),
    remove: () => page.unroute('**/api/sync/**', handler),
  };
  const failing = new Set();
  const held = new Map(); // route -> promise its requests wait for
  const heldOnce = new Map(); // route -> the hold of its next request only
  let pins = 0;

  function hold(route = 'state') {
    let release;
    held.set(route, new Promise((r) => { release = r; }));
    return () => {
      held.delete(route);
      release();
    };
  }

  function holdNext(route = 'state') {
    let came;
    let open;
    let sent;
    const arrived = new Promise((r) => { came = r; });
    const gate = new Promise((r) => { open = r; });
    const done = new Promise((r) => { sent = r; });
    heldOnce.set(route, { wait: () => { came(); return gate; }, sent });
    return { arrived, release: () => { open(); return done; } };
  }

  // While hosting, peers reach this device at its hotspot address.
  const address = () => (fake.hotspot.isHosting && fake.hotspot.hotspotIp ? fake.hotspot.hotspotIp : fake.device.localIp);
  // Only loopback (no LAN address): no address a phone could open, as the program answers.
  const webDropUrl = () => (address().startsWith('127.') ? '' : 'http://' + address() + ':' + fake.device.port + '/');

  function snapshot() {
    const d = fake.device;
    const shared = fake.shared.map(sharedItem).filter(Boolean);
    return {
      deviceName: d.deviceName,
      platform: d.platform,
      localIp: address(),
      port: d.port,
      devicePin: d.devicePin,
      webDropUrl: webDropUrl(),
      isDiscovering: d.isDiscovering,
      hasWifiOrLan: !address().startsWith('127.'),
      hotspot: { ...fake.hotspot },
      peers: fake.peers.length ? fake.peers.map((p) => ({ ...p })) : null,
      sharedFiles: shared.length ? shared : null,
      incomingRequest: fake.incoming ? { ...fake.incoming } : null,
      transferProgress: fake.progress ? { ...fake.progress } : null,
      lastReceivedFile: null,
      sourceFilesVersion: 0,
      incomingWaiting: 0,
      endedRequests: [],
      sendProgress: fake.sendProgress ? { ...fake.sendProgress } : null,
      receiveProgress: fake.receiveProgress ? { ...fake.receiveProgress } : null,
      shortFingerprint: d.shortFingerprint,
      maySend: fake.maySend.map((c) => ({ ...c })),
      sendError: fake.sendError ? { ...fake.sendError } : null,
      canRetrySend: !!(fake.sendError && fake.sendError.canRetry),
    };
  }

  // The program's effect of each route, and its answer.
  const routes = {
    state: () => snapshot(),
    discovery: (body) => {
      fake.device.isDiscovering = body.enabled === true;
      if (!fake.device.isDiscovering) fake.peers = []; // switching off forgets the peers
      return snapshot();
    },
    'device-name': (body) => {
      const name = String(body.name ?? '').trim();
      if (name) fake.device.deviceName = name;
      return snapshot();
    },
    'regenerate-pin': () => {
      fake.device.devicePin = String(700001 + 1111 * ++pins);
      return { pin: fake.device.devicePin };
    },
    'manual-peer': (body) => {
      addPeer(String(body.host ?? '').trim(), Number.isInteger(body.port) && body.port > 0 ? body.port : 8922);
      return snapshot();
    },
    // The real route checks the address and that a device answers there (C++ and black-box
    // tests); the stand-in adds what it is given, as a device that answered.
    connect: (body) => {
      const host = String(body.host ?? '').trim();
      addPeer(host, Number.isInteger(body.port) && body.port > 0 ? body.port : 8922);
      return { notice: 'Added peer ' + host };
    },
    retry: () => ({ ok: true }),
    'qr-input': (body) => ({ notice: readScannedQR(body.raw, addPeer) }),
    qr: () => ({ dataUrl: webDropUrl() ? qrImage(webDropUrl()) : '' }),
    'hotspot/qr': () => ({ dataUrl: fake.hotspot.qrCodePayload ? qrImage(fake.hotspot.qrCodePayload) : '' }),
    'hotspot/start': (body) => {
      fake.hotspot = fake.startHotspot(String(body.ssid ?? '').trim(), String(body.password ?? '').trim());
      return { ...fake.hotspot };
    },
    'hotspot/credentials': (body) => {
      const ssid = String(body.ssid ?? '').trim();
      const password = String(body.password ?? '').trim();
      fake.hotspot = { ...fake.hotspot, ssid, password, qrCodePayload: wifiPayload(ssid, password) };
      return { ...fake.hotspot };
    },
    'hotspot/stop': () => {
      const { ssid, password } = fake.hotspot;
      fake.hotspot = { ...HOTSPOT_OFF, ssid, password };
      return snapshot();
    },
    'hotspot/settings': () => ({ ok: true }),
    // The checks the program makes before it answers; the transfer itself is the test's to play.
    send: (body) => {
      const ids = Array.isArray(body.peerIds) && body.peerIds.length ? body.peerIds
        : body.peerId ? [body.peerId] : [];
      const paths = Array.isArray(body.filePaths) ? body.filePaths : [];
      if (ids.length === 0 || paths.length === 0) throw new Error('select at least one device and one file');
      if (!ids.some((id) => fake.peers.some((p) => p.id === id))) throw new Error('no matching peers found');
      return { ok: true };
    },
    accept: (body) => answerIncoming(body.requestId),
    decline: (body) => answerIncoming(body.requestId),
    'stop-sender': (body) => {
      fake.maySend = fake.maySend.filter((c) => c.id !== String(body.id ?? ''));
      return { ok: true };
    },
    'clear-progress': (body) => {
      if (body.direction !== 'receive') fake.sendProgress = null;
      if (body.direction !== 'send') fake.receiveProgress = null;
      fake.progress = fake.sendProgress ?? fake.receiveProgress;
      return { ok: true };
    },
    'webdrop/add': (body) => {
      const p = String(body.path ?? '');
      if (!fake.shared.includes(p)) fake.shared.push(p);
      return snapshot();
    },
    'webdrop/remove': (body) => {
      fake.shared = fake.shared.filter((p) => p !== String(body.path ?? ''));
      return snapshot();
    },
    'webdrop/clear': () => {
      fake.shared = [];
      return snapshot();
    },
  };

  function addPeer(host, port) {
    const id = host + ':' + port;
    if (host && !fake.peers.some((p) => p.id === id)) {
      fake.peers.push(peerRecord({ host, port, name: 'Device (' + host + ')' }));
    }
  }

  function answerIncoming(id) {
    if (fake.incoming && (!id || id === fake.incoming.id)) fake.incoming = null;
    return { ok: true };
  }

  async function handler(route) {
    const request = route.request();
    const name = new URL(request.url()).pathname.replace(/^\/api\/sync\//, '');
    const body = request.method() === 'POST' ? JSON.parse(request.postData() || 'null') : null;
    fake.calls.push({ route: name, body });
    const once = heldOnce.get(name);
    heldOnce.delete(name);
    if (held.has(name)) await held.get(name);
    const [status, value] = answer(name, body ?? {});
    if (once) await once.wait();
    await route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(value) });
    once?.sent();
  }

  function answer(name, body) {
    if (failing.delete(name)) return [400, { error: 'refused' }];
    const act = routes[name];
    if (!act) return [404, { error: 'unknown sync route' }];
    try {
      return [200, act(body)];
    } catch (err) {
      return [400, { error: err.message }];
    }
  }

  await page.route('**/api/sync/**', handler);
  return fake;
}
