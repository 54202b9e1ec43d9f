// Start at login: reading the autostart entry's state and the switch that writes or removes it.
// The switch shows the file as it is: after every change, and after a refused one, the state is
// the server's answer, never the click.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { toast } from './widgets.js';

export async function loadAutostart() {
  try {
    update({ autostart: await backend.getAutostart() });
  } catch {
    // The switch stays unavailable; nothing else depends on it.
  }
}

export async function setAutostart(on) {
  if (state.autostartBusy) return;
  update({ autostartBusy: true });
  try {
    update({ autostart: await backend.setAutostart(on), autostartBusy: false });
    toast(on ? 'Lumodesk will start when you log in' : 'Lumodesk will no longer start at login');
  } catch (e) {
    update({ autostartBusy: false });
    toast('Start at login: ' + e.message);
    await loadAutostart();
  }
}
