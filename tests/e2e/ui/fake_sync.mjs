// A stand-in for the Wi-Fi Drop routes of the UI API (/api/sync/*), answered inside the browser
// page through request interception, so that the Wi-Fi Drop views can be driven without peers
// on a network. It keeps a device and a peer list, answers the routes the way the program does
// (records with every member, "peers" null when there are none), and records every request.
// Routes it does not know answer 404 {"error": "unknown sync route"}.

export const LABELS = {
  ANDROID: 'Android', IOS: 'iOS', MAC: 'macOS', WINDOWS: 'Windows', LINUX: 'Linux', UNKNOWN: 'Device',
};

// A PeerDevice record as the program writes it.
export function peerRecord({ host, port = 8922, name, platform = 'UNKNOWN', id, platformLabel }) {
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
  verificationPin = '305117' } = {}) {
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
  };
}

const HOTSPOT_OFF = {
  isHosting: false, isStarting: false, isWifiConnected: true, isInterfaceUp: false,
  needsManualToggle: false, ssid: '', password: '', hotspotIp: '', qrCodePayload: '', guidance: '',
  errorMessage: '',
};

// Installs the stand-in on page. device: members of the snapshot to start from; peers: the
// PeerDevice records listed at first. Returns the fake:
//   device, peers   the state it answers from; tests change them to play a poll's news
//   progress        the TransferProgress record answered, or null
//   incoming        the IncomingTransferRequest answered, or null; accept and decline clear it
//                   as the program does (an empty ID or the held one's)
//   calls           [{route, body}] in arrival order; route is the part after /api/sync/
//   posted(route)   the bodies posted to route
//   hold()          holds snapshot replies until the returned function is called
//   failNext(route) answers the next request to route with 400 {"error": "refused"}
//   remove()        takes the stand-in off the page
export async function installFakeSync(page, { device = {}, peers = [] } = {}) {
  const fake = {
    device: {
      deviceName: 'Studio', platform: 'LINUX', localIp: '192.168.1.20', port: 8922,
      devicePin: '482913', isDiscovering: true, ...device,
    },
    peers: [...peers],
    progress: null,
    incoming: null,
    calls: [],
    posted: (route) => fake.calls.filter((c) => c.route === route).map((c) => c.body),
    hold,
    failNext: (route) => failing.add(route),
    remove: () => page.unroute('**/api/sync/**', handler),
  };
  const failing = new Set();
  let held = null;
  let pins = 0;

  function hold() {
    let release;
    held = new Promise((r) => { release = r; });
    return () => {
      held = null;
      release();
    };
  }

  function snapshot() {
    const d = fake.device;
    return {
      deviceName: d.deviceName,
      platform: d.platform,
      localIp: d.localIp,
      port: d.port,
      devicePin: d.devicePin,
      webDropUrl: 'http://' + d.localIp + ':' + d.port + '/',
      isDiscovering: d.isDiscovering,
      hasWifiOrLan: true,
      hotspot: { ...HOTSPOT_OFF },
      peers: fake.peers.length ? fake.peers.map((p) => ({ ...p })) : null,
      sharedFiles: null,
      incomingRequest: fake.incoming ? { ...fake.incoming } : null,
      transferProgress: fake.progress ? { ...fake.progress } : null,
      lastReceivedFile: null,
      sourceFilesVersion: 0,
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
      const host = String(body.host ?? '').trim();
      const port = Number.isInteger(body.port) && body.port > 0 ? body.port : 8922;
      const id = host + ':' + port;
      if (host && !fake.peers.some((p) => p.id === id)) {
        fake.peers.push(peerRecord({ host, port, name: 'Device (' + host + ')' }));
      }
      return snapshot();
    },
    'qr-input': (body) => ({ notice: 'Scanned: ' + String(body.raw).slice(0, 5) }),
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
    'clear-progress': () => {
      fake.progress = null;
      return { ok: true };
    },
    'webdrop/add': () => snapshot(),
  };

  function answerIncoming(id) {
    if (fake.incoming && (!id || id === fake.incoming.id)) fake.incoming = null;
    return { ok: true };
  }

  async function handler(route) {
    const request = route.request();
    const name = new URL(request.url()).pathname.replace(/^\/api\/sync\//, '');
    const body = request.method() === 'POST' ? JSON.parse(request.postData() || 'null') : null;
    fake.calls.push({ route: name, body });
    if (name === 'state' && held) await held;
    const reply = (status, value) =>
      route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(value) });
    if (failing.delete(name)) return reply(400, { error: 'refused' });
    const act = routes[name];
    if (!act) return reply(404, { error: 'unknown sync route' });
    let value;
    try {
      value = act(body ?? {});
    } catch (err) {
      return reply(400, { error: err.message });
    }
    return reply(200, value);
  }

  await page.route('**/api/sync/**', handler);
  return fake;
}
