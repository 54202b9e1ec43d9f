// The Browser Web Drop card of the Wi-Fi Drop tab: the address a phone's browser opens, its QR
// code, and the files staged for browsers to download, each with "✕".
import { $, h, show } from './dom.js';

export const keys = ['sync', 'webDropQrDataUrl'];

// 📡 on a file sends it to a device; staging for browsers is an entry of the file's menu.
const NONE_STAGED = 'No files staged. Use “🌐 Stage for Browser Web Drop” in a file’s ⋮ menu to offer it here.';

let el = null;
let on = null;
// What the list was last drawn from; a poll with the same files leaves the rows alone.
let drawn = '';

export function bind(intents) {
  on = intents;
  el = {
    qr: $('webDropQr'), url: $('webDropUrl'), list: $('stagedList'),
    noLan: $('webDropNoLan'), qrFrame: $('webDropQrFrame'), urlRow: $('webDropUrlRow'),
  };
  $('webDropCopy').addEventListener('click', () => on.copyWebDropUrl('Web Drop URL copied!'));
  $('stagedClear').addEventListener('click', () => on.clearSharedFiles());
}

export function render(state, changed) {
  if (changed.size === 0) return;
  if (state.webDropQrDataUrl && el.qr.getAttribute('src') !== state.webDropQrDataUrl) {
    el.qr.src = state.webDropQrDataUrl;
  }
  show(el.qr, !!state.webDropQrDataUrl);
  const snap = state.sync;
  if (!snap) return;
  const url = String(snap.webDropUrl ?? '');
  if (el.url.textContent !== url) el.url.textContent = url;
  el.url.title = url;
  // No LAN address, no URL: a phone can reach this computer by nothing it could show.
  show(el.noLan, url === '');
  show(el.qrFrame, url !== '');
  show(el.urlRow, url !== '');

  const files = Array.isArray(snap.sharedFiles) ? snap.sharedFiles : [];
  const signature = JSON.stringify(files.map((f) => [f.path, f.name, f.formattedSize]));
  if (signature === drawn) return;
  drawn = signature;
  if (files.length === 0) {
    el.list.replaceChildren(h('div', { class: 'staged-empty' }, NONE_STAGED));
    return;
  }
  el.list.replaceChildren(...files.map((f) => h('div', { class: 'staged-row' },
    h('span', { class: 'staged-icon', 'aria-hidden': 'true' }, '📄'),
    h('span', { class: 'staged-name', title: f.path }, f.name),
    h('span', { class: 'staged-size' }, f.formattedSize),
    h('button', {
      class: 'icon-btn staged-remove',
      type: 'button',
      title: 'Remove',
      'aria-label': 'Remove ' + f.name,
      onclick: () => on.removeSharedFile(f.path),
    }, '✕'))));
}
