// "📡 Send via Wi-Fi Drop" for paths chosen in the Files tab: the peers of the last snapshot,
// the remove box, and the confirm button counting the ticked peers.
import { $, h, show } from './dom.js';
import { modalDialog, peerRow } from './widgets.js';
import { includesWebPeer, peerRowModel, peers, sendDialogPeerIds } from './selectors.js';

// The list follows the snapshots while the dialog is open: a peer found meanwhile appears, one
// that left goes, and only listed peers count as ticked.
export const keys = ['sendModalOpen', 'pendingSendPaths', 'sendModalSelectedPeerIds', 'sendModalRemove',
  'sync'];

let el = null;
let on = null;
let modal = null;
let drawn = ''; // what the rows were last drawn from; a poll with the same peers leaves them

export function bind(intents) {
  on = intents;
  el = {
    dialog: $('sendDialog'), selectAll: $('sendSelectAll'), summary: $('sendSummary'),
    peers: $('sendPeers'), remove: $('sendRemove'), confirm: $('sendConfirm'),
  };
  el.selectAll.addEventListener('click', () => on.toggleAllSendPeers());
  el.remove.addEventListener('change', (e) => on.setSendRemove(e.target.checked));
  el.confirm.addEventListener('click', () => on.confirmSend());
  $('sendWebDrop').addEventListener('click', () => on.stageForWebDrop());
  $('sendCancel').addEventListener('click', () => on.closeSend());
  modal = modalDialog(el.dialog, { onEscape: () => on.closeSend() });
}

export function render(state, changed) {
  if (changed.size === 0) return;
  if (!state.sendModalOpen) {
    modal.setOpen(false);
    drawn = '';
    return;
  }
  el.summary.textContent = 'Check one or more devices to send ' + state.pendingSendPaths.length +
    ' item(s) simultaneously:';

  const list = peers(state);
  const ids = sendDialogPeerIds(state);
  const picked = new Set(ids);
  const allPicked = list.length > 0 && ids.length === list.length;
  show(el.selectAll, list.length > 0);
  el.selectAll.textContent = allPicked ? 'Deselect All' : 'Select All';
  drawPeers(list, picked);

  const web = includesWebPeer(state, ids);
  el.remove.checked = state.sendModalRemove && !web;
  el.remove.disabled = web;
  const move = el.remove.checked;
  const verb = move ? 'Move & Send' : 'Send';
  const n = ids.length;
  el.confirm.disabled = n === 0;
  el.confirm.className = 'btn ' + (move ? 'btn-danger' : 'btn-primary');
  el.confirm.textContent = n === 0 ? '📡 Send (0)'
    : n === 1 ? '📡 ' + verb + ' (1 Device)' : '📡 ' + verb + ' to ' + n + ' Devices';
  modal.setOpen(true);
}

function drawPeers(list, picked) {
  const signature = JSON.stringify([list, [...picked]]);
  if (signature === drawn) return;
  drawn = signature;
  if (list.length === 0) {
    el.peers.replaceChildren(h('div', { class: 'empty small' },
      'No peers discovered yet. Open Wi-Fi Drop tab or stage for Browser Web Drop below.'));
    return;
  }
  // The tick that had the focus (a keyboard toggle) gives it to its successor.
  const rows = [...el.peers.children];
  const focusAt = rows.findIndex((r) => r.contains(document.activeElement));
  el.peers.replaceChildren(...list.map((p) =>
    peerRow(peerRowModel(p, picked.has(p.id)), () => on.toggleSendPeer(p.id))));
  const again = focusAt >= 0 && el.peers.children[focusAt];
  if (again) again.querySelector('.tick').focus();
}
