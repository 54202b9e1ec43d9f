// The Files tab: the two modes, loading and drawing the listing, opening items and previews.
// Filters and the options menu live in filters.js, selection and item actions in selection.js.
import { backend } from './bridge.js';
import { $, h, show, parentDir, sameText, setPathLabel } from './dom.js';
import { state, itemIcon } from './state.js';
import { toast } from './shell.js';
import { drawActiveFilters, bindFilters } from './filters.js';
import { loadQuickJump } from './quickjump.js';
import {
  bindSelection, toggleSelection, updateBatchBar, openContextMenuAt, openContextMenuFor,
} from './selection.js';
import { openSendDialog } from './send_dialog.js';

const FALLBACK_SOURCE_COLOR = '#607D8B';
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

let listingSeq = 0;
// Preview elements of the current drawing by path, so that a thumbnail arriving after a
// redraw lands in the element that is on screen now.
let thumbSlots = new Map();
const thumbsInFlight = new Set();

export async function loadListing() {
  const seq = ++listingSeq;
  const mode = state.fileMode;
  try {
    let res;
    if (mode === 'radar') {
      res = await backend.getRecentDownloadsWithStatus(state.includeHidden);
    } else {
      if (!state.currentDir) state.currentDir = state.defaultDownloadDir;
      res = await backend.getDirectoryContentsWithStatus(state.currentDir, state.includeHidden);
    }
    if (seq !== listingSeq) return; // a newer load owns the view
    const items = (res && Array.isArray(res.items)) ? res.items : [];
    if (mode === 'radar') state.radarFiles = items;
    else state.dirFiles = items;
    state.accessIssue = (res && res.accessIssue) || null;
    drawListing();
  } catch (err) {
    if (seq !== listingSeq) return;
    state.accessIssue = null;
    if (mode === 'radar') state.radarFiles = [];
    else state.dirFiles = [];
    drawListing();
    toast('Error loading files: ' + err.message);
  }
}

export function reloadAll() {
  loadListing();
  loadQuickJump();
}

function passesFilters(item, search) {
  if (search && !String(item.name).toLowerCase().includes(search)) return false;
  if (state.category !== 'ALL' && item.category !== state.category) return false;
  if (state.selectedSource != null) {
    const name = item.source ? item.source.displayName : '';
    if (!sameText(name || '', state.selectedSource)) return false;
  }
  return true;
}

export function visibleItems() {
  const list = state.fileMode === 'radar' ? state.radarFiles : state.dirFiles;
  const search = state.fileSearch.trim().toLowerCase();
  return list.filter((item) => passesFilters(item, search));
}

export function drawListing() {
  const radar = state.fileMode === 'radar';
  show($('categoryChips'), radar);
  show($('folderNav'), !radar);
  setPathLabel($('pathLabel'), state.currentDir);
  drawActiveFilters();
  drawAccessIssue();

  const items = visibleItems();
  state.filteredVisibleFiles = items;
  updateBatchBar();

  const listing = $('listing');
  const grid = state.viewMode === 'grid';
  listing.className = 'listing ' + (grid ? 'grid-mode' : 'list-mode');
  thumbSlots = new Map();

  if (items.length === 0) {
    if (state.accessIssue) {
      listing.replaceChildren(); // the access-issue card says it all
    } else {
      listing.replaceChildren(h('div', { class: 'empty' },
        'No matching files found. Try resetting filters or switching to All Folders.'));
    }
    return;
  }

  const frag = document.createDocumentFragment();
  const draw = grid ? drawTile : drawRow;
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
      for (const i of indexes) body.append(draw(items[i], i));
      frag.append(body);
    }
  } else {
    const body = h('div', { class: 'group-body' });
    items.forEach((item, i) => body.append(draw(item, i)));
    frag.append(body);
  }
  listing.replaceChildren(frag);
}

function sourceBadge(item) {
  const src = item.source;
  if (!src || !src.displayName || src.displayName === 'Downloads') return null;
  const color = HEX_COLOR.test(src.colorHex || '') ? src.colorHex : FALLBACK_SOURCE_COLOR;
  const badge = h('span', { class: 'src-badge' }, src.displayName);
  badge.style.setProperty('--badge', color);
  return badge;
}

