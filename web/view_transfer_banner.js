// The transfer banners under the top bar: the latest record of this device's sends and of what
// it receives, the newer one first, each with its file, its message in full (a sender's message
// carries the PIN that the receiving user compares, so it wraps rather than being cut), the
// bytes, speed, time left and place in a batch while it runs, a progress bar, "Cancel" while the
// transfer can still be cancelled, "Open" and "Show in folder" for a file that arrived, and "✕",
// which dismisses that direction only. A failed send says what happened and what to do in plain
// words, with "Retry" where sending again can help.
import { $, h, show } from './dom.js';
import { sendFailureWords, transferBanner, transferDetail, transferRecords } from './selectors.js';

export const keys = ['sync'];

const PIN = /(PIN: \d+)/;

let banners = [];

export function bind(intents) {
  banners = ['', '2'].map((n) => {
    const b = {
      banner: $('transferBanner' + n), icon: $('transferIcon' + n), file: $('transferFile' + n),
      message: $('transferMessage' + n), detail: $('transferDetail' + n),
      advice: $('transferAdvice' + n), retry: $('transferRetry' + n),
      bar: $('transferBar' + n), fill: $('transferFill' + n),
      cancel: $('transferCancel' + n), open: $('transferOpen' + n), reveal: $('transferReveal' + n),
      direction: undefined, transferId: '', filePath: '',
    };
    $('transferDismiss' + n).addEventListener('click', () => intents.dismissTransfer(b.direction));
    b.cancel.addEventListener('click', () => intents.cancelTransfer(b.direction, b.transferId));
    b.open.addEventListener('click', () => intents.openReceived(b.filePath));
    b.reveal.addEventListener('click', () => intents.revealReceived(b.filePath));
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
  const detail = words ? '' : transferDetail(p);
  if (el.detail.textContent !== detail) el.detail.textContent = detail;
  show(el.detail, detail !== '');
  el.advice.textContent = words ? words.advice : '';
  show(el.advice, !!(words && words.advice));
  show(el.retry, !!(words && words.retry));
  show(el.bar, b.bar != null);
  if (b.bar != null) el.fill.style.width = b.bar + '%';
  el.bar.setAttribute('aria-valuenow', String(b.bar ?? 100));
  // Cancel only for a record that names its transfer, on a side that knows its direction.
  el.transferId = b.kind === 'ongoing' && p.transferId && record.direction ? String(p.transferId) : '';
  show(el.cancel, el.transferId !== '');
  el.cancel.setAttribute('aria-label', 'Cancel transfer of ' + p.fileName);
  // Open and Show in folder for what arrived here.
  el.filePath = b.kind === 'done' && record.direction === 'receive' && p.filePath ? String(p.filePath) : '';
  show(el.open, el.filePath !== '');
  show(el.reveal, el.filePath !== '');
  el.open.setAttribute('aria-label', 'Open ' + p.fileName);
  el.reveal.setAttribute('aria-label', 'Show ' + p.fileName + ' in folder');
}

export function render(state, changed) {
  if (!changed.has('sync')) return;
  const records = transferRecords(state.sync);
  banners.forEach((el, i) => draw(el, records[i], state.sync));
}
