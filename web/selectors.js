// Values derived from state. Pure functions of their arguments; the views draw with them and the
// actions decide with them, so both always agree on, for example, which files are visible.
import { categoryLabel, platformIcon } from './tables.js';
import { baseName, sameText } from './paths.js';

function passesFilters(item, search, category, source) {
  if (search && !String(item.name).toLowerCase().includes(search)) return false;
  if (category !== 'ALL' && item.category !== category) return false;
  if (source != null) {
    const name = item.source ? item.source.displayName : '';
    if (!sameText(name || '', source)) return false;
  }
  return true;
}

// The files of the listing on screen that pass the search, category and source filters, in
// drawing order. Kept for the last inputs: the listing is drawn and clicked against the same
// array, and a click while another mode's listing is on its way still means what it shows.
let visibleMemo = { list: null, search: null, category: null, source: undefined, result: [] };

export function visibleFiles(state) {
  const list = state.listedMode === 'radar' ? state.radarFiles : state.dirFiles;
  const search = state.fileSearch.trim().toLowerCase();
  const m = visibleMemo;
  if (m.list === list && m.search === search && m.category === state.category &&
      m.source === state.selectedSource) {
    return m.result;
  }
  const result = list.filter((item) => passesFilters(item, search, state.category, state.selectedSource));
  visibleMemo = { list, search, category: state.category, source: state.selectedSource, result };
  return result;
}

export function filtersActive(state) {
  return state.quickJumpFilter !== 'ALL' || state.selectedSource != null ||
    state.category !== 'ALL' || state.includeHidden;
}

export function quickJumpTitle(state) {
  const parts = [];
  if (state.quickJumpFilter === 'FILES') parts.push('Files');
  else if (state.quickJumpFilter === 'URLS') parts.push('Links');
  if (state.selectedSource != null) parts.push('App: ' + state.selectedSource);
  if (state.category !== 'ALL') parts.push(categoryLabel(state.category));
  return parts.length ? 'Quick Jump • ' + parts.join(' • ') : 'Quick Jump';
}

const MAX_PILLS = 14;

export function quickJumpPills(state) {
  const view = state.quickJumpFilter;
  return state.quickJumpItems
    .filter((it) => view === 'ALL' || (view === 'FILES' ? it.type === 'file' : it.type === 'url'))
    .slice(0, MAX_PILLS);
}

