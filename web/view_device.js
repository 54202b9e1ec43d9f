// The "THIS DEVICE" card of the Wi-Fi Drop tab: the name with "✎ Rename", the Radar switch,
// the address and PIN pills with "↻", and the field for adding a peer by address or QR text.
// Until the first snapshot it keeps what index.html shows (the product name, "...", "------").
import { $, show } from './dom.js';

export const keys = ['sync'];

let el = null;
let on = null;

export function bind(intents) {
  on = intents;
  el = {
    name: $('deviceName'), radar: $('radarSwitch'), ip: $('deviceIp'), pin: $('devicePin'),
    address: $('peerAddress'), keyPill: $('deviceKeyPill'), key: $('deviceKey'),
  };
  $('renameBtn').addEventListener('click', () => on.renameDevice());
  // The switch shows its new position at once; the next snapshot confirms or corrects it.
  el.radar.addEventListener('change', () => on.setDiscovery(el.radar.checked));
  $('pinRegenerate').addEventListener('click', () => on.regeneratePin());
  $('connectBtn').addEventListener('click', connect);
}

function connect() {
  const text = el.address.value.trim();
  if (!text) return;
  el.address.value = '';
  on.connectPeer(text);
}

export function render(state, changed) {
  if (!changed.has('sync') || !state.sync) return;
  const s = state.sync;
  el.name.textContent = s.deviceName;
  el.name.title = s.deviceName;
  el.ip.textContent = s.localIp + ':' + s.port;
  el.pin.textContent = s.devicePin;
  el.radar.checked = Boolean(s.isDiscovering);
  // The short key a receiver's dialog shows for this device, to compare once.
  const key = String(s.shortFingerprint ?? '');
  show(el.keyPill, key !== '');
  el.key.textContent = key;
}
