// "📡 Send via Wi-Fi Drop" for paths chosen in the Files tab: the peers of the last snapshot,
// the remove box, and the confirm button counting the ticked peers.
import { $, h, show } from './dom.js';
import { platformIcon } from './tables.js';
import { isWebPeer, peers } from './selectors.js';

// The peers are those of the snapshot when the dialog was drawn; a snapshot arriving while it
// is open does not redraw it.
export const keys = ['sendModalOpen', 'pendingSendPaths', 'sendModalSelectedPeerIds', 'sendModalRemove'];

let el = null;
let on = null;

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
}

export function render(state, changed) {
  if (changed.size === 0) return;
  show(el.dialog, state.sendModalOpen);
  if (!state.sendModalOpen) return;
  el.summary.textContent = 'Check one or more devices to send ' + state.pendingSendPaths.length +
    ' item(s) simultaneously:';

  const list = peers(state);
  const picked = state.sendModalSelectedPeerIds;
  const allPicked = list.length > 0 && list.every((p) => picked.has(p.id));
  show(el.selectAll, list.length > 0);
  el.selectAll.textContent = allPicked ? 'Deselect All' : 'Select All';

  const rows = list.map((p) => {
    const ticked = picked.has(p.id);
    return h('div', { class: ticked ? 'peer-row selected' : 'peer-row', onclick: () => on.toggleSendPeer(p.id) },
      h('span', { class: ticked ? 'tick on' : 'tick' }),
      h('span', { class: 'peer-icon' }, platformIcon(p.platform)),
      h('span', { class: 'peer-info' },
        h('span', { class: 'name' }, p.name),
        h('span', { class: 'meta' }, (p.platformLabel || p.platform) + ' • ' + p.host + ':' + p.port)));
  });
  el.peers.replaceChildren(...(rows.length ? rows : [h('div', { class: 'empty small' },
    'No peers discovered yet. Open Wi-Fi Drop tab or stage for Browser Web Drop below.')]));

  const web = list.some((p) => picked.has(p.id) && isWebPeer(p));
  el.remove.checked = state.sendModalRemove && !web;
  el.remove.disabled = web;
  const move = el.remove.checked;
  const verb = move ? 'Move & Send' : 'Send';
  const n = picked.size;
  el.confirm.disabled = n === 0;
  el.confirm.className = 'btn ' + (move ? 'btn-danger' : 'btn-primary');
  el.confirm.textContent = n === 0 ? '📡 Send (0)'
    : n === 1 ? '📡 ' + verb + ' (1 Device)' : '📡 ' + verb + ' to ' + n + ' Devices';
}
