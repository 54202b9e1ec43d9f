// The Files tab's toolbar, folder navigation, access-issue card and listing (rows or tiles with
// previews), and the floating context menu of one item.
import { $, h, show, setPathLabel } from './dom.js';
import { itemIcon } from './tables.js';
import { recordTime } from './dates.js';
import { visibleFiles } from './selectors.js';
import { accessIssueCard, menuItem, menuDivider, openMenuAt } from './widgets.js';

// A change of mode or folder alone redraws no listing: the one shown stays until the new
// listing arrives (listedMode).
const LISTING_KEYS = ['listedMode', 'radarFiles', 'dirFiles', 'accessIssue', 'fileSearch',
  'category', 'selectedSource', 'viewMode', 'selectMode', 'selectedPaths'];
export const keys = [...LISTING_KEYS, 'fileMode', 'roots', 'currentDir', 'thumbCache'];

const FALLBACK_SOURCE_COLOR = '#607D8B';
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

let el = null;
let on = null;
let current = null; // the state last drawn, for the event handlers
let shown = []; // the items drawn, by their data-idx
// Preview elements of the current drawing still waiting for their image, by path, so that a
// thumbnail arriving after a redraw lands in the element that is on screen now.
let thumbSlots = new Map();

export function bind(intents) {
  on = intents;
  el = {
    modeRadar: $('modeRadar'), modeFolders: $('modeFolders'), search: $('fileSearch'),
    viewToggle: $('viewToggle'), refresh: $('refreshBtn'), up: $('upBtn'),
    categoryChips: $('categoryChips'), folderNav: $('folderNav'), rootChips: $('rootChips'),
    pathLabel: $('pathLabel'), accessIssue: $('accessIssue'), listing: $('listing'),
    contextMenu: $('contextMenu'),
  };
  el.modeRadar.addEventListener('click', () => on.setFileMode('radar'));
  el.modeFolders.addEventListener('click', () => on.setFileMode('folders'));
  el.search.addEventListener('input', (e) => on.setFileSearch(e.target.value));
  el.viewToggle.addEventListener('click', () => on.toggleViewMode());
  el.refresh.addEventListener('click', () => on.refresh());
  el.up.addEventListener('click', () => on.goUp());
  el.listing.addEventListener('click', onListingClick);
  el.listing.addEventListener('contextmenu', onListingContextMenu);
  // Shift-clicks select ranges; keep the browser from selecting text at the same time.
  el.listing.addEventListener('mousedown', (e) => {
    if (e.shiftKey) e.preventDefault();
  });
  el.contextMenu.addEventListener('click', (e) => e.stopPropagation());
  el.contextMenu.addEventListener('contextmenu', (e) => e.preventDefault());
}

export function render(state, changed) {
  current = state;
  if (changed.has('fileMode')) {
    el.modeRadar.classList.toggle('active', state.fileMode === 'radar');
    el.modeFolders.classList.toggle('active', state.fileMode === 'folders');
  }
  if (changed.has('viewMode')) {
    el.viewToggle.textContent = state.viewMode === 'list' ? '🖼️ Grid' : '☰ List';
  }
  if (changed.has('roots') || changed.has('currentDir')) drawRootChips(state);
  if (LISTING_KEYS.some((k) => changed.has(k))) drawListing(state);
  else if (changed.has('thumbCache')) fillThumbs(state);
}

function drawRootChips(state) {
  el.rootChips.replaceChildren(...state.roots.map((root) =>
    h('button', {
      class: root.path === state.currentDir ? 'chip active' : 'chip',
      title: root.path,
      onclick: () => on.openFolder(root.path),
    }, root.name)));
}

function drawListing(state) {
  const radar = state.listedMode === 'radar';
  show(el.categoryChips, radar);
  show(el.folderNav, !radar);
  setPathLabel(el.pathLabel, state.currentDir);
  drawAccessIssue(state.accessIssue);

  const items = visibleFiles(state);
  shown = items;
  const listing = el.listing;
  const grid = state.viewMode === 'grid';
  listing.className = 'listing ' + (grid ? 'grid-mode' : 'list-mode');
  thumbSlots = new Map();

  if (items.length === 0) {
    if (state.accessIssue) {
      listing.replaceChildren(); // the access-issue card says it all
    } else {
      listing.replaceChildren(h('div', { class: 'empty' }, emptyText(state, radar)));
    }
    return;
  }

  const wanted = [];
  const draw = grid ? drawTile : drawRow;
  const frag = document.createDocumentFragment();
  if (radar) {
    const groups = new Map();
    items.forEach((item, i) => {
      const bucket = item.timeBucket || 'Older';
      if (!groups.has(bucket)) groups.set(bucket, []);
      groups.get(bucket).push(i);
    });
    for (const [bucket, indexes] of groups) {
      frag.append(
        h('div', { class: 'group-head' },
          h('span', { class: 'group-name' }, bucket),
          ' ',
          h('span', { class: 'group-count' }, '(' + indexes.length + ')')),
      );
      const body = h('div', { class: 'group-body' });
      for (const i of indexes) body.append(draw(state, items[i], i, wanted));
      frag.append(body);
    }
  } else {
    const body = h('div', { class: 'group-body' });
    items.forEach((item, i) => body.append(draw(state, item, i, wanted)));
    frag.append(body);
  }
  listing.replaceChildren(frag);
  // After the next frame: the listing paints first, then the preview requests go out, so that
  // starting dozens of them does not delay its first frame.
  if (wanted.length) requestAnimationFrame(() => setTimeout(() => on.needThumbs(wanted), 0));
}

