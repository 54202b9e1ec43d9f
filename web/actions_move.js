// The move dialog: browse to a destination folder, optionally create a subfolder there, and
// move the chosen items into it.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { childPath, displayName, moveParent } from './paths.js';
import { toast, showInput } from './widgets.js';
import { loadListing } from './actions_files.js';
import { clearSelection } from './actions_select.js';

let loadSeq = 0;

export function openMoveDialog(paths) {
  if (!paths || paths.length === 0) return;
  update({
    moveModalOpen: true,
    moveModalPaths: [...paths],
    moveModalDir: state.currentDir || state.defaultDownloadDir ||
      (state.roots[0] && state.roots[0].path) || '/',
    moveModalFilter: '',
  });
  loadMoveFolder();
}

export function closeMoveDialog() {
  loadSeq++; // late replies must not redraw a closed dialog
  update({ moveModalOpen: false });
}

export function moveGoTo(dir) {
  update({ moveModalDir: dir, moveModalFilter: '' });
  loadMoveFolder();
}

export function moveUp() {
  const parent = moveParent(state.moveModalDir);
  if (parent !== state.moveModalDir) moveGoTo(parent);
}

export function setMoveFilter(text) {
  update({ moveModalFilter: text });
}

// Lists the dialog's folder: its subfolders except those being moved.
export async function loadMoveFolder() {
  const seq = ++loadSeq;
  const dir = state.moveModalDir;
  let folders = [];
  let issue = null;
  try {
    const res = await backend.getDirectoryContentsWithStatus(dir, state.includeHidden);
    const moving = new Set(state.moveModalPaths);
    folders = ((res && res.items) || []).filter((it) => it.isDirectory && !moving.has(it.path));
    issue = (res && res.accessIssue) || null;
  } catch {
    // an unreadable folder shows as empty
  }
  if (seq !== loadSeq) return;
  update({ moveModalFolders: folders, moveModalAccessIssue: issue });
}

export async function newSubfolder() {
  const dir = state.moveModalDir;
  const answer = await showInput('New Subfolder',
    'Create a new folder inside "' + displayName(dir) + '":', 'New Folder', 'Create');
  if (answer == null || !answer.trim()) return;
  const name = answer.trim();
  try {
    await backend.createFolder(dir, name);
  } catch (err) {
    toast('Failed: ' + err.message);
    return;
  }
  moveGoTo(childPath(dir, name));
  toast('Created "' + name + '"');
}

export async function confirmMove() {
  const dir = state.moveModalDir;
  const paths = state.moveModalPaths;
  if (!dir || paths.length === 0) return;
  let moved;
  try {
    moved = await backend.moveFiles(paths, dir);
  } catch (err) {
    toast('Move failed: ' + err.message);
    return;
  }
  closeMoveDialog();
  toast(moved > 0
    ? 'Moved ' + moved + ' item(s) to "' + displayName(dir) + '"'
    : 'Selected item(s) are already in that folder');
  clearSelection();
  loadListing();
}

