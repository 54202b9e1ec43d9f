// What each applied snapshot means for the hotspot assistant and the Browser Web Drop card:
// the assistant starts over whenever the hotspot is not hosting, and the two QR images are
// fetched in the background only when the text they encode changes. A failed fetch is not
// retried until that text changes again.
import { backend } from './bridge.js';
import { state, update } from './store.js';

// The texts whose images were last asked for.
let lastWebDropUrl = '';
let lastJoinPayload = '';

// After new credentials are saved the image is fetched again, even for the same text.
export function forgetJoinPayload() {
  lastJoinPayload = '';
}

// Members of state that a snapshot changes here, to be applied together with it.
export function hotspotPatch(snap) {
  const hs = (snap && snap.hotspot) || {};
  const patch = {};
  const set = (key, value) => {
    if (state[key] !== value) patch[key] = value;
  };
  if (snap && !snap.webDropUrl) set('webDropQrDataUrl', '');
  if (!hs.isHosting) {
    lastJoinPayload = '';
    set('hotspotLastQrDataUrl', '');
    set('hotspotStep', 1);
    set('hotspotCredEditorOpen', false);
    set('hotspotQrDialogOpen', false);
  } else if (!hs.qrCodePayload && (patch.hotspotStep ?? state.hotspotStep) === 1) {
    // Without a join text there is nothing to scan: the editor is where one comes from.
    set('hotspotCredEditorOpen', true);
  }
  return patch;
}

// Starts the fetches that the snapshot calls for, after it has been applied.
export function fetchQrImages(snap) {
  if (!snap) return;
  const url = snap.webDropUrl ? String(snap.webDropUrl) : '';
  // Without an address the image goes (hotspotPatch) and is fetched again once one comes back.
  if (!url) lastWebDropUrl = '';
  if (url && url !== lastWebDropUrl) {
    lastWebDropUrl = url;
    backend.getWebDropQR().then((dataUrl) => {
      // An answer for an address that has changed meanwhile is stale.
      if (dataUrl && url === lastWebDropUrl) update({ webDropQrDataUrl: dataUrl });
    }, () => {});
  }
  const hs = snap.hotspot || {};
  const payload = hs.qrCodePayload ? String(hs.qrCodePayload) : '';
  if (hs.isHosting && payload && state.hotspotStep === 1 && payload !== lastJoinPayload) {
    lastJoinPayload = payload;
    backend.getHotspotJoinQR().then((dataUrl) => {
      if (dataUrl && payload === lastJoinPayload) update({ hotspotLastQrDataUrl: dataUrl });
    }, () => {});
  }
}
