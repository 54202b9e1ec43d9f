// The Files tab: the two modes, loading and drawing the listing, opening items and previews.
// Filters and the options menu live in filters.js, selection and item actions in selection.js.
import { backend } from './bridge.js';
import { $, h, show, parentDir, sameText } from './dom.js';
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
  $('pathLabel').textContent = state.currentDir;
  $('pathLabel').title = state.currentDir;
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
    listing.replaceChildren(
      state.accessIssue
        ? ''
        : h('div', { class: 'empty' },
            'No matching files found. Try resetting filters or switching to All Folders.'),
    );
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
  const box = h('div', { class: cls });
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
    box.append(h('span', { class: 'icon' }, itemIcon(item)));
  }
  return box;
}

function requestThumb(path) {
  if (thumbsInFlight.has(path)) return;
  thumbsInFlight.add(path);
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

function itemButtons(item) {
  return h('div', { class: 'item-actions' },
    item.isDirectory
      ? h('span', { class: 'icon-btn placeholder' })
      : h('button', { class: 'icon-btn', 'data-act': 'send', title: 'Send via Wi-Fi Drop' }, '📡'),
    h('button', { class: 'icon-btn', 'data-act': 'more', title: 'More Actions' }, '⋮'));
}

function drawRow(item, i) {
  const selected = state.selectedPaths.has(item.path);
  const meta = item.isDirectory
    ? 'Folder • ' + item.timestamp
    : item.formattedSize + ' • ' + item.timestamp;
  return h('div', { class: selected ? 'row selected' : 'row', 'data-idx': i },
    state.selectMode
      ? h('span', { class: selected ? 'tick on' : 'tick', 'data-act': 'check', role: 'checkbox',
          'aria-checked': selected ? 'true' : 'false' })
      : null,
    preview(item, 'thumb'),
    h('div', { class: 'info' },
      h('div', { class: 'name', title: item.name }, item.name),
      h('div', { class: 'meta' }, sourceBadge(item), h('span', { class: 'meta-text' }, meta))),
    itemButtons(item));
}

function drawTile(item, i) {
  const selected = state.selectedPaths.has(item.path);
  const meta = item.isDirectory ? item.timestamp : item.formattedSize + ' • ' + item.timestamp;
  return h('div', { class: selected ? 'tile selected' : 'tile', 'data-idx': i },
    state.selectMode
      ? h('span', { class: selected ? 'corner on' : 'corner', 'data-act': 'check', role: 'checkbox',
          'aria-checked': selected ? 'true' : 'false' }, selected ? '✓' : '')
      : null,
    preview(item, 'preview'),
    h('div', { class: 'name', title: item.name }, item.name),
    h('div', { class: 'meta', title: meta }, meta),
    itemButtons(item));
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
      openContextMenuFor(hit.item, act, state.viewMode === 'grid');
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
