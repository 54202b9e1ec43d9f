// "📦 Move to Folder": root chips, "⬆ Up", the folder path, a filter, the subfolders of the
// dialog's folder, and the confirm button naming it.
import { $, h, setPathLabel } from './dom.js';
import { displayName } from './paths.js';
import { recordTime } from './dates.js';
import { moveSummary } from './selectors.js';
import { accessIssueCard, closeOnBackdrop, modalDialog } from './widgets.js';

export const keys = ['moveModalOpen', 'moveModalPaths', 'moveModalDir', 'moveModalFolders',
  'moveModalAccessIssue', 'moveModalFilter', 'roots'];

let el = null;
let on = null;
let modal = null;

export function bind(intents) {
  on = intents;
  el = {
    dialog: $('moveDialog'), summary: $('moveSummary'), roots: $('moveRoots'), path: $('movePath'),
    filter: $('moveFilter'), list: $('moveList'), confirm: $('moveConfirm'),
  };
  el.filter.addEventListener('input', (e) => on.setMoveFilter(e.target.value));
  $('moveUp').addEventListener('click', () => on.moveUp());
  $('moveNewFolder').addEventListener('click', () => on.newSubfolder());
  el.confirm.addEventListener('click', () => on.confirmMove());
  $('moveCancel').addEventListener('click', () => on.closeMove());
  $('moveClose').addEventListener('click', () => on.closeMove());
  closeOnBackdrop(el.dialog, () => on.closeMove());
  modal = modalDialog(el.dialog, { onEscape: () => on.closeMove(), initialFocus: () => el.filter });
}

export function render(state, changed) {
  if (changed.size === 0) return;
  if (!state.moveModalOpen) {
    modal.setOpen(false);
    return;
  }
  const dir = state.moveModalDir;
  if (changed.has('moveModalPaths')) el.summary.textContent = moveSummary(state.moveModalPaths);
  if (el.filter.value !== state.moveModalFilter) el.filter.value = state.moveModalFilter;
  if (changed.has('moveModalDir') || changed.has('roots') || changed.has('moveModalOpen')) {
    el.roots.replaceChildren(...state.roots.map((root) =>
      h('button', {
        class: root.path === dir ? 'chip active' : 'chip',
        title: root.path,
        onclick: () => on.moveGoTo(root.path),
      }, root.name)));
    setPathLabel(el.path, dir);
    el.confirm.textContent = '📦 Move to "' + displayName(dir) + '"';
    el.confirm.title = dir;
  }
  if (changed.has('moveModalFolders') || changed.has('moveModalAccessIssue') ||
      changed.has('moveModalFilter')) {
    drawFolders(state);
  }
  modal.setOpen(true);
}

function drawFolders(state) {
  const filter = state.moveModalFilter.trim().toLowerCase();
  const issue = state.moveModalAccessIssue;
  const rows = [];
  if (issue) {
    rows.push(accessIssueCard(issue, () => on.openPrivacySettingsQuietly(), '↻ Refresh',
      () => on.reloadMoveFolder()));
  }
  const shown = state.moveModalFolders.filter(
    (f) => !filter || String(f.name).toLowerCase().includes(filter));
  for (const f of shown) {
    rows.push(h('button', { class: 'folder-row', title: f.path, onclick: () => on.moveGoTo(f.path) },
      h('span', { class: 'folder-icon' }, '📁'),
      h('span', { class: 'folder-info' },
        h('span', { class: 'name' }, f.name),
        h('span', { class: 'meta' }, recordTime(f) ? 'Folder • ' + recordTime(f) : 'Folder')),
      h('span', { class: 'chevron' }, '›')));
  }
  if (shown.length === 0 && !issue) {
    rows.push(h('div', { class: 'empty small' }, filter
      ? 'No subfolders match your filter.'
      : 'No subfolders here — click "Move" below to place files in this folder, or "+ New Folder" above.'));
  }
  el.list.replaceChildren(...rows);
}