// An empty listing says why: nothing is there, or the search and filters hide what is.
function emptyText(state, radar) {
  const all = radar ? state.radarFiles : state.dirFiles;
  if (all.length > 0) return 'No files match these filters. Clear the search or reset the filters to see them.';
  return radar ? 'Your Downloads folder is empty.' : 'This folder is empty.';
}

function drawAccessIssue(issue) {
  const box = el.accessIssue;
  show(box, !!issue);
  if (!issue) {
    box.replaceChildren();
    return;
  }
  box.replaceChildren(accessIssueCard(issue, () => on.openPrivacySettings(), '↻ Refresh Folder',
    () => on.refresh()));
}

function sourceBadge(item) {
  const src = item.source;
  if (!src || !src.displayName || src.displayName === 'Downloads') return null;
  const color = HEX_COLOR.test(src.colorHex || '') ? src.colorHex : FALLBACK_SOURCE_COLOR;
  const badge = h('span', { class: 'src-badge' }, src.displayName);
  badge.style.setProperty('--badge', color);
  return badge;
}

const thumbnailImg = (url) => h('img', { src: url, alt: '', decoding: 'async' });

// The icon box: a preview slot for images (empty until the preview arrives), else the icon.
function preview(state, item, cls, wanted) {
  const box = document.createElement('div');
  box.className = cls;
  if (!item.isDirectory && item.category === 'IMAGES') {
    box.classList.add('is-image');
    const cached = state.thumbCache.get(item.path);
    if (cached !== undefined) {
      if (cached) box.append(thumbnailImg(cached));
    } else {
      const slots = thumbSlots.get(item.path);
      if (slots) slots.push(box);
      else {
        thumbSlots.set(item.path, [box]);
        wanted.push(item.path);
      }
    }
  } else {
    const icon = document.createElement('span');
    icon.className = 'icon';
    icon.textContent = itemIcon(item);
    box.append(icon);
  }
  return box;
}

function fillThumbs(state) {
  for (const [path, boxes] of thumbSlots) {
    const url = state.thumbCache.get(path);
    if (url === undefined) continue;
    if (url) for (const box of boxes) box.replaceChildren(thumbnailImg(url));
    thumbSlots.delete(path);
  }
}

// Rows and tiles are cloned from prototypes: a full redraw builds hundreds of them per keystroke,
// and cloning is several times cheaper than building each element by hand.
const PROTO = {
  fileButtons: h('div', { class: 'item-actions' },
    h('button', { class: 'icon-btn', 'data-act': 'send', title: 'Send via Wi-Fi Drop' }, '📡'),
    h('button', { class: 'icon-btn', 'data-act': 'more', title: 'More Actions' }, '⋮')),
  dirButtons: h('div', { class: 'item-actions' },
    h('span', { class: 'icon-btn placeholder', 'aria-hidden': 'true' }),
    h('button', { class: 'icon-btn', 'data-act': 'more', title: 'More Actions' }, '⋮')),
  row: h('div', { class: 'row' },
    h('div', { class: 'info' },
      h('div', { class: 'name' }),
      h('div', { class: 'meta' }, h('span', { class: 'meta-text' })))),
  tile: h('div', { class: 'tile' }, h('div', { class: 'name' }), h('div', { class: 'meta' })),
};

// The buttons show only an icon; their names say what they do to which item, for screen readers.
function itemButtons(item) {
  const box = (item.isDirectory ? PROTO.dirButtons : PROTO.fileButtons).cloneNode(true);
  for (const b of box.querySelectorAll('[data-act]')) {
    b.setAttribute('aria-label', (b.dataset.act === 'send' ? 'Send via Wi-Fi Drop: ' : 'More actions for ') + item.name);
  }
  return box;
}

