// The hotspot assistant and the Browser Web Drop card: starting and stopping the hotspot, its
// credentials, the assistant's steps, the enlarged join QR, copying addresses, and the files
// staged for browsers. Like the other Wi-Fi Drop actions, each change asks the server once and
// then fetches a fresh snapshot; a failed request ends the action quietly, and the next poll
// shows the true state.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { hotspot, hotspotStartNotice, hotspotStartOpensEditor } from './selectors.js';
import { copyToClipboard, toast } from './widgets.js';
import { refreshSync } from './actions_sync.js';
import { fetchQrImages, forgetJoinPayload, hotspotPatch } from './actions_qr.js';

const TYPING_SAVE_MS = 320;
let typingTimer = 0;

const platform = () => (state.sync ? state.sync.platform : '');

// "📶 Turn On Hotspot" / "⏹ Stop Hotspot". ssid, password: the credential fields as typed.
export async function toggleHotspot(ssid, password) {
  if (hotspot(state).isHosting) {
    try {
      await backend.stopHotspot();
    } catch {
      return;
    }
    toast('Hotspot stopped');
    await refreshSync();
    return;
  }
  update({ hotspotStep: 1 });
  let reply;
  try {
    reply = (await backend.startHotspot(ssid.trim(), password.trim())) || {};
  } catch {
    return;
  }
  if (hotspotStartOpensEditor(reply, platform())) update({ hotspotCredEditorOpen: true });
  toast(hotspotStartNotice(reply, platform()));
  await refreshSync();
}

export async function openHotspotSettings() {
  try {
    await backend.openHotspotSettings();
  } catch (err) {
    toast(err.message);
  }
}

// While typed credentials wait to be saved, polls leave the fields alone: a snapshot still
// holding the old ones must not undo the typing.
function typingSettled() {
  if (!typingTimer && state.hotspotCredsTyping) update({ hotspotCredsTyping: false });
}

// Saves the credential fields. loud: the user asked (Enter or "✓ Save QR"): the editor closes
// once there is a name, and a toast says what happened.
export async function saveHotspotCredentials(ssid, password, loud = true) {
  clearTimeout(typingTimer);
  typingTimer = 0;
  const name = ssid.trim();
  try {
    await backend.updateHotspotCredentials(name, password.trim());
  } catch {
    typingSettled();
    return;
  }
  forgetJoinPayload();
  if (loud && name) update({ hotspotCredEditorOpen: false });
  if (loud) toast(name ? 'Hotspot Join QR updated & saved!' : 'Enter a Hotspot Wi-Fi Name (SSID) to generate QR');
  await refreshSync();
  typingSettled();
}

// Typing in a credential field saves quietly a moment after the last keystroke.
export function typeHotspotCredentials(ssid, password) {
  clearTimeout(typingTimer);
  if (!state.hotspotCredsTyping) update({ hotspotCredsTyping: true });
  typingTimer = setTimeout(() => {
    typingTimer = 0;
    saveHotspotCredentials(ssid, password, false);
  }, TYPING_SAVE_MS);
}

// Choosing a step draws the last snapshot again for it.
export function setHotspotStep(step) {
  update({ hotspotStep: step });
  update(hotspotPatch(state.sync));
  fetchQrImages(state.sync);
}

export function toggleHotspotShowPass() {
  update({ hotspotShowPass: !state.hotspotShowPass });
}

export function toggleCredEditor() {
  update({ hotspotCredEditorOpen: !state.hotspotCredEditorOpen });
}

export function openHotspotQr() {
  if (hotspot(state).qrCodePayload) update({ hotspotQrDialogOpen: true });
}

export function closeHotspotQr() {
  update({ hotspotQrDialogOpen: false });
}

export function copyHotspotSsid() {
  copyToClipboard(String(hotspot(state).ssid ?? ''));
  toast('Hotspot SSID copied!');
}

export function copyHotspotPassword() {
  copyToClipboard(String(hotspot(state).password ?? ''));
  toast('Hotspot password copied!');
}

// message: the toast of the card that asked ("Copy" on the Web Drop card or in step 2).
export function copyWebDropUrl(message) {
  const url = state.sync && state.sync.webDropUrl;
  if (!url) return;
  copyToClipboard(String(url));
  toast(message);
}

export async function removeSharedFile(path) {
  try {
    await backend.removeSharedFile(path);
  } catch {
    return;
  }
  await refreshSync();
}

export async function clearSharedFiles() {
  try {
    await backend.clearSharedFiles();
  } catch {
    return;
  }
  await refreshSync();
}
