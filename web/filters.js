// Filters of the Files tab: category chips, the options menu behind "•••", the source and type
// pickers, and the row of active-filter chips.
import { $, h, show, openModal, closeModal, sameText } from './dom.js';
import {
  state, FILE_CATEGORIES, CATEGORY_CHIPS, DEFAULT_FILTER_APPS, categoryLabel,
} from './state.js';
import { bindMenuButton, closeAllMenus } from './shell.js';
import { drawListing, loadListing, setFileMode } from './files.js';
import { drawQuickJump } from './quickjump.js';
import { enterSelectMode, newFolderFlow } from './selection.js';

export function filtersActive() {
  return state.quickJumpFilter !== 'ALL' || state.selectedSource != null ||
    state.category !== 'ALL' || state.includeHidden;
}

// Keeps the "•••" button's highlight in step with the filters; called by every redraw that
// follows a filter change.
export function markOptionsButton() {
  $('optionsBtn').classList.toggle('filter-on', filtersActive());
}

export function setCategory(key) {
  state.category = key;
  for (const chip of $('categoryChips').children) {
    chip.classList.toggle('active', chip.dataset.key === key);
  }
  drawQuickJump();
  drawListing();
}

export function setSource(name) {
  state.selectedSource = name;
  drawQuickJump();
  drawListing();
}

function setIncludeHidden(on) {
  state.includeHidden = on;
  drawQuickJump();
  loadListing();
}

function setQuickJumpFilter(view) {
  state.quickJumpFilter = view;
  drawQuickJump();
  markOptionsButton();
}

export function resetAllFilters() {
  const hadHidden = state.includeHidden;
  state.category = 'ALL';
  state.selectedSource = null;
  state.quickJumpFilter = 'ALL';
  state.includeHidden = false;
  for (const chip of $('categoryChips').children) {
    chip.classList.toggle('active', chip.dataset.key === 'ALL');
  }
  drawQuickJump();
  if (hadHidden) loadListing();
  else drawListing();
}

function menuItem(label, onPick, opts = {}) {
  return h('button', {
    class: 'menu-item' + (opts.sub != null ? ' two-line' : '') + (opts.danger ? ' danger' : ''),
    role: 'menuitem',
    onclick: (e) => {
      e.stopPropagation();
      closeAllMenus();
      onPick();
    },
  },
  h('span', { class: 'mi-main' },
    h('span', { class: 'mi-label' }, label),
    opts.sub != null ? h('span', { class: 'mi-sub' }, opts.sub) : null),
  h('span', { class: 'mi-check' }, opts.checked ? '✓' : ''));
}

function renderOptionsMenu() {
  const qj = state.quickJumpFilter;
  $('optionsMenu').replaceChildren(
    h('div', { class: 'menu-heading' }, 'QUICK JUMP VIEW'),
    menuItem('All', () => setQuickJumpFilter('ALL'), { checked: qj === 'ALL' }),
    menuItem('Recent Files', () => setQuickJumpFilter('FILES'), { checked: qj === 'FILES' }),
    menuItem('Links & URLs', () => setQuickJumpFilter('URLS'), { checked: qj === 'URLS' }),
    h('div', { class: 'menu-divider' }),
    h('div', { class: 'menu-heading' }, 'FILTER DOWNLOADS'),
    menuItem('Source App...', openSourcePicker, { sub: state.selectedSource ?? 'All Apps' }),
    menuItem('File Type...', openTypePicker, { sub: categoryLabel(state.category) }),
    menuItem('Show Hidden / System Files', () => setIncludeHidden(!state.includeHidden),
      { checked: state.includeHidden }),
    menuItem('Reset All Filters', resetAllFilters),
    h('div', { class: 'menu-divider' }),
    h('div', { class: 'menu-heading' }, 'FOLDERS & ACTIONS'),
    menuItem('🗂️ Browse Folders...', () => setFileMode('folders')),
    menuItem('☑ Select Multiple Files', enterSelectMode),
    menuItem('📁 New Folder', newFolderFlow),
  );
}

// One picker dialog serves the source and the type filters.
function openPicker(title, rows) {
  $('pickerTitle').textContent = title;
  $('pickerList').replaceChildren(...rows.map((row) =>
    h('button', {
      class: row.checked ? 'picker-row checked' : 'picker-row',
      onclick: () => {
        closeModal($('pickerDialog'));
        row.onPick();
      },
    }, h('span', { class: 'picker-label' }, row.label),
    h('span', { class: 'mi-check' }, row.checked ? '✓' : ''))));
  openModal($('pickerDialog'));
}

function openSourcePicker() {
  const names = [];
  const seen = new Set();
  const add = (n) => {
    if (typeof n !== 'string' || seen.has(n)) return;
    seen.add(n);
    names.push(n);
  };
  DEFAULT_FILTER_APPS.forEach(add);
  for (const item of state.radarFiles) add(item.source && item.source.displayName);
  const current = state.selectedSource;
  openPicker('Filter by Source App', [
    { label: 'All Apps (Reset)', checked: current == null, onPick: () => setSource(null) },
    ...names.map((n) => ({
      label: n,
      checked: current != null && sameText(n, current),
      onPick: () => setSource(n),
    })),
  ]);
}

function openTypePicker() {
  openPicker('Filter by File Type', FILE_CATEGORIES.map((c) => ({
    label: c.label,
    checked: c.key === state.category,
    onPick: () => setCategory(c.key),
  })));
}

export function drawActiveFilters() {
  const chips = [];
  const chip = (text, onClick, cls = 'chip filter-chip') =>
    h('button', { class: cls, onclick: onClick }, text);
  if (state.selectedSource != null) {
    chips.push(chip('App: ' + state.selectedSource + ' ✕', () => setSource(null)));
  }
  if (state.category !== 'ALL') {
    chips.push(chip('Type: ' + categoryLabel(state.category) + ' ✕', () => setCategory('ALL')));
  }
  if (state.includeHidden) {
    chips.push(chip('Hidden Files: Shown ✕', () => setIncludeHidden(false)));
  }
  const row = $('activeFilters');
  if (chips.length) chips.push(chip('Reset All', resetAllFilters, 'chip reset-chip'));
  row.replaceChildren(...chips);
  show(row, chips.length > 0);
  markOptionsButton();
}

export function bindFilters() {
  $('categoryChips').replaceChildren(...CATEGORY_CHIPS.map((c) =>
    h('button', {
      class: c.key === state.category ? 'chip active' : 'chip',
      'data-key': c.key,
      onclick: () => setCategory(c.key),
    }, c.label)));
  bindMenuButton($('optionsBtn'), $('optionsMenu'), renderOptionsMenu);
  $('pickerClose').addEventListener('click', () => closeModal($('pickerDialog')));
}
