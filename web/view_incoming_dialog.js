// "🔐 Incoming File Transfer": the oldest request waiting for this user's answer, with the PIN
// to compare against the sender's screen and how many more wait behind it. Shown while the
// snapshot holds a request, until the user answers it or the request ends (expired, withdrawn).
import { $, show } from './dom.js';

export const keys = ['sync', 'incomingTrust', 'incomingAnsweredId'];

let el = null;
let shownId = ''; // the request drawn, which the buttons answer
let returnTo = null; // where the focus was when the dialog appeared

export function bind(intents) {
  el = {
    dialog: $('incomingDialog'), from: $('incomingFrom'), file: $('incomingFile'),
    size: $('incomingSize'), pin: $('incomingPin'), trust: $('incomingTrust'),
    more: $('incomingMore'),
    box: $('incomingDialog').querySelector('.dialog'),
  };
  el.trust.addEventListener('change', () => intents.setIncomingTrust(el.trust.checked));
  $('incomingAccept').addEventListener('click', () => intents.acceptIncoming(shownId));
  $('incomingDecline').addEventListener('click', () => intents.declineIncoming(shownId));
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

export function render(state, changed) {
  if (changed.size === 0) return;
  const req = state.sync && state.sync.incomingRequest;
  const open = !!req && req.id !== state.incomingAnsweredId;
  const wasOpen = !el.dialog.classList.contains('hidden');
  show(el.dialog, open);
  el.trust.checked = state.incomingTrust;
  if (!open) {
    shownId = '';
    if (wasOpen) giveFocusBack();
    return;
  }
  // The dialog takes the focus, but on itself rather than a button: keys meant for the page
  // behind it must not answer a request by accident. A confirm or input dialog open above it
  // keeps the focus.
  if (!wasOpen) {
    returnTo = document.activeElement;
    if (!(returnTo && returnTo.closest('.modal.shared'))) el.box.focus();
  }
  shownId = String(req.id ?? '');
  setText(el.from, req.senderName + ' (' + (req.platformLabel || req.senderPlatform) +
    ') wants to send you:');
  setText(el.file, req.fileName);
  el.file.title = req.fileName;
  setText(el.size, req.formattedSize);
  setText(el.pin, req.verificationPin);
  // Other senders wait their turn, each with its own request: answering this one answers only it.
  const more = Number(state.sync.incomingWaiting) || 0;
  show(el.more, more > 0);
  setText(el.more, more > 0 ? more + ' more waiting' : '');
}

function giveFocusBack() {
  const active = document.activeElement;
  const lost = !active || active === document.body || el.dialog.contains(active);
  if (lost && returnTo && returnTo.isConnected) returnTo.focus();
  returnTo = null;
}