function selectionBox(cls, selected, name) {
  const box = document.createElement('span');
  box.setAttribute('aria-label', 'Select ' + name);
  box.className = selected ? cls + ' on' : cls;
  box.dataset.act = 'check';
  box.setAttribute('role', 'checkbox');
  box.setAttribute('aria-checked', selected ? 'true' : 'false');
  return box;
}

function drawRow(state, item, i, wanted) {
  const selected = state.selectedPaths.has(item.path);
  const row = PROTO.row.cloneNode(true);
  if (selected) row.className = 'row selected';
  row.dataset.idx = i;
  const info = row.firstChild;
  const name = info.firstChild;
  name.textContent = item.name;
  name.title = item.name;
  const meta = info.lastChild;
  meta.lastChild.textContent = item.isDirectory
    ? 'Folder • ' + recordTime(item)
    : item.formattedSize + ' • ' + recordTime(item);
  const badge = sourceBadge(item);
  if (badge) meta.prepend(badge);
  if (state.selectMode) row.prepend(selectionBox('tick', selected, item.name), preview(state, item, 'thumb', wanted));
  else row.prepend(preview(state, item, 'thumb', wanted));
  row.append(itemButtons(item));
  return row;
}

function drawTile(state, item, i, wanted) {
  const selected = state.selectedPaths.has(item.path);
  const tile = PROTO.tile.cloneNode(true);
  if (selected) tile.className = 'tile selected';
  tile.dataset.idx = i;
  const name = tile.firstChild;
  name.textContent = item.name;
  name.title = item.name;
  const meta = tile.lastChild;
  meta.textContent = item.isDirectory ? recordTime(item) : item.formattedSize + ' • ' + recordTime(item);
  meta.title = meta.textContent;
  tile.prepend(preview(state, item, 'preview', wanted));
  if (state.selectMode) {
    const corner = selectionBox('corner', selected, item.name);
    if (selected) corner.textContent = '✓';
    tile.prepend(corner);
  }
  tile.append(itemButtons(item));
  return tile;
}

function itemAt(target) {
  const host = target.closest('[data-idx]');
  if (!host) return null;
  const idx = Number(host.dataset.idx);
  const item = shown[idx];
  return item ? { idx, item } : null;
}

function onListingClick(e) {
  const hit = itemAt(e.target);
  if (!hit) return;
  const act = e.target.closest('[data-act]');
  if (act) {
    const kind = act.dataset.act;
    if (kind === 'send') on.sendPaths([hit.item.path]);
    else if (kind === 'more') {
      e.stopPropagation();
      // "⋮" opens the menu below the button: at its left edge in grid mode, 160 px left of it
      // in list mode. Pressed with Enter or Space, the menu takes the focus.
      const r = act.getBoundingClientRect();
      const x = current.viewMode === 'grid' ? r.left : r.left - 160;
      openContextMenu(hit.item, x, r.bottom + 4, act, e.detail === 0);
    } else if (kind === 'check') on.toggleSelection(hit.idx, e.shiftKey);
    return;
  }
  if (current.selectMode || e.ctrlKey || e.metaKey || e.shiftKey) {
    on.toggleSelection(hit.idx, e.shiftKey);
  } else {
    on.openItem(hit.item);
  }
}

function onListingContextMenu(e) {
  const hit = itemAt(e.target);
  if (!hit) return;
  e.preventDefault();
  e.stopPropagation();
  openContextMenu(hit.item, e.clientX, e.clientY);
}

function openContextMenu(item, x, y, opener = null, fromKeyboard = false) {
  const selected = current.selectedPaths.has(item.path);
  const file = !item.isDirectory;
  const path = item.path;
  const entries = [
    menuItem(selected ? '☐ Deselect' : '☑ Select', () => on.toggleItemSelection(item)),
    menuItem(file ? '📄 Open File' : '📂 Open Folder', () => on.openItem(item)),
    file ? menuItem('📡 Send via Wi-Fi Drop', () => on.sendPaths([path])) : null,
    file ? menuItem('🌐 Stage for Browser Web Drop', () => on.stageItem(path)) : null,
    menuDivider(),
    menuItem('🔍 Show in Files', () => on.revealItem(path)),
    menuItem('📋 Copy Full Path', () => on.copyPath(path)),
    menuItem('✎ Rename', () => on.renameItem(item)),
    menuItem('📦 Move to Folder...', () => on.movePaths([path])),
    item.isProtected ? null : menuDivider(),
    item.isProtected ? null : menuItem('🗑 Delete', () => on.deleteItem(item), true),
  ];
  // Entries that do not apply are null; replaceChildren would show them as the text "null".
  openMenuAt(el.contextMenu, entries.filter(Boolean), x, y, opener, fromKeyboard);
}
