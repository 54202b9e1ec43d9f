// "🔐 Incoming File Transfer": the oldest request waiting for this user's answer, with the
// sender's address, the PIN to compare against the sender's screen, what accepting allows, and
// how many more wait behind it. A request for several files at once shows them all: how many,
// their total size and the first names; one answer covers exactly those files. Shown while the snapshot holds a request, until the user answers
// it, puts it aside with Escape (the top bar then offers it again), or the request ends.
import { $, show } from './dom.js';
import { modalDialog } from './widgets.js';

export const keys = ['sync', 'incomingTrustId', 'incomingAnsweredId', 'incomingDismissedId'];

let el = null;
let modal = null;
let shownId = ''; // the request drawn, which the buttons answer

export function bind(intents) {
  el = {
    dialog: $('incomingDialog'), from: $('incomingFrom'), identity: $('incomingIdentity'),
    host: $('incomingHost'),
    file: $('incomingFile'), size: $('incomingSize'), pin: $('incomingPin'),
    icon: $('incomingIcon'), names: $('incomingNames'),
    trust: $('incomingTrust'), allows: $('incomingAllows'), more: $('incomingMore'),
    reopen: $('incomingReopen'),
  };
  el.trust.addEventListener('change', () => intents.setIncomingTrust(shownId, el.trust.checked));
  $('incomingAccept').addEventListener('click', () => intents.acceptIncoming(shownId));
  $('incomingDecline').addEventListener('click', () => intents.declineIncoming(shownId));
  el.reopen.addEventListener('click', () => intents.reviewIncoming());
  // The dialog takes the focus on itself rather than a button: keys meant for the page behind
  // it must not answer a request by accident.
  modal = modalDialog(el.dialog, { onEscape: () => intents.dismissIncoming(shownId) });
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// What accepting lets the sender do: an accept lets it send without asking for the approval
// window; trust, until the PIN changes (which revokes every trust) or, for a sender known only by
// its address, the program ends. A sender with a key is trusted by that key, across restarts.
// Accepting a batch lets exactly its files come, and nothing else.
function allowsText(name, trusted, keyed, batchCount) {
  if (trusted) {
    return keyed
      ? name + ' can send you files without asking until you forget it under May Send Without Asking or change the PIN.'
      : name + ' can send you files without asking until the PIN is changed or Lumodesk quits.';
  }
  if (batchCount > 0) return 'Accepting lets ' + name + ' send these ' + batchCount + ' files, and nothing more.';
  return name + ' can send you more files for 10 minutes without asking.';
}

// Who the sender is to this device, by the key it proved (or none): the line under its name.
export function identityLine(req, name) {
  const key = String(req.senderShortFingerprint ?? '');
  switch (req.senderIdentity) {
    case 'known':
      return { kind: 'known', text: '🔒 Known device • ' + key };
    case 'new':
      return { kind: 'new', text: '🔒 New device • key ' + key + ' — check that ' + name + ' shows the same key' };
    case 'changed':
      return {
        kind: 'changed',
        text: '⚠ ' + name + "'s identity changed • new key " + key +
          ' — accepting with trust ticked replaces the key remembered for ' + name,
      };
    case 'plain':
      return { kind: 'plain', text: 'Not encrypted — only the address says who this is' };
    default:
      return null;
  }
}

// The names a batch declared, the first few, then how many more it holds.
function drawNames(batch) {
  const names = batch ? (Array.isArray(batch.names) ? batch.names.map(String) : []) : [];
  const count = batch ? Math.max(Number(batch.count) || 0, names.length) : 0;
  const items = names.map((n) => ({ text: n, more: false }));
  if (count > names.length) items.push({ text: 'and ' + (count - names.length) + ' more', more: true });
  const key = JSON.stringify(items);
  if (el.names.dataset.key !== key) {
    el.names.dataset.key = key;
    el.names.replaceChildren(...items.map((item) => {
      const li = document.createElement('li');
      li.textContent = item.text;
      if (item.more) li.className = 'incoming-names-more';
      return li;
    }));
  }
  show(el.names, items.length > 0);
}

// "Pixel 8 (Android)"; but a name that says its platform already ("Android phone", as a phone's
// browser calls itself) stands alone.
function senderText(name, label) {
  if (!label || name.toLowerCase().includes(label.toLowerCase())) return name;
  return name + ' (' + label + ')';
}

export function render(state, changed) {
  if (changed.size === 0) return;
  const req = state.sync && state.sync.incomingRequest;
  const waiting = !!req && req.id !== state.incomingAnsweredId;
  const open = waiting && req.id !== state.incomingDismissedId;
  show(el.reopen, waiting && !open);
  if (!open) {
    shownId = '';
    modal.setOpen(false);
    return;
  }
  shownId = String(req.id ?? '');
  const trusted = state.incomingTrustId === shownId;
  el.trust.checked = trusted;
  const name = String(req.senderName ?? '');
  setText(el.from, senderText(name, String(req.platformLabel || req.senderPlatform || '')) + ' wants to send you:');
  const identity = identityLine(req, name || 'This device');
  show(el.identity, !!identity);
  el.identity.className = 'incoming-identity' + (identity ? ' ' + identity.kind : ' hidden');
  setText(el.identity, identity ? identity.text : '');
  const host = String(req.senderHost ?? '');
  show(el.host, host !== '');
  setText(el.host, host ? 'Sender address: ' + host : '');
  const batch = req.batch && Number(req.batch.count) >= 2 ? req.batch : null;
  const batchCount = batch ? Number(batch.count) : 0;
  const fileText = batch ? batchCount + ' files' : String(req.fileName ?? '');
  setText(el.icon, batch ? '🗂️' : '📄');
  setText(el.file, fileText);
  el.file.title = batch ? '' : fileText;
  setText(el.size, batch ? String(batch.formattedSize ?? '') + ' in all' : String(req.formattedSize ?? ''));
  drawNames(batch);
  setText(el.pin, req.verificationPin);
  setText(el.allows, allowsText(name || host || 'This device', trusted, !!req.senderFingerprint, batchCount));
  // Other senders wait their turn, each with its own request: answering this one answers only it.
  const more = Number(state.sync.incomingWaiting) || 0;
  show(el.more, more > 0);
  setText(el.more, more > 0 ? more + ' more waiting' : '');
  modal.setOpen(true);
}
