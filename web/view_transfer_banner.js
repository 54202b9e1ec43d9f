// The transfer banners under the top bar: the latest record of this device's sends and of what
// it receives, the newer one first, each with its file, its message in full (a sender's message
// carries the PIN that the receiving user compares, so it wraps rather than being cut), a
// progress bar while it runs, and "✕", which dismisses that direction only. A failed send says
// what happened and what to do in plain words, with "Retry" where sending again can help.
import { $, h, show } from './dom.js';
import { sendFailureWords, transferBanner, transferRecords } from './selectors.js';

export const keys = ['sync'];

const PIN = /(PIN: \d+)/;

let banners = [];

export function bind(intents) {
  banners = ['', '2'].map((n) => {
    const b = {
      banner: $('transferBanner' + n), icon: $('transferIcon' + n), file: $('transferFile' + n),
      message: $('transferMessage' + n), advice: $('transferAdvice' + n), retry: $('transferRetry' + n),
      bar: $('transferBar' + n), fill: $('transferFill' + n), direction: undefined,
    };
    $('transferDismiss' + n).addEventListener('click', () => intents.dismissTransfer(b.direction));
    b.retry.addEventListener('click', () => intents.retrySend());
    return b;
  });
}

// The PIN inside a message stands out; the text stays exactly the server's.
function drawMessage(el, text) {
  if (el.message.textContent === text) return;
  el.message.replaceChildren(...text.split(PIN).map((part, i) =>
    (i % 2 ? h('span', { class: 'transfer-pin' }, part) : part)));
}

function draw(el, record, snap) {
  show(el.banner, !!record);
  el.direction = record ? record.direction : undefined;
  if (!record) return;
  const p = record.progress;
  const b = transferBanner(p);
  // The words of a failure belong to the send's last record only: a new send replaces both.
  const words = b.kind !== 'ongoing' ? sendFailureWords(snap, record.direction) : null;
  const kind = words ? 'error' : b.kind;
  el.banner.className = 'transfer-banner ' + kind;
  el.icon.textContent = words ? '⚠️' : b.icon;
  el.file.textContent = p.fileName;
  el.file.title = p.fileName;
  drawMessage(el, words ? words.text : b.message);
  el.advice.textContent = words ? words.advice : '';
  show(el.advice, !!(words && words.advice));
  show(el.retry, !!(words && words.retry));
  show(el.bar, b.bar != null);
  if (b.bar != null) el.fill.style.width = b.bar + '%';
  el.bar.setAttribute('aria-valuenow', String(b.bar ?? 100));
}

export function render(state, changed) {
  if (!changed.has('sync')) return;
  const records = transferRecords(state.sync);
  banners.forEach((el, i) => draw(el, records[i], state.sync));
}