// The icon box: a thumbnail slot for images (empty until the preview arrives), else the icon.
function preview(item, cls) {
  const box = document.createElement('div');
  box.className = cls;
  if (!item.isDirectory && item.category === 'IMAGES') {
    box.classList.add('is-image');
    const cached = state.thumbCache.get(item.path);
    if (cached !== undefined) {
      if (cached) box.append(h('img', { src: cached, alt: '', decoding: 'async' }));
    } else {
      const slots = thumbSlots.get(item.path);
      if (slots) slots.push(box);
      else thumbSlots.set(item.path, [box]);
      requestThumb(item.path);
    }
  } else {
    const icon = document.createElement('span');
    icon.className = 'icon';
    icon.textContent = itemIcon(item);
    box.append(icon);
  }
  return box;
}

// Thumbnails asked for during a drawing start together right after it, so that starting
// dozens of requests does not delay the listing's first frame.
let thumbQueue = [];

function requestThumb(path) {
  if (thumbsInFlight.has(path)) return;
  thumbsInFlight.add(path);
  // After the next frame: the listing paints first, then the requests go out.
  if (thumbQueue.length === 0) requestAnimationFrame(() => setTimeout(flushThumbs, 0));
  thumbQueue.push(path);
}

function flushThumbs() {
  const paths = thumbQueue;
  thumbQueue = [];
  for (const path of paths) fetchThumb(path);
}

function fetchThumb(path) {
  backend.getThumbnail(path).then(
    (url) => {
      thumbsInFlight.delete(path);
      state.thumbCache.set(path, url || '');
      if (!url) return;
      for (const box of thumbSlots.get(path) || []) {
        box.replaceChildren(h('img', { src: url, alt: '', decoding: 'async' }));
      }
    },
    () => thumbsInFlight.delete(path), // not cached: the next drawing asks again
  );
}

// Rows and tiles are cloned from prototypes: a full redraw builds hundreds of them per keystroke,
// and cloning is several times cheaper than building each element by hand.
const PROTO = {
  fileButtons: h('div', { class: 'item-actions' },
    h('button', { class: 'icon-btn', 'data-act': 'send', title: 'Send via Wi-Fi Drop' }, '📡'),
    h('button', { class: 'icon-btn', 'data-act': 'more', title: 'More Actions' }, '⋮')),
  dirButtons: h('div', { class: 'item-actions' },
    h('span', { class: 'icon-btn placeholder' }),
    h('button', { class: 'icon-btn', 'data-act': 'more', title: 'More Actions' }, '⋮')),
  row: h('div', { class: 'row' },
    h('div', { class: 'info' },
      h('div', { class: 'name' }),
      h('div', { class: 'meta' }, h('span', { class: 'meta-text' })))),
  tile: h('div', { class: 'tile' }, h('div', { class: 'name' }), h('div', { class: 'meta' })),
};

function itemButtons(item) {
  return (item.isDirectory ? PROTO.dirButtons : PROTO.fileButtons).cloneNode(true);
}

function selectionBox(cls, selected) {
  const box = document.createElement('span');
  box.className = selected ? cls + ' on' : cls;
  box.dataset.act = 'check';
  box.setAttribute('role', 'checkbox');
  box.setAttribute('aria-checked', selected ? 'true' : 'false');
  return box;
}

function drawRow(item, i) {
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
    ? 'Folder • ' + item.timestamp
    : item.formattedSize + ' • ' + item.timestamp;
  const badge = sourceBadge(item);
  if (badge) meta.prepend(badge);
  if (state.selectMode) row.prepend(selectionBox('tick', selected), preview(item, 'thumb'));
  else row.prepend(preview(item, 'thumb'));
  row.append(itemButtons(item));
  return row;
}

function drawTile(item, i) {
  const selected = state.selectedPaths.has(item.path);
  const tile = PROTO.tile.cloneNode(true);
  if (selected) tile.className = 'tile selected';
  tile.dataset.idx = i;
  const name = tile.firstChild;
  name.textContent = item.name;
  name.title = item.name;
  const meta = tile.lastChild;
  meta.textContent = item.isDirectory ? item.timestamp : item.formattedSize + ' • ' + item.timestamp;
  meta.title = meta.textContent;
  tile.prepend(preview(item, 'preview'));
  if (state.selectMode) {
    const corner = selectionBox('corner', selected);
    if (selected) corner.textContent = '✓';
    tile.prepend(corner);
  }
  tile.append(itemButtons(item));
  return tile;
}

