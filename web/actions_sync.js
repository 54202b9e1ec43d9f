// Wi-Fi Drop: fetching and applying snapshots, the periodic refresh, and what the user does in
// the tab (rename, PIN, discovery, adding a peer, ticking peers). The Wi-Fi Drop views draw
// from state.sync; what a snapshot changes elsewhere (a received file reloads the listing) is
// decided here. Every action that asks the server for a change fetches a fresh snapshot after
// it; a failed request ends the action quietly, and the next poll shows the true state.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { allPeersTicked, peers, transferRecords } from './selectors.js';
import { isQrText, parsePeerAddress } from './peer_input.js';
import { showInput, toast } from './widgets.js';
import { loadListing } from './actions_files.js';
import { fetchQrImages, hotspotPatch } from './actions_qr.js';
import { syncHistory } from './actions_history.js';

const POLL_MS = 2000;
// While a transfer runs, its figures (bytes, speed, time left) are fetched this often as well.
const BUSY_POLL_MS = 1000;
let pollTimer = 0;
let busyTimer = 0;

function transferRunning() {
  return transferRecords(state.sync).some((r) => !r.progress.isCompleted && !r.progress.isError);
}

export function applySyncSnapshot(snap) {
  if (!snap || typeof snap !== 'object') return;
  const ids = new Set((Array.isArray(snap.peers) ? snap.peers : []).map((p) => p.id));
  const kept = [...state.selectedPeerIds].filter((id) => ids.has(id));
  const patch = { sync: snap, ...hotspotPatch(snap) };
  // Ticks of peers that are gone go with them.
  if (kept.length !== state.selectedPeerIds.size) patch.selectedPeerIds = new Set(kept);
  update(patch);
  fetchQrImages(snap);
  syncHistory(snap);

  announceEndedRequests(snap);
  const received = snap.lastReceivedFile;
  if (received && received.id !== state.lastReceivedId) {
    update({ lastReceivedId: received.id });
    toast('Received: ' + received.name);
    loadListing();
  }
  if (typeof snap.sourceFilesVersion === 'number' &&
      snap.sourceFilesVersion !== state.lastSourceFilesVersion) {
    update({ lastSourceFilesVersion: snap.sourceFilesVersion });
    loadListing();
  }
}

// A request that stopped waiting without an answer leaves the dialog with a word on why. Those
// that ended before this page saw its first snapshot are old news and pass silently.
function announceEndedRequests(snap) {
  const ended = Array.isArray(snap.endedRequests) ? snap.endedRequests : [];
  const first = !state.endedRequestsSeen;
  const fresh = ended.filter((r) => !state.endedRequestIds.has(r.id));
  if (!first && fresh.length === 0) return;
  // The server keeps the latest few: an ID that falls out of its list never comes back.
  update({ endedRequestsSeen: true, endedRequestIds: new Set(ended.map((r) => r.id)) });
  if (!first && fresh.length > 0) toast(endedRequestText(fresh[fresh.length - 1]));
}

export function endedRequestText(r) {
  return r.reason === 'expired' ? 'Request from ' + r.senderName + ' expired'
    : 'Request from ' + r.senderName + ' was withdrawn';
}

// Each snapshot request takes a number, and a reply older than the one last applied is dropped:
// a slow poll that was asked before an action's refresh must not bring back the state from
// before the action. Unlike the file listings, a reply is not dropped merely because a newer
// request is out: with replies slower than the polls, none would ever be applied.
let syncSeq = 0;
let appliedSyncSeq = 0;

// Fetches and applies one snapshot; a failure is silent, the next poll tries again.
export async function refreshSync() {
  const seq = ++syncSeq;
  try {
    const snap = await backend.getSyncSnapshot();
    if (seq < appliedSyncSeq) return;
    appliedSyncSeq = seq;
    applySyncSnapshot(snap);
  } catch {
    // ignored by design
  }
}

export function startPolling() {
  pollTimer = setInterval(refreshSync, POLL_MS);
  busyTimer = setInterval(() => {
    if (transferRunning()) refreshSync();
  }, BUSY_POLL_MS);
}

export function stopPolling() {
  clearInterval(pollTimer);
  clearInterval(busyTimer);
}

export async function setDiscovery(on) {
  try {
    await backend.setDiscovery(on);
  } catch {
    return;
  }
  await refreshSync();
}

export async function renameDevice() {
  const answer = await showInput('Rename Device', 'Device name shown to nearby Android/Mac/PC peers:',
    state.sync ? state.sync.deviceName : '', 'Save');
  const name = (answer || '').trim();
  if (!name) return;
  try {
    await backend.updateDeviceName(name);
  } catch {
    return;
  }
  await refreshSync();
}

export async function regeneratePin() {
  try {
    await backend.regeneratePin();
  } catch {
    return;
  }
  await refreshSync();
  toast('PIN regenerated');
}

// text: the "+ Connect" field's text, trimmed and not empty. An address is listed only once a
// device answers there; the server says in words why it was not (no address, nobody answered).
// A QR text is read by the server, which answers every text with its notice: a refusal of that
// request is no notice to show.
export async function connectPeer(text) {
  const qr = isQrText(text);
  try {
    if (qr) {
      toast(await backend.handleScannedQR(text));
    } else {
      const { host, port } = parsePeerAddress(text);
      toast(await backend.connectPeer(host, port));
    }
  } catch (err) {
    if (!qr && err && err.status) toast(err.message);
    return;
  }
  await refreshSync();
}

export function togglePeer(id) {
  const ticked = new Set(state.selectedPeerIds);
  if (ticked.has(id)) ticked.delete(id);
  else ticked.add(id);
  update({ selectedPeerIds: ticked });
}

// Unticks all when every listed peer is ticked; otherwise ticks all.
export function toggleAllPeers() {
  update({ selectedPeerIds: allPeersTicked(state) ? new Set() : new Set(peers(state).map((p) => p.id)) });
}
