// Acting on items of the Files tab: selection (select mode, Ctrl/Cmd and Shift clicks), the
// batch bar, the floating context menu, and the rename, new-folder and delete flows.
import { backend } from './bridge.js';
import { $, h, show } from './dom.js';
import { state } from './state.js';
import {
  toast, copyToClipboard, showConfirm, showInput, closeAllMenus, bindMenuButton, showMenu,
} from './shell.js';
import { drawListing, loadListing, openItem } from './files.js';
import { openMoveDialog } from './move_dialog.js';
import { openSendDialog } from './send_dialog.js';
import { refreshSync } from './sync.js';

export function toggleSelection(idx, shift) {
  const visible = state.filteredVisibleFiles;
  const item = visible[idx];
  if (!item) return;
  const anchor = state.lastClickedFileIndex;
  if (shift && anchor >= 0 && anchor < visible.length) {
    const [from, to] = anchor <= idx ? [anchor, idx] : [idx, anchor];
    for (let i = from; i <= to; i++) state.selectedPaths.add(visible[i].path);
  } else {
    if (state.selectedPaths.has(item.path)) state.selectedPaths.delete(item.path);
    else state.selectedPaths.add(item.path);
    state.lastClickedFileIndex = idx;
  }
  if (state.selectedPaths.size > 0) state.selectMode = true;
  drawListing();
}

export function enterSelectMode() {
  state.selectMode = true;
  drawListing();
}

// Leaves select mode with an empty selection; used by "✕", batch delete and a finished move.
export function clearSelection() {
  state.selectMode = false;
  state.selectedPaths.clear();
  state.lastClickedFileIndex = -1;
  // The bar goes at once, not when the reloaded listing is drawn.
  updateBatchBar();
}

export function updateBatchBar() {
  const count = state.selectedPaths.size;
  show($('batchBar'), state.selectMode || count > 0);
  $('selectBtn').classList.toggle('active', state.selectMode);
  $('batchCount').textContent = count + ' selected';
  const visible = state.filteredVisibleFiles.length;
  $('batchAll').textContent = visible > 0 && count === visible ? 'Deselect' : 'All';
}

function selectedList() {
  return [...state.selectedPaths];
}

async function stageSelection() {
  try {
    for (const path of selectedList()) await backend.shareViaWebDrop(path);
  } catch {
    return; // a failed staging ends the sequence quietly
  }
  toast('Staged selected files in Browser Web Drop!');
  refreshSync();
}

async function deleteSelected() {
  const paths = selectedList();
  if (paths.length === 0) return;
  const ok = await showConfirm('Delete Selected',
    'Permanently delete ' + paths.length + ' selected item(s)?', 'Delete', true);
  if (!ok) return;
  let deleted = 0;
  for (const path of paths) {
    try {
      await backend.deleteFile(path);
      deleted++;
    } catch {
      // refused or failed items only lower the count
    }
  }
  toast('Deleted ' + deleted + ' item(s)');
  clearSelection();
  loadListing();
}

function menuEntry(label, onPick, danger = false) {
  return h('button', {
    class: danger ? 'menu-item danger' : 'menu-item',
    role: 'menuitem',
    onclick: (e) => {
      e.stopPropagation();
      closeAllMenus();
      onPick();
    },
  }, h('span', { class: 'mi-main' }, h('span', { class: 'mi-label' }, label)));
}

function buildBatchMenu() {
  $('batchMenu').replaceChildren(
    menuEntry('📡 Send via Wi-Fi Drop', () => {
      if (state.selectedPaths.size) openSendDialog(selectedList());
    }),
    menuEntry('🌐 Stage in Browser Web Drop', stageSelection),
    menuEntry('📂 Move to Folder...', () => {
      if (state.selectedPaths.size) openMoveDialog(selectedList());
    }),
    h('div', { class: 'menu-divider' }),
    menuEntry('🗑 Delete Selected', deleteSelected, true),
  );
}

