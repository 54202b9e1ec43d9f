// "Send Files": the file picker of the Wi-Fi Drop tab. Folder chips ("Recent" and the roots),
// the path bar, a search, Select All and the list/grid toggle, the files (the first 120 that
// match) with ticks and "📤", the remove box, and the send button counting the selection.
import { $, h, show, setPathLabel } from './dom.js';
import { itemIcon } from './tables.js';
import { recordTime } from './dates.js';
import { includesWebPeer, peers, pickerAllSelected, pickerMatches } from './selectors.js';
import { accessIssueCard, modalDialog } from './widgets.js';

const MAX_DRAWN = 120;

const LIST_KEYS = ['pickFilesOpen', 'pickFilesCandidates', 'pickFilesLoaded', 'pickFilesSearch',
  'pickFilesSelectedPaths', 'pickFilesViewMode', 'pickFilesAccessIssue'];
export const keys = [...LIST_KEYS, 'pickFilesTargets', 'pickFilesFolderPath', 'pickFilesRemove',
  'roots', 'thumbCache', 'sync'];

let el = null;
let on = null;
let modal = null;
let shown = []; // the items drawn, by their data-idx
let thumbSlots = new Map(); // path -> preview boxes still waiting for their image

export function bind(intents) {
  on = intents;
  el = {
    dialog: $('filePicker'), title: $('pickTitle'), count: $('pickCount'), clear: $('pickClear'),
    chips: $('pickChips'), pathRow: $('pickPathRow'), path: $('pickPath'), search: $('pickSearch'),
    selectAll: $('pickSelectAll'), view: $('pickViewToggle'), list: $('pickList'),
    remove: $('pickRemove'), send: $('pickSend'),
  };
  el.clear.addEventListener('click', () => on.pickClearSelection());
  $('pickUp').addEventListener('click', () => on.pickUp());
  el.search.addEventListener('input', (e) => on.pickSetSearch(e.target.value));
  el.selectAll.addEventListener('click', () => on.pickToggleAll());
  el.view.addEventListener('click', () => on.pickToggleView());
  el.remove.addEventListener('change', (e) => on.pickSetRemove(e.target.checked));
  el.send.addEventListener('click', () => on.pickSendSelected());
  $('pickClose').addEventListener('click', () => on.closePicker());
  modal = modalDialog(el.dialog, { onEscape: () => on.closePicker(), initialFocus: () => el.search });
  el.list.addEventListener('click', onListClick);
  el.list.addEventListener('keydown', (e) => {
    // Rows and tiles answer Enter and Space like a click; their own buttons do that already.
    if ((e.key === 'Enter' || e.key === ' ') && e.target.matches('[data-idx]')) {
      e.preventDefault();
      e.target.click();
    }
  });
}

export function render(state, changed) {
  if (changed.size === 0) return;
  if (!state.pickFilesOpen) {
    modal.setOpen(false);
    return;
  }

  const targets = state.pickFilesTargets;
  if (targets.length === 1) {
    const peer = peers(state).find((p) => p.id === targets[0]);
    el.title.textContent = 'Send to ' + (peer ? peer.name : targets[0]);
  } else {
    el.title.textContent = 'Send to ' + targets.length + ' Devices';
  }

  const n = state.pickFilesSelectedPaths.size;
  el.count.textContent = n === 0 ? 'Tap files to select multiple, or open folders to browse'
    : n + (n === 1 ? ' file selected' : ' files selected');
  show(el.clear, n > 0);

  const folder = state.pickFilesFolderPath;
  // Polls leave the chips alone, and with them the focus on one.
  if (changed.has('pickFilesFolderPath') || changed.has('roots') || changed.has('pickFilesOpen')) drawChips(state);
  show(el.pathRow, folder != null);
  if (folder != null) setPathLabel(el.path, folder);
  if (el.search.value !== state.pickFilesSearch) el.search.value = state.pickFilesSearch;
  el.selectAll.textContent = pickerAllSelected(state) ? 'Deselect All' : 'Select All';
  el.view.textContent = state.pickFilesViewMode === 'list' ? '🖼️ Grid' : '☰ List';

  const web = includesWebPeer(state, targets);
  el.remove.checked = state.pickFilesRemove && !web;
  el.remove.disabled = web;
  const move = el.remove.checked;
  const verb = move ? 'Move & Send' : 'Send';
  el.send.disabled = n === 0;
  el.send.className = 'btn ' + (move ? 'btn-danger' : 'btn-primary');
  el.send.textContent = '📡 ' + verb + ' (' + n + ')' +
    (targets.length > 1 ? ' to ' + targets.length + ' Devices' : '');

  if (LIST_KEYS.some((k) => changed.has(k))) drawList(state);
  else if (changed.has('thumbCache')) fillThumbs(state);
  modal.setOpen(true);
}

