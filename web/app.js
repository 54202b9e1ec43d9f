// Entry point: binds every view, then loads the first data in the fixed start-up order.
import { backend } from './bridge.js';
import { state } from './state.js';
import { bindShell, loadAppInfo, showQuit, startPolling } from './shell.js';
import { bindFiles, drawRootChips, loadListing } from './files.js';
import { bindMoveDialog } from './move_dialog.js';
import { bindSendDialog } from './send_dialog.js';
import { bindNotes } from './notes.js';
import { loadQuickJump } from './quickjump.js';
import { refreshSync } from './sync.js';

async function start() {
  bindShell();
  bindFiles();
  bindMoveDialog();
  bindSendDialog();
  bindNotes();

  try {
    const path = await backend.getDefaultDownloadPath();
    state.defaultDownloadDir = path || '';
    state.currentDir = state.defaultDownloadDir;
    const roots = await backend.getRootDirectories();
    state.roots = Array.isArray(roots) ? roots : [];
    drawRootChips();
  } catch {
    return; // without the download folder and roots the page stays idle
  }

  await Promise.all([loadAppInfo(), loadListing(), loadQuickJump(), refreshSync()]);
  showQuit();
  startPolling();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start, { once: true });
} else {
  start();
}
