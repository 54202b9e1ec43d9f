// Recent transfers: the list is fetched when a snapshot shows a version not seen yet, and its
// rows open a file, show it in its folder, or send a failed or declined file again.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { toast } from './widgets.js';

// As with snapshots, a reply older than the one last applied is dropped.
let seq = 0;
let appliedSeq = 0;
// The version a load is out for: polls that bring it again start no second load. A failed load
// forgets it, so that the next poll asks again rather than leaving the list behind for good.
let asked = null;

export async function loadHistory(version = null) {
  const mine = ++seq;
  asked = version;
  try {
    const reply = await backend.getTransferHistory();
    if (mine < appliedSeq) return;
    appliedSeq = mine;
    update({
      history: Array.isArray(reply.entries) ? reply.entries : [],
      historyVersion: reply.version,
    });
  } catch {
    if (mine === seq) asked = null;
  }
}

// Called with every applied snapshot: the list itself travels only when it changed.
export function syncHistory(snap) {
  const v = snap.historyVersion;
  if (typeof v !== 'number' || v === state.historyVersion || v === asked) return;
  loadHistory(v);
}

export async function openHistoryFile(path) {
  try {
    await backend.openFile(path);
  } catch (err) {
    toast('Unable to open: ' + err.message);
  }
}

export async function revealHistoryFile(path) {
  try {
    await backend.revealFile(path);
  } catch (err) {
    toast('Unable to show in folder: ' + err.message);
  }
}

// The device the entry was sent to, as listed now: by its ID, or by its key when it has come back
// under another address. Never by name, which any device can take.
function peerOf(entry) {
  const list = state.sync && Array.isArray(state.sync.peers) ? state.sync.peers : [];
  return list.find((p) => p.id === entry.peerId) ||
    (entry.peerFingerprint ? list.find((p) => p.fingerprint === entry.peerFingerprint) : undefined);
}

export async function retryHistoryEntry(entry) {
  const peer = peerOf(entry);
  if (!peer) {
    toast((entry.peerName || 'The device') + ' is not in Nearby Devices');
    return;
  }
  try {
    await backend.sendFilesToPeers([peer.id], [entry.path], false);
    toast('Sending ' + entry.fileName + ' to ' + peer.name + '...');
  } catch (err) {
    toast('Send failed: ' + err.message);
  }
}
