// "📶 Scan to Join Wi-Fi Hotspot": the join QR code enlarged, with the network's name and
// password written out for those who type them in.
import { $, show } from './dom.js';
import { hotspot } from './selectors.js';
import { closeOnBackdrop, modalDialog } from './widgets.js';

export const keys = ['hotspotQrDialogOpen', 'hotspotLastQrDataUrl', 'sync'];

let el = null;
let modal = null;

export function bind(intents) {
  el = {
    dialog: $('hotspotQrDialog'), img: $('hotspotQrLarge'), ssid: $('hotspotQrSsid'),
    passRow: $('hotspotQrPassRow'), pass: $('hotspotQrPass'),
  };
  $('hotspotQrClose').addEventListener('click', () => intents.closeHotspotQr());
  $('hotspotQrDone').addEventListener('click', () => intents.closeHotspotQr());
  closeOnBackdrop(el.dialog, () => intents.closeHotspotQr());
  modal = modalDialog(el.dialog, { onEscape: () => intents.closeHotspotQr() });
}

export function render(state, changed) {
  if (changed.size === 0) return;
  const open = state.hotspotQrDialogOpen;
  if (!open) {
    modal.setOpen(false);
    return;
  }
  const hs = hotspot(state);
  const src = state.hotspotLastQrDataUrl;
  if (src && el.img.getAttribute('src') !== src) el.img.src = src;
  show(el.img, !!src);
  el.ssid.textContent = String(hs.ssid ?? '');
  el.pass.textContent = String(hs.password ?? '');
  show(el.passRow, !!hs.password);
  modal.setOpen(true);
}
