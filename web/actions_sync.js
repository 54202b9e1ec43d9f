// Wi-Fi Drop: fetching and applying snapshots, and the periodic refresh. The Wi-Fi Drop views
// draw from state.sync; what a snapshot changes elsewhere (a received file reloads the
// listing) is decided here.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { toast } from './widgets.js';
import { loadListing } from './actions_files.js';

const POLL_MS = 2000;
let pollTimer = 0;

export function applySyncSnapshot(snap) {
  if (!snap || typeof snap !== 'object') return;
  const ids = new Set((Array.isArray(snap.peers) ? snap.peers : []).map((p) => p.id));
  const kept = [...state.selectedPeerIds].filter((id) => ids.has(id));
  const patch = { sync: snap };
  // Ticks of peers that are gone go with them.
  if (kept.length !== state.selectedPeerIds.size) patch.selectedPeerIds = new Set(kept);
  update(patch);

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

// Fetches and applies one snapshot; a failure is silent, the next poll tries again.
export async function refreshSync() {
  try {
    applySyncSnapshot(await backend.getSyncSnapshot());
  } catch {
    // ignored by design
  }
}

export function startPolling() {
  pollTimer = setInterval(refreshSync, POLL_MS);
}

export function stopPolling() {
  clearInterval(pollTimer);
}
