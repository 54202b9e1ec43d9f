// Actions on items of the Files tab: selection (select mode, Ctrl/Cmd and Shift clicks), the
// batch actions, and the single-item flows of the context menu.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { visibleFiles } from './selectors.js';
import { toast, copyToClipboard, showConfirm, showInput } from './widgets.js';
import { loadListing } from './actions_files.js';
import { refreshSync } from './actions_sync.js';

// Toggles the item at idx of the visible list; with shift and an anchor, adds the whole range
// from the anchor instead, removing nothing and leaving the anchor where it was.
export function toggleSelection(idx, shift) {
  const visible = visibleFiles(state);
  const item = visible[idx];
  if (!item) return;
  const selected = new Set(state.selectedPaths);
  const anchor = state.lastClickedFileIndex;
  const patch = { selectedPaths: selected };
  if (shift && anchor >= 0 && anchor < visible.length) {
    const [from, to] = anchor <= idx ? [anchor, idx] : [idx, anchor];
    for (let i = from; i <= to; i++) selected.add(visible[i].path);
  } else {
    if (selected.has(item.path)) selected.delete(item.path);
    else selected.add(item.path);
    patch.lastClickedFileIndex = idx;
  }
  if (selected.size > 0) patch.selectMode = true;
  update(patch);
}

// The context menu's "☑ Select" / "☐ Deselect" for one item.
export function toggleItemSelection(item) {
  const selected = new Set(state.selectedPaths);
  if (selected.has(item.path)) {
    selected.delete(item.path);
    update({ selectedPaths: selected });
  } else {
    selected.add(item.path);
    update({
      selectMode: true,
      selectedPaths: selected,
      lastClickedFileIndex: visibleFiles(state).findIndex((f) => f.path === item.path),
    });
  }
}

export function enterSelectMode() {
  update({ selectMode: true });
}

// "☑ Select": turning select mode off clears the selection.
export function toggleSelectMode() {
  if (state.selectMode) clearSelection();
  else update({ selectMode: true });
}

// Leaves select mode with an empty selection; used by "✕", batch delete and a finished move.
export function clearSelection() {
  update({ selectMode: false, selectedPaths: new Set(), lastClickedFileIndex: -1 });
}

// "All" / "Deselect": compares the whole selection, hidden items included, with the visible
// count.
export function selectAllVisible() {
  const visible = visibleFiles(state);
  if (state.selectedPaths.size === visible.length) {
    update({ selectedPaths: new Set() });
  } else {
    const selected = new Set(state.selectedPaths);
    for (const item of visible) selected.add(item.path);
    update({ selectedPaths: selected });
  }
}

export function selectedList() {
  return [...state.selectedPaths];
}

export async function stageSelection() {
  try {
    for (const path of selectedList()) await backend.shareViaWebDrop(path);
  } catch {
    return; // a failed staging ends the sequence quietly
  }
  toast('Staged selected files in Browser Web Drop!');
  refreshSync();
}

export async function stageItem(path) {
  try {
    await backend.shareViaWebDrop(path);
  } catch {
    return;
  }
  toast('Staged in Browser Web Drop!');
  refreshSync();
}

export async function deleteSelected() {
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

export function revealItem(path) {
  backend.revealFile(path).catch(() => {});
}

export function copyPath(path) {
  copyToClipboard(path);
  toast('Copied path to clipboard');
}

export async function renameItem(item) {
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

export async function newFolder() {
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

export async function deleteItem(item) {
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