// The context menu is drawn for one item, then placed so that it stays inside the viewport.
function showContextMenu(item, x, y, opener = null, fromKeyboard = false) {
  closeAllMenus();
  const menu = $('contextMenu');
  const selected = state.selectedPaths.has(item.path);
  const file = !item.isDirectory;
  // Entries that do not apply are null; replaceChildren would show them as the text "null".
  const entries = [
    menuEntry(selected ? '☐ Deselect' : '☑ Select', () => {
      if (selected) {
        state.selectedPaths.delete(item.path);
      } else {
        state.selectMode = true;
        state.selectedPaths.add(item.path);
        state.lastClickedFileIndex = state.filteredVisibleFiles.findIndex((f) => f.path === item.path);
      }
      drawListing();
    }),
    menuEntry(file ? '📄 Open File' : '📂 Open Folder', () => openItem(item)),
    file ? menuEntry('📡 Send via Wi-Fi Drop', () => openSendDialog([item.path])) : null,
    file ? menuEntry('🌐 Stage for Browser Web Drop', async () => {
      try {
        await backend.shareViaWebDrop(item.path);
      } catch {
        return;
      }
      toast('Staged in Browser Web Drop!');
      refreshSync();
    }) : null,
    h('div', { class: 'menu-divider' }),
    menuEntry('🔍 Reveal in Finder / Explorer', () => backend.revealFile(item.path).catch(() => {})),
    menuEntry('📋 Copy Full Path', () => {
      copyToClipboard(item.path);
      toast('Copied path to clipboard');
    }),
    menuEntry('✎ Rename', () => renameFlow(item)),
    menuEntry('📦 Move to Folder...', () => openMoveDialog([item.path])),
    item.isProtected ? null : h('div', { class: 'menu-divider' }),
    item.isProtected ? null : menuEntry('🗑 Delete', () => deleteFlow(item), true),
  ];
  menu.replaceChildren(...entries.filter(Boolean));
  menu.style.left = '0px';
  menu.style.top = '0px';
  menu.classList.remove('hidden');
  const w = menu.offsetWidth;
  const hgt = menu.offsetHeight;
  const left = Math.min(x, Math.max(8, window.innerWidth - w - 12));
  const top = Math.min(y, Math.max(8, window.innerHeight - hgt - 12));
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
  showMenu(menu, opener, fromKeyboard);
}

export function openContextMenuAt(item, x, y) {
  showContextMenu(item, x, y);
}

// fromKeyboard: the "⋮" button was pressed with Enter or Space, so the menu takes the focus.
export function openContextMenuFor(item, button, gridMode, fromKeyboard = false) {
  const r = button.getBoundingClientRect();
  showContextMenu(item, gridMode ? r.left : r.left - 160, r.bottom + 4, button, fromKeyboard);
}

async function renameFlow(item) {
  const answer = await showInput('Rename', 'Enter a new name for "' + item.name + '":', item.name, 'Rename');
  if (answer == null) return;
  const name = answer.trim();
  if (!name || name === item.name) return;
  try {
    await backend.renameFile(item.path, name);
    toast('Renamed successfully');
    loadListing();
  } catch (err) {
    toast('Rename failed: ' + err.message);
  }
}

export async function newFolderFlow() {
  const answer = await showInput('New Folder', 'Enter name for the new folder:', 'New Folder', 'Create');
  if (answer == null || !answer.trim()) return;
  const parent = state.fileMode === 'folders' ? state.currentDir : state.defaultDownloadDir;
  try {
    await backend.createFolder(parent, answer.trim());
    toast('Folder created');
    loadListing();
  } catch (err) {
    toast('Failed: ' + err.message);
  }
}

async function deleteFlow(item) {
  const ok = await showConfirm('Delete Item', 'Permanently delete "' + item.name + '"?', 'Delete', true);
  if (!ok) return;
  try {
    await backend.deleteFile(item.path);
    toast('Deleted ' + item.name);
    loadListing();
  } catch (err) {
    toast('Delete failed: ' + err.message);
  }
}

export function bindSelection() {
  $('selectBtn').addEventListener('click', () => {
    state.selectMode = !state.selectMode;
    if (!state.selectMode) {
      state.selectedPaths.clear();
      state.lastClickedFileIndex = -1;
    }
    drawListing();
  });
  $('newFolderBtn').addEventListener('click', newFolderFlow);
  $('batchAll').addEventListener('click', () => {
    if (state.selectedPaths.size === state.filteredVisibleFiles.length) {
      state.selectedPaths.clear();
    } else {
      for (const item of state.filteredVisibleFiles) state.selectedPaths.add(item.path);
    }
    drawListing();
  });
  $('batchSend').addEventListener('click', () => {
    if (state.selectedPaths.size) openSendDialog(selectedList());
  });
  $('batchClose').addEventListener('click', () => {
    clearSelection();
    drawListing();
  });
  bindMenuButton($('batchActions'), $('batchMenu'), buildBatchMenu);
  $('contextMenu').addEventListener('click', (e) => e.stopPropagation());
  $('contextMenu').addEventListener('contextmenu', (e) => e.preventDefault());
}
