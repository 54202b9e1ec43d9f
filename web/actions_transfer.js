// Answers to the incoming-transfer dialog and dismissing the transfer banner. Like the other
// Wi-Fi Drop actions, each asks the server once and then fetches a fresh snapshot; a failed
// request ends the action quietly, and the next poll shows the true state.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { refreshSync } from './actions_sync.js';
import { toast } from './widgets.js';

// id: the request the trust box belongs to.
export function setIncomingTrust(id, on) {
  update({ incomingTrustId: on ? id : null });
}

// Escape puts the request aside without answering it: an accept must never come from a stray
// key, and a decline by accident would turn a wanted file away. It stays answerable from the
// top bar until it ends.
export function dismissIncoming(id) {
  update({ incomingDismissedId: id });
}

export function reviewIncoming() {
  update({ incomingDismissedId: null });
}

// The dialog hides at once, also from a poll that was already under way with the request
// still in it. Should the answer fail, the request shows again while the server still holds it;
// when the server refused the answer (the request expired or was withdrawn meanwhile), the user
// reads why, and the next waiting request, if any, comes up.
async function answer(id, post) {
  update({ incomingAnsweredId: id });
  try {
    await post();
  } catch (err) {
    if (state.incomingAnsweredId === id) update({ incomingAnsweredId: null });
    if (err && err.status) {
      toast(err.message);
      await refreshSync();
    }
    return;
  }
  await refreshSync();
}

// id: the request the dialog shows ("" when none).
export function acceptIncoming(id) {
  return answer(id, () => backend.acceptIncoming(id, state.incomingTrustId === id));
}

export function declineIncoming(id) {
  return answer(id, () => backend.declineIncoming(id));
}

// Forget a device trusted by key, or stop an address's trust or an approval.
export async function stopSender(id) {
  try {
    await backend.stopSender(id);
  } catch {
    return;
  }
  await refreshSync();
}

// The send banner's "Retry": what the latest send did not deliver goes again. A refusal (the
// device left the list meanwhile) is told; the next snapshot shows the new send.
export async function retrySend() {
  try {
    await backend.retrySend();
  } catch (err) {
    if (err && err.status) toast(err.message);
    return;
  }
  await refreshSync();
}

// direction: the banner's ("send" or "receive"); absent: every banner.
export async function dismissTransfer(direction) {
  try {
    await backend.clearTransferProgress(direction);
  } catch {
    return;
  }
  await refreshSync();
}

// Cancels the transfer a banner shows; when it has ended meanwhile, the user reads why and the
// fresh snapshot shows how it ended.
export async function cancelTransfer(direction, transferId) {
  if (!transferId) return;
  try {
    await backend.cancelTransfer(direction, transferId);
  } catch (err) {
    if (err && err.status) toast(err.message);
  }
  await refreshSync();
}

// Open and Show in folder for a file that arrived, through the files routes.
export function openReceived(path) {
  if (path) backend.openFile(path).catch(() => {});
}

export function revealReceived(path) {
  if (path) backend.revealFile(path).catch(() => {});
}
