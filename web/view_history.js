// The "Recent transfers" card of the Wi-Fi Drop tab: the latest files sent and received, newest
// first, each with its device, size, time and outcome, and Open, Show in folder and Retry.
import { $, h } from './dom.js';
import { formatTime } from './dates.js';

export const keys = ['history'];

let el = null;
let on = null;
let drawn = '';

// Outcome words the page knows; any other is shown as it stands, so a newer server's words read.
const OUTCOMES = {
  sent: ['Sent', 'ok'],
  skipped: ['Already there', 'ok'],
  received: ['Received', 'ok'],
  duplicate: ['Already had it', 'ok'],
  declined: ['Declined', 'bad'],
  failed: ['Failed', 'bad'],
  cancelled: ['Cancelled', 'bad'],
};

export function bind(intents) {
  on = intents;
  el = { list: $('historyList') };
}

export function render(state, changed) {
  if (!changed.has('history')) return;
  const list = Array.isArray(state.history) ? state.history : [];
  const signature = JSON.stringify(list);
  if (signature === drawn) return;
  drawn = signature;
  if (list.length === 0) {
    el.list.replaceChildren(h('li', { class: 'history-empty' }, 'No transfers yet'));
    return;
  }
  el.list.replaceChildren(...list.map(row));
}

function button(label, aria, fn) {
  return h('button', { class: 'btn btn-ghost btn-small', type: 'button', 'aria-label': aria, onclick: fn }, label);
}

function row(e) {
  const sent = e.direction === 'send';
  const [word, tone] = OUTCOMES[e.outcome] || [String(e.outcome || ''), 'other'];
  const device = e.peerName ? (sent ? 'To ' : 'From ') + e.peerName : (sent ? 'Sent' : 'Received');
  const meta = [device, e.formattedSize, formatTime(e.time)].filter(Boolean).join(' • ');
  const failed = e.outcome === 'failed' || e.outcome === 'declined';
  const buttons = [];
  if (e.path) {
    buttons.push(button('Open', 'Open ' + e.fileName, () => on.openHistoryFile(e.path)));
    buttons.push(button('Show in folder', 'Show in folder: ' + e.fileName, () => on.revealHistoryFile(e.path)));
  }
  if (sent && failed && e.path) {
    buttons.push(button('↻ Retry', 'Retry sending ' + e.fileName, () => on.retryHistoryEntry(e)));
  }
  return h('li', { class: 'history-row', 'data-id': e.id },
    h('span', { class: 'history-dir', 'aria-label': sent ? 'Sent' : 'Received', role: 'img' }, sent ? '↑' : '↓'),
    h('span', { class: 'history-info' },
      h('span', { class: 'name', title: e.path || e.fileName }, e.fileName),
      h('span', { class: 'meta' }, meta),
      failed && e.message ? h('span', { class: 'history-message' }, e.message) : null),
    h('span', { class: 'history-outcome ' + tone }, word),
    buttons.length ? h('span', { class: 'history-actions' }, ...buttons) : null);
}
