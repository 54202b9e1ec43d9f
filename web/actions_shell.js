// Actions of the frame: tabs, application information, the website, and Quit.
import { apiPost, backend } from './bridge.js';
import { state, update } from './store.js';
import { closeAllMenus, showConfirm } from './widgets.js';
import { loadListing } from './actions_files.js';
import { loadNotes } from './actions_notes.js';
import { refreshSync, stopPolling } from './actions_sync.js';

export function switchTab(name) {
  closeAllMenus();
  update({ tab: name });
  if (name === 'files') loadListing();
  else if (name === 'notes') loadNotes();
  else if (name === 'sync') refreshSync();
}

export async function loadAppInfo() {
  try {
    const info = await backend.getAppInfo();
    if (!info) return;
    const patch = { appInfo: info };
    if (info.websiteUrl) patch.websiteUrl = info.websiteUrl;
    update(patch);
  } catch {
    // keep the built-in texts
  }
}

export function openWebsite() {
  backend.openURL(state.websiteUrl).catch(() => {});
}

export function showQuit() {
  update({ quitReady: true });
}

export async function quit() {
  const ok = await showConfirm('Quit Lumodesk', 'Stop Lumodesk and close Wi-Fi Drop?', 'Quit', true);
  if (!ok) return;
  // No poll may start against a server that is shutting down.
  stopPolling();
  try {
    await apiPost('/api/shutdown', {});
  } catch {
    // the server may already be gone
  }
  // Replies still under way find their views gone; their failures mean nothing any more.
  window.addEventListener('unhandledrejection', (e) => e.preventDefault());
  update({ stopped: true });
}