// Every tag of every note once, in code-unit order, so upper-case tags come before lower-case.
export function noteTags(notes) {
  const tags = new Set();
  for (const n of notes) for (const t of n.tags || []) tags.add(t);
  return [...tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function visibleNotes(state) {
  const search = state.noteSearch.trim().toLowerCase();
  const tag = state.selectedNoteTag;
  return state.notes.filter((note) => {
    if (search) {
      const hit = String(note.title).toLowerCase().includes(search) ||
        String(note.content).toLowerCase().includes(search) ||
        (note.tags || []).some((t) => String(t).toLowerCase().includes(search));
      if (!hit) return false;
    }
    return tag == null || (note.tags || []).includes(tag);
  });
}

// The snapshot's peers, those heard from lately first: a device that has gone quiet stays listed
// (it may come back) but below the ones that can take a file now.
export function peers(state) {
  const list = (state.sync && Array.isArray(state.sync.peers)) ? state.sync.peers : [];
  if (list.every((p) => p.isOnline !== false)) return list;
  return [...list.filter((p) => p.isOnline !== false), ...list.filter((p) => p.isOnline === false)];
}

// What a peer's row shows, in the Nearby Devices card and in the send dialog alike (drawn by the
// widget kit's peerRow): its class, the platform icon, the name, and the second line with the
// platform, the address, and what the user should know before sending to it.
export function peerRowModel(p, ticked) {
  const notes = [];
  if (p.isOnline === false) notes.push('Offline');
  if (p.isTrusted) notes.push('Trusted');
  // A browser on Web Drop is reached at no port of ours: it fetches what is staged for it.
  const label = p.platformLabel || p.platform;
  const where = isWebPeer(p)
    ? (label && label !== 'Device' && label !== 'UNKNOWN' ? 'Browser on ' + label : 'Browser') + ' • ' + p.host
    : label + ' • ' + p.host + ':' + p.port;
  return {
    className: 'peer-row' + (ticked ? ' selected' : '') + (p.isOnline === false ? ' offline' : '') +
      (isWebPeer(p) ? ' browser' : ''),
    icon: isWebPeer(p) ? '🌐' : platformIcon(p.platform),
    name: p.name,
    meta: [where, ...notes].join(' • '),
    security: peerSecurity(p),
    ticked,
  };
}

// How a peer is reached: over TLS to the key it advertised, in plain HTTP (a peer without a key,
// and every browser), or not to be believed (it claims a name that another key, or none, holds).
export function peerSecurity(p) {
  if (isWebPeer(p)) return { text: 'Not encrypted', kind: 'plain' };
  if (p.identityStatus === 'unverified') return { text: '⚠ Unverified', kind: 'unverified' };
  if (p.identityStatus === 'verified' && p.shortFingerprint) {
    return { text: '🔒 ' + p.shortFingerprint, kind: 'verified' };
  }
  return { text: 'Not encrypted', kind: 'plain' };
}

// Whether every listed peer is ticked in the Nearby Devices card (never, with none listed).
export function allPeersTicked(state) {
  const list = peers(state);
  return list.length > 0 && list.every((p) => state.selectedPeerIds.has(p.id));
}

// A browser using Web Drop rather than a device running the program.
export function isWebPeer(peer) {
  return String(peer.id).endsWith(':web') || String(peer.name).includes('(Web)');
}

export function moveSummary(paths) {
  return paths.length === 1
    ? 'Choose destination folder for "' + baseName(paths[0]) + '"'
    : 'Choose destination folder for ' + paths.length + ' selected items';
}

// Whether any of these peer IDs is a browser peer: by the ID's form, or by the listed peer.
export function includesWebPeer(state, ids) {
  const list = peers(state);
  return [...ids].some((id) => String(id).endsWith(':web') ||
    list.some((p) => p.id === id && isWebPeer(p)));
}

// The ticked peers of the send dialog that are still listed, in list order.
export function sendDialogPeerIds(state) {
  return peers(state).filter((p) => state.sendModalSelectedPeerIds.has(p.id)).map((p) => p.id);
}

// The file picker's items whose name contains its search text, in listing order.
export function pickerMatches(state) {
  const search = state.pickFilesSearch.trim().toLowerCase();
  if (!search) return state.pickFilesCandidates;
  return state.pickFilesCandidates.filter((it) => String(it.name).toLowerCase().includes(search));
}

// Whether every file (never a folder) that matches the picker's search is selected; false when
// none matches.
export function pickerAllSelected(state) {
  const files = pickerMatches(state).filter((it) => !it.isDirectory);
  return files.length > 0 && files.every((it) => state.pickFilesSelectedPaths.has(it.path));
}

// What the transfer banner shows for a progress record: its style, icon, message and the
// filled share of the bar (null when the bar is hidden).
// The records the banners show, newest first, each with its direction ("send" or "receive"; none
// when the snapshot does not say). The latest (transferProgress) comes first; the other
// direction's last record follows when there is one.
export function transferRecords(snap) {
  const latest = snap && snap.transferProgress;
  if (!latest) return [];
  const same = (a, b) => !!a && !!b && JSON.stringify(a) === JSON.stringify(b);
  const latestIsReceive = same(latest, snap.receiveProgress);
  const first = {
    progress: latest,
    direction: latestIsReceive ? 'receive' : same(latest, snap.sendProgress) ? 'send' : undefined,
  };
  const other = latestIsReceive ? snap.sendProgress : first.direction ? snap.receiveProgress : null;
  if (!other) return [first];
  return [first, { progress: other, direction: latestIsReceive ? 'send' : 'receive' }];
}

// The plain words of a failed send for the send banner: what happened (in place of the record's
// message), what to do, and whether "Retry" shows. Null for other banners, or when the snapshot
// has no words.
export function sendFailureWords(snap, direction) {
  const e = snap && snap.sendError;
  if (direction !== 'send' || !e || typeof e !== 'object' || !e.text) return null;
  return { text: String(e.text), advice: String(e.advice ?? ''), retry: !!snap.canRetrySend };
}

export function transferBanner(p) {
  const fraction = Number.isFinite(p.percentage) ? p.percentage : 0;
  const percent = Math.round(fraction * 100);
  const kind = p.isCancelled ? 'cancelled' : p.isError ? 'error' : p.isCompleted ? 'done' : 'ongoing';
  const message = p.message ? String(p.message)
    : p.isCompleted ? 'Transfer complete!' : percent + '%';
  return {
    kind,
    icon: kind === 'cancelled' ? '⛔' : kind === 'error' ? '⚠️' : kind === 'done' ? '✅' : '📡',
    message,
    bar: kind === 'ongoing' ? Math.min(100, Math.max(0, percent)) : null,
  };
}

// The snapshot's hotspot record; an empty one when the snapshot has none.
export function hotspot(state) {
  return (state.sync && state.sync.hotspot && typeof state.sync.hotspot === 'object') ? state.sync.hotspot : {};
}

// The /24 of an IPv4 address ("10.42.0." of "10.42.0.1"), or '' for anything else.
function network24(address) {
  const m = /^(\d{1,3}\.\d{1,3}\.\d{1,3}\.)\d{1,3}$/.exec(String(address ?? ''));
  return m ? m[1] : '';
}

// Whether a phone or guest has joined this device's hotspot: a peer (a Web Drop browser or a
// device) seen at another address of the hotspot's own /24. Neither a browser that opened Web
// Drop over the home network nor a home network that happens to use a range hotspots often hand
// out (192.168.2.x) counts, and a hotspot that has just started has nobody on it yet.
export function hasHotspotClient(snap) {
  const own = snap && snap.hotspot ? String(snap.hotspot.hotspotIp ?? '') : '';
  const net = network24(own);
  if (!net) return false;
  const list = snap && Array.isArray(snap.peers) ? snap.peers : [];
  const addresses = (p) => [p.host, ...(Array.isArray(p.candidateHosts) ? p.candidateHosts : [])]
    .map((a) => String(a ?? ''));
  return list.some((p) => addresses(p).some((a) => a !== own && network24(a) === net));
}

export const HOTSPOT_DEFAULT_GUIDANCE = 'No shared Wi-Fi router? Turn on a local Wi-Fi hotspot so nearby ' +
  'Android, iPhone, Mac & PC devices can connect directly.';

// What the hotspot card's head shows for a hotspot record: the button's label and style, and the
// status pill's text and style (pill null when hidden).
export function hotspotHead(hs) {
  const ip = hs.hotspotIp ? String(hs.hotspotIp) : '';
  if (hs.isHosting) {
    return {
      button: '⏹ Stop Hotspot', buttonKind: 'danger',
      pill: hs.isInterfaceUp ? '● Active' + (ip ? ' • ' + ip : '') : '◐ Waiting for OS toggle',
      pillKind: hs.isInterfaceUp ? 'live' : 'waiting',
    };
  }
  if (hs.isStarting) return { button: '⏳ Starting...', buttonKind: 'ghost', pill: null, pillKind: null };
  return {
    button: '📶 Turn On Hotspot', buttonKind: 'primary',
    pill: hs.isInterfaceUp && ip ? '● OS Hotspot Detected (' + ip + ')' : null,
    pillKind: 'live',
  };
}

// The toast after a hotspot start, from the HotspotState it answered and this device's platform.
export function hotspotStartNotice(reply, platform) {
  if (reply.errorMessage) return String(reply.errorMessage);
  if (platform === 'MAC' && !reply.password && reply.ssid) {
    return 'Detected "' + reply.ssid + '" — add your Wi-Fi password if protected';
  }
  return reply.qrCodePayload ? 'Hotspot QR ready to scan!' : 'Hotspot mode activated';
}

// Whether the credential editor opens after a hotspot start.
export function hotspotStartOpensEditor(reply, platform) {
  return !reply.qrCodePayload || (platform === 'MAC' && !reply.password);
}

// A byte count for people: "512 B", "1.5 KB", "12.0 MB", "3.2 GB" (units of 1024).
export function formatBytes(n) {
  const v = Number(n);
  if (!Number.isFinite(v) || v < 1024) return Math.max(0, Math.round(v || 0)) + ' B';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let x = v / 1024;
  let i = 0;
  while (x >= 1024 && i < units.length - 1) { x /= 1024; i++; }
  return x.toFixed(1) + ' ' + units[i];
}

// Seconds for people: "45 s", "2 min 5 s", "1 h 3 min".
export function formatDuration(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  if (s < 60) return s + ' s';
  if (s < 3600) return Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
  return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min';
}

// The line under a banner's message: how far, how fast, how long still, and which file of a
// batch; the figures only while the transfer runs. Empty when there is nothing to tell.
export function transferDetail(p) {
  const parts = [];
  const running = !p.isCompleted && !p.isError;
  if (running && p.bytesTransferred > 0) {
    parts.push(p.totalBytes > 0
      ? formatBytes(p.bytesTransferred) + ' of ' + formatBytes(p.totalBytes)
      : formatBytes(p.bytesTransferred));
  }
  if (running && p.bytesPerSecond > 0) parts.push(formatBytes(p.bytesPerSecond) + '/s');
  if (running && p.bytesPerSecond > 0 && Number.isFinite(p.secondsLeft)) {
    parts.push(formatDuration(p.secondsLeft) + ' left');
  }
  if (p.fileCount > 1 && p.fileIndex > 0) parts.push('file ' + p.fileIndex + ' of ' + p.fileCount);
  return parts.join(' · ');
}
