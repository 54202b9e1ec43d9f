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

const HOTSPOT_OFF = {
  isHosting: false, isStarting: false, isWifiConnected: true, isInterfaceUp: false,
  needsManualToggle: false, ssid: '', password: '', hotspotIp: '', qrCodePayload: '', guidance: '',
  errorMessage: '',
};

// Installs the stand-in on page. device: members of the snapshot to start from; peers: the
// PeerDevice records listed at first. Returns the fake:
//   device, peers   the state it answers from; tests change them to play a poll's news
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
      incomingRequest: null,
      transferProgress: null,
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
  };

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
    return reply(200, act(body ?? {}));
  }

  await page.route('**/api/sync/**', handler);
  return fake;
}
