// The transfer banner under the top bar: the current or last transfer of the snapshot, with
// its file, its message in full (a sender's message carries the PIN that the receiving user
// compares, so it wraps rather than being cut), a progress bar while it runs, and "✕".
import { $, h, show } from './dom.js';
import { transferBanner } from './selectors.js';

export const keys = ['sync'];

const PIN = /(PIN: \d+)/;

let el = null;

export function bind(intents) {
  el = {
    banner: $('transferBanner'), icon: $('transferIcon'), file: $('transferFile'),
    message: $('transferMessage'), bar: $('transferBar'), fill: $('transferFill'),
  };
  $('transferDismiss').addEventListener('click', () => intents.dismissTransfer());
}

// The PIN inside a message stands out; the text stays exactly the server's.
function drawMessage(text) {
  if (el.message.textContent === text) return;
  el.message.replaceChildren(...text.split(PIN).map((part, i) =>
    (i % 2 ? h('span', { class: 'transfer-pin' }, part) : part)));
}

export function render(state, changed) {
  if (!changed.has('sync')) return;
  const p = state.sync && state.sync.transferProgress;
  show(el.banner, !!p);
  if (!p) return;
  const b = transferBanner(p);
  el.banner.className = 'transfer-banner ' + b.kind;
  el.icon.textContent = b.icon;
  el.file.textContent = p.fileName;
  el.file.title = p.fileName;
  drawMessage(b.message);
  show(el.bar, b.bar != null);
  if (b.bar != null) el.fill.style.width = b.bar + '%';
  el.bar.setAttribute('aria-valuenow', String(b.bar ?? 100));
}