export function accessIssueCard(issue, onPrivacy, refreshLabel, onRefresh) {
  return h('div', { class: 'access-card' },
    h('div', { class: 'access-title' }, '🔒 ' + issue.title),
    h('div', { class: 'access-text' }, issue.guidance),
    h('div', { class: 'access-actions' },
      issue.canOpenPrivacySettings
        ? h('button', { class: 'btn btn-ghost', onclick: onPrivacy }, '⚙ Open macOS Privacy Settings')
        : null,
      h('button', { class: 'btn btn-ghost', onclick: onRefresh }, refreshLabel)));
}

function drawAccessIssue() {
  const box = $('accessIssue');
  const issue = state.accessIssue;
  show(box, !!issue);
  if (!issue) {
    box.replaceChildren();
    return;
  }
  box.replaceChildren(accessIssueCard(issue, async () => {
    try {
      await backend.openFolderPrivacySettings();
      toast('Opened macOS Privacy & Security settings. Grant access, then click Refresh.');
    } catch (err) {
      toast('Unable to open settings: ' + err.message);
    }
  }, '↻ Refresh Folder', reloadAll));
}

export function drawRootChips() {
  const row = $('rootChips');
  row.replaceChildren(...state.roots.map((root) =>
    h('button', {
      class: root.path === state.currentDir ? 'chip active' : 'chip',
      title: root.path,
      onclick: () => {
        state.currentDir = root.path;
        drawRootChips();
        loadListing();
      },
    }, root.name)));
}

export function setFileMode(mode) {
  state.fileMode = mode;
  $('modeRadar').classList.toggle('active', mode === 'radar');
  $('modeFolders').classList.toggle('active', mode === 'folders');
  if (mode === 'folders') drawRootChips();
  loadListing();
}

export async function openItem(item) {
  if (item.isDirectory) {
    state.currentDir = item.path;
    setFileMode('folders');
    return;
  }
  try {
    await backend.openFile(item.path);
  } catch (err) {
    toast('Unable to open: ' + err.message);
  }
}

function itemAt(el) {
  const host = el.closest('[data-idx]');
  if (!host) return null;
  const idx = Number(host.dataset.idx);
  const item = state.filteredVisibleFiles[idx];
  return item ? { idx, item, host } : null;
}

function onListingClick(e) {
  const hit = itemAt(e.target);
  if (!hit) return;
  const act = e.target.closest('[data-act]');
  if (act) {
    const kind = act.dataset.act;
    if (kind === 'send') openSendDialog([hit.item.path]);
    else if (kind === 'more') {
      e.stopPropagation();
      openContextMenuFor(hit.item, act, state.viewMode === 'grid', e.detail === 0);
    } else if (kind === 'check') toggleSelection(hit.idx, e.shiftKey);
    return;
  }
  if (state.selectMode || e.ctrlKey || e.metaKey || e.shiftKey) {
    toggleSelection(hit.idx, e.shiftKey);
  } else {
    openItem(hit.item);
  }
}

function onListingContextMenu(e) {
  const hit = itemAt(e.target);
  if (!hit) return;
  e.preventDefault();
  e.stopPropagation();
  openContextMenuAt(hit.item, e.clientX, e.clientY);
}

export function bindFiles() {
  $('modeRadar').addEventListener('click', () => setFileMode('radar'));
  $('modeFolders').addEventListener('click', () => setFileMode('folders'));
  $('fileSearch').addEventListener('input', (e) => {
    state.fileSearch = e.target.value;
    drawListing();
  });
  $('viewToggle').addEventListener('click', () => {
    state.viewMode = state.viewMode === 'list' ? 'grid' : 'list';
    $('viewToggle').textContent = state.viewMode === 'list' ? '🖼️ Grid' : '☰ List';
    drawListing();
  });
  $('refreshBtn').addEventListener('click', reloadAll);
  $('upBtn').addEventListener('click', () => {
    if (!state.currentDir) return;
    state.currentDir = parentDir(state.currentDir);
    drawRootChips();
    loadListing();
  });
  const listing = $('listing');
  listing.addEventListener('click', onListingClick);
  listing.addEventListener('contextmenu', onListingContextMenu);
  // Shift-clicks select ranges; keep the browser from selecting text at the same time.
  listing.addEventListener('mousedown', (e) => {
    if (e.shiftKey) e.preventDefault();
  });
  bindFilters();
  bindSelection();
}
