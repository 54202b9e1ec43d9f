// Applying Wi-Fi Drop snapshots. This holds the parts that the rest of the page depends on (the
// stored snapshot, the status line under the product name, and reloading the file listing when
// files arrive or leave); the Wi-Fi Drop tab's own cards build on applySyncSnapshot.
import { backend } from './bridge.js';
import { $ } from './dom.js';
import { state } from './state.js';
import { toast } from './shell.js';
import { loadListing } from './files.js';

let lastReceivedId = null;
let lastSourceFilesVersion = 0;

export function applySyncSnapshot(snap) {
  if (!snap || typeof snap !== 'object') return;
  state.sync = snap;
  $('deviceStatus').textContent = snap.deviceName + ' • ' + snap.localIp + ':' + snap.port;

  const received = snap.lastReceivedFile;
  if (received && received.id !== lastReceivedId) {
    lastReceivedId = received.id;
    toast('Received: ' + received.name);
    loadListing();
  }
  if (typeof snap.sourceFilesVersion === 'number' && snap.sourceFilesVersion !== lastSourceFilesVersion) {
    lastSourceFilesVersion = snap.sourceFilesVersion;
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
