// Filters of the Files tab: the category chips, the options menu behind "•••", the row of
// active-filter chips, and the source and type picker dialog.
import { $, h, show } from './dom.js';
import { FILE_CATEGORIES, CATEGORY_CHIPS, DEFAULT_FILTER_APPS, categoryLabel } from './tables.js';
import { sameText } from './paths.js';
import { filtersActive } from './selectors.js';
import { bindMenuButton, menuDivider, menuHeading, modalDialog, optionItem } from './widgets.js';

export const keys = ['category', 'selectedSource', 'includeHidden', 'quickJumpFilter', 'filterPicker'];

let el = null;
let on = null;
let current = null;
let pickerModal = null;

export function bind(intents) {
  on = intents;
  el = {
    categoryChips: $('categoryChips'), optionsBtn: $('optionsBtn'), optionsMenu: $('optionsMenu'),
    activeFilters: $('activeFilters'), picker: $('pickerDialog'), pickerTitle: $('pickerTitle'),
    pickerList: $('pickerList'),
  };
  el.categoryChips.replaceChildren(...CATEGORY_CHIPS.map((c) =>
    h('button', {
      class: c.key === 'ALL' ? 'chip active' : 'chip',
      'data-key': c.key,
      onclick: () => on.setCategory(c.key),
    }, c.label)));
  bindMenuButton(el.optionsBtn, el.optionsMenu, drawOptionsMenu);
  $('pickerClose').addEventListener('click', () => on.openFilterPicker(null));
  pickerModal = modalDialog(el.picker, { onEscape: () => on.openFilterPicker(null) });
}

export function render(state, changed) {
  current = state;
  if (changed.has('category')) {
    for (const chip of el.categoryChips.children) {
      chip.classList.toggle('active', chip.dataset.key === state.category);
    }
  }
  if (changed.size) {
    drawActiveFilters(state);
    el.optionsBtn.classList.toggle('filter-on', filtersActive(state));
  }
  // The picker's rows are those of the moment it opened.
  if (changed.has('filterPicker')) drawPicker(state);
}

function drawActiveFilters(state) {
  const chips = [];
  const chip = (text, onClick, cls = 'chip filter-chip') =>
    h('button', { class: cls, onclick: onClick }, text);
  if (state.selectedSource != null) {
    chips.push(chip('App: ' + state.selectedSource + ' ✕', () => on.setSource(null)));
  }
  if (state.category !== 'ALL') {
    chips.push(chip('Type: ' + categoryLabel(state.category) + ' ✕', () => on.setCategory('ALL')));
  }
  if (state.includeHidden) {
    chips.push(chip('Hidden Files: Shown ✕', () => on.setIncludeHidden(false)));
  }
  if (chips.length) chips.push(chip('Reset All', () => on.resetAllFilters(), 'chip reset-chip'));
  el.activeFilters.replaceChildren(...chips);
  show(el.activeFilters, chips.length > 0);
}

function drawOptionsMenu() {
  const s = current;
  const qj = s.quickJumpFilter;
  el.optionsMenu.replaceChildren(
    menuHeading('QUICK JUMP VIEW'),
    optionItem('All', () => on.setQuickJumpFilter('ALL'), { checked: qj === 'ALL' }),
    optionItem('Recent Files', () => on.setQuickJumpFilter('FILES'), { checked: qj === 'FILES' }),
    optionItem('Links & URLs', () => on.setQuickJumpFilter('URLS'), { checked: qj === 'URLS' }),
    menuDivider(),
    menuHeading('FILTER DOWNLOADS'),
    optionItem('Source App...', () => on.openFilterPicker('source'), { sub: s.selectedSource ?? 'All Apps' }),
    optionItem('File Type...', () => on.openFilterPicker('type'), { sub: categoryLabel(s.category) }),
    optionItem('Show Hidden / System Files', () => on.setIncludeHidden(!current.includeHidden),
      { checked: s.includeHidden }),
    optionItem('Reset All Filters', () => on.resetAllFilters()),
    menuDivider(),
    menuHeading('FOLDERS & ACTIONS'),
    optionItem('🗂️ Browse Folders...', () => on.setFileMode('folders')),
    optionItem('☑ Select Multiple Files', () => on.enterSelectMode()),
    optionItem('📁 New Folder', () => on.newFolder()),
  );
}

function sourceRows(state) {
  const names = [];
  const seen = new Set();
  const add = (n) => {
    if (typeof n !== 'string' || seen.has(n)) return;
    seen.add(n);
    names.push(n);
  };
  DEFAULT_FILTER_APPS.forEach(add);
  for (const item of state.radarFiles) add(item.source && item.source.displayName);
  const chosen = state.selectedSource;
  return [
    { label: 'All Apps (Reset)', checked: chosen == null, pick: () => on.pickSource(null) },
    ...names.map((n) => ({
      label: n,
      checked: chosen != null && sameText(n, chosen),
      pick: () => on.pickSource(n),
    })),
  ];
}

function typeRows(state) {
  return FILE_CATEGORIES.map((c) => ({
    label: c.label,
    checked: c.key === state.category,
    pick: () => on.pickCategory(c.key),
  }));
}

function drawPicker(state) {
  const kind = state.filterPicker;
  if (kind == null) {
    pickerModal.setOpen(false);
    return;
  }
  el.pickerTitle.textContent = kind === 'source' ? 'Filter by Source App' : 'Filter by File Type';
  const rows = kind === 'source' ? sourceRows(state) : typeRows(state);
  el.pickerList.replaceChildren(...rows.map((row) =>
    h('button', { class: row.checked ? 'picker-row checked' : 'picker-row', onclick: row.pick },
      h('span', { class: 'picker-label' }, row.label),
      h('span', { class: 'mi-check' }, row.checked ? '✓' : ''))));
  pickerModal.setOpen(true);
}