function drawChips(state) {
  const folder = state.pickFilesFolderPath;
  el.chips.replaceChildren(
    h('button', { class: folder == null ? 'chip active' : 'chip', type: 'button', onclick: () => on.pickGoTo(null) },
      'Recent'),
    ...state.roots.map((root) => h('button', {
      class: root.path === folder ? 'chip active' : 'chip',
      type: 'button',
      title: root.path,
      onclick: () => on.pickGoTo(root.path),
    }, root.name)));
}

function drawList(state) {
  // Redrawing replaces the rows; the one that had the focus gives it to its successor.
  const focused = document.activeElement && el.list.contains(document.activeElement)
    ? document.activeElement.closest('[data-idx]') : null;
  const focusIdx = focused ? focused.dataset.idx : null;

  const grid = state.pickFilesViewMode === 'grid';
  el.list.className = 'pick-list ' + (grid ? 'grid-mode' : 'list-mode');
  const issue = state.pickFilesAccessIssue;
  const items = pickerMatches(state).slice(0, MAX_DRAWN);
  shown = items;
  thumbSlots = new Map();
  const wanted = [];
  const nodes = [];
  if (issue) {
    nodes.push(accessIssueCard(issue, () => on.openPrivacySettingsQuietly(), '↻ Refresh',
      () => on.reloadPicker()));
  }
  if (items.length === 0 && !issue && state.pickFilesLoaded) {
    nodes.push(h('div', { class: 'empty small' }, 'No files found in this folder.'));
  }
  const draw = grid ? drawTile : drawRow;
  const body = items.length ? h('div', { class: 'pick-body' }) : null;
  items.forEach((item, i) => body.append(draw(state, item, i, wanted)));
  if (body) nodes.push(body);
  el.list.replaceChildren(...nodes);
  if (focusIdx != null) {
    const again = el.list.querySelector('[data-idx="' + focusIdx + '"]');
    if (again) again.focus();
  }
  if (wanted.length) on.needThumbs(wanted);
}

function preview(state, item, cls, wanted) {
  const box = h('div', { class: cls });
  if (!item.isDirectory && item.category === 'IMAGES') {
    const cached = state.thumbCache.get(item.path);
    if (cached) box.append(h('img', { src: cached, alt: '', decoding: 'async' }));
    else if (cached === undefined) {
      if (!thumbSlots.has(item.path)) {
        thumbSlots.set(item.path, []);
        wanted.push(item.path);
      }
      thumbSlots.get(item.path).push(box);
    }
  } else {
    box.append(h('span', { class: 'icon' }, itemIcon(item)));
  }
  return box;
}

function fillThumbs(state) {
  for (const [path, boxes] of thumbSlots) {
    const url = state.thumbCache.get(path);
    if (url === undefined) continue;
    if (url) for (const box of boxes) box.replaceChildren(h('img', { src: url, alt: '', decoding: 'async' }));
    thumbSlots.delete(path);
  }
}

function tick(cls, selected, name) {
  return h('span', {
    class: selected ? cls + ' on' : cls,
    role: 'checkbox',
    'aria-checked': selected ? 'true' : 'false',
    'aria-label': 'Select ' + name,
  }, cls === 'corner' && selected ? '✓' : null);
}

function drawRow(state, item, i, wanted) {
  const selected = !item.isDirectory && state.pickFilesSelectedPaths.has(item.path);
  return h('div', {
    class: 'pick-row' + (item.isDirectory ? ' folder' : '') + (selected ? ' selected' : ''),
    tabindex: '0',
    dataset: { idx: String(i) },
  },
  item.isDirectory ? null : tick('tick', selected, item.name),
  preview(state, item, 'pick-thumb', wanted),
  h('div', { class: 'info' },
    h('div', { class: 'name', title: item.name }, item.name),
    h('div', { class: 'meta' }, item.isDirectory ? 'Folder • ' + recordTime(item)
      : item.formattedSize + ' • ' + recordTime(item))),
  item.isDirectory ? h('span', { class: 'chevron' }, '›')
    : h('button', {
      class: 'icon-btn', type: 'button', title: 'Send this file now', 'aria-label': 'Send ' + item.name + ' now',
      'data-act': 'send',
    }, '📤'));
}

function drawTile(state, item, i, wanted) {
  const selected = !item.isDirectory && state.pickFilesSelectedPaths.has(item.path);
  return h('div', {
    class: 'pick-tile' + (selected ? ' selected' : ''),
    tabindex: '0',
    dataset: { idx: String(i) },
  },
  item.isDirectory ? null : tick('corner', selected, item.name),
  preview(state, item, 'preview', wanted),
  h('div', { class: 'name', title: item.name }, item.name),
  h('div', { class: 'meta' }, item.isDirectory ? 'Folder' : item.formattedSize));
}

function onListClick(e) {
  const host = e.target.closest('[data-idx]');
  if (!host) return;
  const item = shown[Number(host.dataset.idx)];
  if (!item) return;
  if (e.target.closest('[data-act="send"]')) on.pickSendOne(item.path);
  else if (item.isDirectory) on.pickOpenFolder(item.path);
  else on.pickToggle(item.path);
}
