// The start-at-login switch on the Browser Web Drop card: on while the session would start the
// program when the user logs in.
import { $ } from './dom.js';

export const keys = ['autostart', 'autostartBusy'];

let el = null;

export function bind(intents) {
  el = { toggle: $('autostartSwitch') };
  el.toggle.addEventListener('change', () => intents.setAutostart(el.toggle.checked));
}

export function render(state) {
  const known = !!state.autostart;
  // Until the state is read, and while a change is out, the switch cannot be turned.
  el.toggle.disabled = !known || state.autostartBusy;
  el.toggle.checked = known && !!state.autostart.enabled;
  el.toggle.title = known ? String(state.autostart.path ?? '') : '';
}
