// The hotspot card of the Wi-Fi Drop tab: "📶 Turn On Hotspot" / "⏹ Stop Hotspot" with the
// status pill, "⚙ Settings", the guidance line, and while hosting the two-step assistant (join
// the Wi-Fi by QR, then open Web Drop by QR) with the credential editor.
import { $, show } from './dom.js';
import { HOTSPOT_DEFAULT_GUIDANCE, hasHotspotClient, hotspot, hotspotHead } from './selectors.js';

export const keys = ['sync', 'hotspotStep', 'hotspotShowPass', 'hotspotCredEditorOpen', 'hotspotLastQrDataUrl',
  'webDropQrDataUrl', 'hotspotCredsTyping'];

const HIDDEN_PASS = '••••••••••';

// The placeholder's hint, by this device's platform: where a hotspot's name and password come from.
const SETUP_HINTS = {
  MAC: 'Turn on Internet Sharing for Wi-Fi in System Settings, then enter its network name and ' +
    'password from the Wi-Fi Options below.',
  WINDOWS: 'Turn on Mobile Hotspot in Settings, then enter its network name and password below.',
};
const SETUP_HINT = 'Enter a hotspot Wi-Fi name (SSID) and password below; the join QR code is generated at once.';

let el = null;
let on = null;

export function bind(intents) {
  on = intents;
  const ids = ['hotspotBtn', 'hotspotPill', 'hotspotGuidance', 'hotspotPanel', 'hotspotStep1', 'hotspotStep2',
    'hotspotConnected', 'hotspotStep1Panel', 'hotspotPlaceholder', 'hotspotHint', 'hotspotJoin', 'hotspotQr',
    'hotspotSsid', 'hotspotPass', 'hotspotShowPass', 'hotspotCopyPass', 'hotspotEditToggle',
    'hotspotStep2Panel', 'hotspotWebQr', 'hotspotWebUrl', 'hotspotEditor', 'hotspotSsidInput',
    'hotspotPassInput', 'hotspotPassEye'];
  el = Object.fromEntries(ids.map((id) => [id, $(id)]));
  const fields = () => [el.hotspotSsidInput.value, el.hotspotPassInput.value];

  el.hotspotBtn.addEventListener('click', () => on.toggleHotspot(...fields()));
  $('hotspotSettings').addEventListener('click', () => on.openHotspotSettings());
  $('hotspotOsSettings').addEventListener('click', () => on.openHotspotSettings());
  el.hotspotStep1.addEventListener('click', () => on.setHotspotStep(1));
  el.hotspotStep2.addEventListener('click', () => on.setHotspotStep(2));
  $('hotspotQrBtn').addEventListener('click', () => on.openHotspotQr());
  $('hotspotEnlarge').addEventListener('click', () => on.openHotspotQr());
  $('hotspotCopySsid').addEventListener('click', () => on.copyHotspotSsid());
  el.hotspotShowPass.addEventListener('click', () => on.toggleHotspotShowPass());
  el.hotspotCopyPass.addEventListener('click', () => on.copyHotspotPassword());
  el.hotspotEditToggle.addEventListener('click', () => on.toggleCredEditor());
  $('hotspotWebCopy').addEventListener('click', () => on.copyWebDropUrl('Hotspot Web Drop URL copied!'));
  $('hotspotSave').addEventListener('click', () => on.saveHotspotCredentials(...fields()));
  for (const field of [el.hotspotSsidInput, el.hotspotPassInput]) {
    field.addEventListener('input', () => on.typeHotspotCredentials(...fields()));
    field.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      on.saveHotspotCredentials(...fields());
    });
  }
  // The eye flips only what the field shows; nothing is saved.
  el.hotspotPassEye.addEventListener('click', () => {
    const plain = el.hotspotPassInput.type === 'password';
    el.hotspotPassInput.type = plain ? 'text' : 'password';
    el.hotspotPassEye.title = plain ? 'Hide password' : 'Show password';
  });
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function setImage(img, src) {
  if (src && img.getAttribute('src') !== src) img.src = src;
  show(img, !!src);
}

// A field takes the server's value unless the user is typing in it, or typed there and the
// quiet save has not gone through yet.
function fill(field, value, typing) {
  if (typeof value !== 'string' || typing || document.activeElement === field) return;
  if (field.value !== value) field.value = value;
}

export function render(state, changed) {
  if (changed.size === 0) return; // index.html shows the card as it is before the first snapshot
  const snap = state.sync;
  const hs = hotspot(state);
  const head = hotspotHead(hs);
  setText(el.hotspotBtn, head.button);
  el.hotspotBtn.className = 'btn btn-' + head.buttonKind;
  show(el.hotspotPill, head.pill != null);
  if (head.pill != null) {
    setText(el.hotspotPill, head.pill);
    el.hotspotPill.className = 'status-pill ' + head.pillKind;
  }
  setText(el.hotspotGuidance, String(hs.errorMessage || hs.guidance || HOTSPOT_DEFAULT_GUIDANCE));
  el.hotspotGuidance.classList.toggle('error', !!hs.errorMessage);
  fill(el.hotspotSsidInput, hs.ssid, state.hotspotCredsTyping);
  fill(el.hotspotPassInput, hs.password, state.hotspotCredsTyping);

  show(el.hotspotPanel, !!hs.isHosting);
  const wasOpen = !el.hotspotEditor.classList.contains('hidden');
  show(el.hotspotEditor, !!hs.isHosting && state.hotspotCredEditorOpen);
  if (!hs.isHosting) return;
  if (!wasOpen && state.hotspotCredEditorOpen) el.hotspotSsidInput.focus();

  const step = state.hotspotStep;
  const client = hasHotspotClient(snap);
  el.hotspotStep1.classList.toggle('active', step === 1);
  el.hotspotStep2.classList.toggle('active', step === 2);
  el.hotspotStep1.setAttribute('aria-pressed', String(step === 1));
  el.hotspotStep2.setAttribute('aria-pressed', String(step === 2));
  setText(el.hotspotStep2, '🌐 2. Open Web Drop' + (client ? ' ✔' : ''));
  show(el.hotspotConnected, client);
  show(el.hotspotStep1Panel, step === 1);
  show(el.hotspotStep2Panel, step === 2);

  // Step 2: the same Web Drop code as the card's.
  setImage(el.hotspotWebQr, state.webDropQrDataUrl);
  setText(el.hotspotWebUrl, String(snap.webDropUrl ?? ''));

  // Step 1: the join code once there is a join text, else how to get one.
  const payload = !!hs.qrCodePayload;
  show(el.hotspotPlaceholder, !payload);
  show(el.hotspotJoin, payload);
  setText(el.hotspotHint, SETUP_HINTS[snap.platform] ?? SETUP_HINT);
  setImage(el.hotspotQr, state.hotspotLastQrDataUrl);
  setText(el.hotspotSsid, String(hs.ssid ?? ''));
  const pass = hs.password ? String(hs.password) : '';
  setText(el.hotspotPass, !pass ? 'Open (No Password)' : state.hotspotShowPass ? pass : HIDDEN_PASS);
  el.hotspotPass.classList.toggle('open', !pass);
  show(el.hotspotShowPass, !!pass);
  show(el.hotspotCopyPass, !!pass);
  el.hotspotShowPass.title = state.hotspotShowPass ? 'Hide password' : 'Show password';
  setText(el.hotspotEditToggle, state.hotspotCredEditorOpen ? '▲ Hide Credentials Editor' : '✎ Edit Wi-Fi Name / Password');
}
