// The "Nearby Devices" card of the Wi-Fi Drop tab: Select All, the send button counting the
// ticked peers, "↻ Refresh", and one row per peer of the last snapshot.
import { $, h, show } from './dom.js';
import { peerRow } from './widgets.js';
import { allPeersTicked, isWebPeer, peerRowModel, peers } from './selectors.js';

export const keys = ['sync', 'selectedPeerIds'];

let el = null;
let on = null;
// What the list was last drawn from. A poll that brings the same peers leaves the rows alone, so
// that the focus and the pointer's hover stay where they are every two seconds.
let drawn = '';

export function bind(intents) {
  on = intents;
  el = { selectAll: $('peersSelectAll'), send: $('peersSend'), list: $('peerList') };
  el.selectAll.addEventListener('click', () => on.toggleAllPeers());
  el.send.addEventListener('click', () => on.sendToSelected());
  $('peersRefresh').addEventListener('click', () => on.refreshSync());
}

export function render(state, changed) {
  if (changed.size === 0) return; // index.html shows the empty list until the first snapshot
  const list = peers(state);
  const ticked = state.selectedPeerIds;

  show(el.selectAll, list.length > 0);
  el.selectAll.textContent = allPeersTicked(state) ? 'Deselect All' : 'Select All';
  show(el.send, ticked.size > 0);
  el.send.textContent = '📡 Send to Selected (' + ticked.size + ')';

  const signature = JSON.stringify([list, [...ticked]]);
  if (signature === drawn) return;
  drawn = signature;
  if (list.length === 0) {
    el.list.replaceChildren(h('div', { class: 'peers-empty' },
      h('div', null, 'Scanning local Wi-Fi (mDNS + UDP 8923)...'),
      h('div', { class: 'peers-hint' },
        'Make sure your phone & computer are on the same Wi-Fi network or Hotspot.')));
    return;
  }
  el.list.replaceChildren(...list.map((p) => row(p, ticked.has(p.id))));
}

// A button inside a row acts for its peer without toggling the row.
function rowButton(cls, label, title, fn, ariaLabel = null) {
  return h('button', {
    class: cls,
    type: 'button',
    title,
    'aria-label': ariaLabel,
    onclick: (e) => {
      e.stopPropagation();
      fn();
    },
  }, label);
}

// A browser on Web Drop cannot be sent to: a file for it is only staged until the browser
// downloads it, and its row says so.
function row(p, ticked) {
  const web = isWebPeer(p);
  return peerRow(peerRowModel(p, ticked), () => on.togglePeer(p.id),
    h('span', { class: 'peer-actions' },
      rowButton('btn btn-secondary btn-small', web ? 'Share with this browser' : 'Send', null,
        () => on.sendToPeer(p.id)),
      rowButton('btn btn-ghost btn-small', '📁', web ? 'Browse Folders to Share...' : 'Browse Folders to Send...',
        () => on.browseToPeer(p.id), (web ? 'Browse folders to share with ' : 'Browse folders to send to ') + p.name)));
}
