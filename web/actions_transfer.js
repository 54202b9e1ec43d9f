// Answers to the incoming-transfer dialog and dismissing the transfer banner. Like the other
// Wi-Fi Drop actions, each asks the server once and then fetches a fresh snapshot; a failed
// request ends the action quietly, and the next poll shows the true state.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { refreshSync } from './actions_sync.js';

export function setIncomingTrust(on) {
  update({ incomingTrust: on });
}

// The dialog hides at once, also from a poll that was already under way with the request
// still in it; should the answer fail, the request shows again while the server holds it.
async function answer(id, post) {
  update({ incomingAnsweredId: id });
  try {
    await post();
  } catch {
    if (state.incomingAnsweredId === id) update({ incomingAnsweredId: null });
    return;
  }
  await refreshSync();
}

// id: the request the dialog shows ("" when none).
export function acceptIncoming(id) {
  return answer(id, () => backend.acceptIncoming(id, state.incomingTrust));
}

export function declineIncoming(id) {
  return answer(id, () => backend.declineIncoming(id));
}

export async function dismissTransfer() {
  try {
    await backend.clearTransferProgress();
  } catch {
    return;
  }
  await refreshSync();
}
