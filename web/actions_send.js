// The send dialog for paths chosen in the Files tab: pick peers of the last snapshot, send or
// move, or stage the paths for Browser Web Drop instead.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { includesWebPeer, peers, sendDialogPeerIds } from './selectors.js';
import { toast } from './widgets.js';
import { switchTab } from './actions_shell.js';

// A move is never offered to a browser peer: ticking one unticks the remove box.
function pickPatch(picked) {
  const patch = { sendModalSelectedPeerIds: picked };
  if (includesWebPeer(state, picked)) patch.sendModalRemove = false;
  return patch;
}

// Ticks the only listed peer, or else those ticked in the Nearby Devices card.
export function openSendDialog(paths) {
  const list = peers(state);
  const picked = list.length === 1 ? new Set([list[0].id]) : new Set(state.selectedPeerIds);
  update({
    sendModalRemove: false,
    ...pickPatch(picked),
    pendingSendPaths: [...paths],
    sendModalOpen: true,
  });
}

export function closeSendDialog() {
  update({ sendModalOpen: false });
}

export function toggleSendPeer(id) {
  const picked = new Set(state.sendModalSelectedPeerIds);
  if (picked.has(id)) picked.delete(id);
  else picked.add(id);
  update(pickPatch(picked));
}

// Counts only listed peers: a tick of a peer that left the list while the dialog was open
// stays, unseen, for when it comes back.
export function toggleAllSendPeers() {
  const list = peers(state);
  const picked = state.sendModalSelectedPeerIds;
  const all = list.length > 0 && list.every((p) => picked.has(p.id));
  update(pickPatch(all ? new Set() : new Set([...picked, ...list.map((p) => p.id)])));
}

export function setSendRemove(on) {
  update({ sendModalRemove: on });
}

// Sends to the ticked peers that are listed now.
export async function confirmSend() {
  const ids = sendDialogPeerIds(state);
  if (ids.length === 0) return;
  const move = state.sendModalRemove && !includesWebPeer(state, ids);
  const paths = state.pendingSendPaths;
  closeSendDialog();
  try {
    await backend.sendFilesToPeers(ids, paths, move);
    toast((move ? 'Moving' : 'Sending') + ' to ' + ids.length + ' device(s)...');
  } catch (err) {
    toast('Send failed: ' + err.message);
  }
}

export async function stageForWebDrop() {
  try {
    for (const path of state.pendingSendPaths) await backend.shareViaWebDrop(path);
  } catch {
    return; // the dialog stays open
  }
  closeSendDialog();
  toast('Staged for Browser Web Drop!');
  switchTab('sync');
}
