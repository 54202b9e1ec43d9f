// The send dialog for paths chosen in the Files tab: pick peers of the last snapshot, send or
// move, or stage the paths for Browser Web Drop instead.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { isWebPeer, peers } from './selectors.js';
import { toast } from './widgets.js';
import { switchTab } from './actions_shell.js';

// A move is never offered to a browser peer: ticking one unticks the remove box.
function pickPatch(picked) {
  const patch = { sendModalSelectedPeerIds: picked };
  if (peers(state).some((p) => picked.has(p.id) && isWebPeer(p))) patch.sendModalRemove = false;
  return patch;
}

// peerIds, when given, are the peers to tick; otherwise the only listed peer, or those ticked in
// the Nearby Devices card.
export function openSendDialog(paths, peerIds = null) {
  const list = peers(state);
  const picked = peerIds ? new Set(peerIds)
    : list.length === 1 ? new Set([list[0].id]) : new Set(state.selectedPeerIds);
  update({
    ...pickPatch(picked),
    pendingSendPaths: [...paths],
    sendModalRemove: false,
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

export function toggleAllSendPeers() {
  const list = peers(state);
  const picked = state.sendModalSelectedPeerIds;
  const all = list.length > 0 && list.every((p) => picked.has(p.id));
  update(pickPatch(all ? new Set() : new Set([...picked, ...list.map((p) => p.id)])));
}

export function setSendRemove(on) {
  update({ sendModalRemove: on });
}

export async function confirmSend() {
  const ids = [...state.sendModalSelectedPeerIds];
  const web = peers(state).some((p) => state.sendModalSelectedPeerIds.has(p.id) && isWebPeer(p));
  const move = state.sendModalRemove && !web;
  closeSendDialog();
  try {
    await backend.sendFilesToPeers(ids, state.pendingSendPaths, move);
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
