// "📦 Move to Folder": browse to a destination folder, optionally create a subfolder there, and
// move the chosen items into it.
import { backend } from './bridge.js';
import { $, h, baseName, openModal, closeModal, setPathLabel } from './dom.js';
import { state } from './state.js';
import { toast, showInput } from './shell.js';
import { accessIssueCard, loadListing } from './files.js';
import { clearSelection } from './selection.js';

let loadSeq = 0;

// Parent for "⬆ Up"; unlike the main view it keeps drive roots such as C:\ intact.
export function moveParent(path) {
  if (!path) return '/';
  if (/^[\/\\]+$/.test(path)) return path[0] === '\\' ? '\\' : '/';
  if (/^[A-Za-z]:$/.test(path)) return path + '\\';
  const p = path.replace(/[\/\\]+$/, '');
  if (/^[A-Za-z]:$/.test(p)) return p + '\\';
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  if (i < 0) return path;
  if (i === 0) return '/';
  const head = p.slice(0, i);
  return /^[A-Za-z]:$/.test(head) ? head + '\\' : head;
}

function displayName(path) {
  return baseName(path) || path;
}

function dialog() {
  return $('moveDialog');
}

export function openMoveDialog(paths) {
  if (!paths || paths.length === 0) return;
  state.moveModalPaths = [...paths];
  state.moveModalDir = state.currentDir || state.defaultDownloadDir ||
    (state.roots[0] && state.roots[0].path) || '/';
  $('moveFilter').value = '';
  $('moveSummary').textContent = paths.length === 1
    ? 'Choose destination folder for "' + baseName(paths[0]) + '"'
    : 'Choose destination folder for ' + paths.length + ' selected items';
  drawMoveChips();
  openModal(dialog());
  loadMoveFolder();
}

function closeMoveDialog() {
  loadSeq++; // late replies must not redraw a closed dialog
  closeModal(dialog());
}

function goTo(dir) {
  state.moveModalDir = dir;
  $('moveFilter').value = '';
  drawMoveChips();
  loadMoveFolder();
}

function drawMoveChips() {
  $('moveRoots').replaceChildren(...state.roots.map((root) =>
    h('button', {
      class: root.path === state.moveModalDir ? 'chip active' : 'chip',
      title: root.path,
      onclick: () => goTo(root.path),
    }, root.name)));
}

async function loadMoveFolder() {
  const seq = ++loadSeq;
  const dir = state.moveModalDir;
  setPathLabel($('movePath'), dir);
  $('moveConfirm').textContent = '📦 Move to "' + displayName(dir) + '"';
  $('moveConfirm').title = dir;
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
  state.moveModalFolders = folders;
  state.moveModalAccessIssue = issue;
  drawMoveFolders();
}

function drawMoveFolders() {
  const list = $('moveList');
  const filter = $('moveFilter').value.trim().toLowerCase();
  const issue = state.moveModalAccessIssue;
  const rows = [];
  if (issue) {
    rows.push(accessIssueCard(issue,
      () => backend.openFolderPrivacySettings().catch(() => {}),
      '↻ Refresh', loadMoveFolder));
  }
  const shown = state.moveModalFolders.filter(
    (f) => !filter || String(f.name).toLowerCase().includes(filter));
  for (const f of shown) {
    rows.push(h('button', { class: 'folder-row', title: f.path, onclick: () => goTo(f.path) },
      h('span', { class: 'folder-icon' }, '📁'),
      h('span', { class: 'folder-info' },
        h('span', { class: 'name' }, f.name),
        h('span', { class: 'meta' }, f.timestamp ? 'Folder • ' + f.timestamp : 'Folder')),
      h('span', { class: 'chevron' }, '›')));
  }
  if (shown.length === 0 && !issue) {
    rows.push(h('div', { class: 'empty small' }, filter
      ? 'No subfolders match your filter.'
      : 'No subfolders here — click "Move" below to place files in this folder, or "+ New Folder" above.'));
  }
  list.replaceChildren(...rows);
}

async function newSubfolder() {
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
  const trimmed = dir.replace(/[\/\\]+$/, '');
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  goTo(trimmed + sep + name);
  toast('Created "' + name + '"');
}

async function confirmMove() {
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

export function bindMoveDialog() {
  $('moveFilter').addEventListener('input', drawMoveFolders);
  $('moveUp').addEventListener('click', () => {
    const parent = moveParent(state.moveModalDir);
    if (parent !== state.moveModalDir) goTo(parent);
  });
  $('moveNewFolder').addEventListener('click', newSubfolder);
  $('moveConfirm').addEventListener('click', confirmMove);
  $('moveCancel').addEventListener('click', closeMoveDialog);
  $('moveClose').addEventListener('click', closeMoveDialog);
  // Only a click that also began on the backdrop closes: selecting text in the filter field and
  // releasing the button outside the dialog must not.
  let pressedOnBackdrop = false;
  dialog().addEventListener('mousedown', (e) => {
    pressedOnBackdrop = e.target === dialog();
  });
  dialog().addEventListener('click', (e) => {
    if (e.target === dialog() && pressedOnBackdrop) closeMoveDialog();
    pressedOnBackdrop = false;
  });
}
