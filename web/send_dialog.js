// "📡 Send via Wi-Fi Drop" for paths chosen in the Files tab: pick peers from the last snapshot,
// send or move, or stage the paths for Browser Web Drop instead.
import { backend } from './bridge.js';
import { $, h, show, openModal, closeModal } from './dom.js';
import { state, platformIcon } from './state.js';
import { toast, switchTab } from './shell.js';

function peers() {
  return (state.sync && Array.isArray(state.sync.peers)) ? state.sync.peers : [];
}

export function isWebPeer(peer) {
  return String(peer.id).endsWith(':web') || String(peer.name).includes('(Web)');
}

// Peer IDs ticked in the Nearby Devices card, when that card exists.
let nearbySelection = () => new Set();
export function setNearbySelectionSource(fn) {
  nearbySelection = fn;
}

export function openSendDialog(paths) {
  state.pendingSendPaths = [...paths];
  $('sendRemove').checked = false;
  const list = peers();
  const picked = new Set();
  if (list.length === 1) picked.add(list[0].id);
  else for (const id of nearbySelection()) picked.add(id);
  state.sendModalSelectedPeerIds = picked;
  $('sendSummary').textContent =
    'Check one or more devices to send ' + paths.length + ' item(s) simultaneously:';
  drawSendDialog();
  openModal($('sendDialog'));
}

function drawSendDialog() {
  const list = peers();
  const picked = state.sendModalSelectedPeerIds;
  const allPicked = list.length > 0 && list.every((p) => picked.has(p.id));
  const selectAll = $('sendSelectAll');
  show(selectAll, list.length > 0);
  selectAll.textContent = allPicked ? 'Deselect All' : 'Select All';

  const rows = list.map((p) => {
    const on = picked.has(p.id);
    return h('div', {
      class: on ? 'peer-row selected' : 'peer-row',
      onclick: () => {
        if (picked.has(p.id)) picked.delete(p.id);
        else picked.add(p.id);
        drawSendDialog();
      },
    },
    h('span', { class: on ? 'tick on' : 'tick' }),
    h('span', { class: 'peer-icon' }, platformIcon(p.platform)),
    h('span', { class: 'peer-info' },
      h('span', { class: 'name' }, p.name),
      h('span', { class: 'meta' }, (p.platformLabel || p.platform) + ' • ' + p.host + ':' + p.port)));
  });
  $('sendPeers').replaceChildren(...(rows.length ? rows : [h('div', { class: 'empty small' },
    'No peers discovered yet. Open Wi-Fi Drop tab or stage for Browser Web Drop below.')]));

  const web = list.some((p) => picked.has(p.id) && isWebPeer(p));
  const remove = $('sendRemove');
  if (web) remove.checked = false;
  remove.disabled = web;
  const move = remove.checked && !remove.disabled;
  const verb = move ? 'Move & Send' : 'Send';
  const n = picked.size;
  const confirm = $('sendConfirm');
  confirm.disabled = n === 0;
  confirm.className = 'btn ' + (move ? 'btn-danger' : 'btn-primary');
  confirm.textContent = n === 0 ? '📡 Send (0)'
    : n === 1 ? '📡 ' + verb + ' (1 Device)' : '📡 ' + verb + ' to ' + n + ' Devices';
}

async function confirmSend() {
  const ids = [...state.sendModalSelectedPeerIds];
  const move = $('sendRemove').checked && !$('sendRemove').disabled;
  closeModal($('sendDialog'));
  try {
    await backend.sendFilesToPeers(ids, state.pendingSendPaths, move);
    toast((move ? 'Moving' : 'Sending') + ' to ' + ids.length + ' device(s)...');
  } catch (err) {
    toast('Send failed: ' + err.message);
  }
}

async function stageForWebDrop() {
  try {
    for (const path of state.pendingSendPaths) await backend.shareViaWebDrop(path);
  } catch {
    return; // the dialog stays open
  }
  closeModal($('sendDialog'));
  toast('Staged for Browser Web Drop!');
  switchTab('sync');
}

export function bindSendDialog() {
  $('sendSelectAll').addEventListener('click', () => {
    const list = peers();
    const picked = state.sendModalSelectedPeerIds;
    if (list.length > 0 && list.every((p) => picked.has(p.id))) picked.clear();
    else for (const p of list) picked.add(p.id);
    drawSendDialog();
  });
  $('sendRemove').addEventListener('change', drawSendDialog);
  $('sendConfirm').addEventListener('click', confirmSend);
  $('sendWebDrop').addEventListener('click', stageForWebDrop);
  $('sendCancel').addEventListener('click', () => closeModal($('sendDialog')));
}
