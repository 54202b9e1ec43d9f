// The Quick Jump card at the top of the Files tab: one row of pills for recent files and links.
import { backend } from './bridge.js';
import { $, h } from './dom.js';
import { state, categoryLabel } from './state.js';
import { markOptionsButton } from './filters.js';

const MAX_PILLS = 14;

export async function loadQuickJump() {
  try {
    const items = await backend.getQuickJumpItems();
    state.quickJumpItems = Array.isArray(items) ? items : [];
    drawQuickJump();
  } catch {
    // background load: silent
  }
}

function title() {
  const parts = [];
  if (state.quickJumpFilter === 'FILES') parts.push('Files');
  else if (state.quickJumpFilter === 'URLS') parts.push('Links');
  if (state.selectedSource != null) parts.push('App: ' + state.selectedSource);
  if (state.category !== 'ALL') parts.push(categoryLabel(state.category));
  return parts.length ? 'Quick Jump • ' + parts.join(' • ') : 'Quick Jump';
}

function openPill(item) {
  if (item.type === 'url') {
    backend.openURL(item.url).catch(() => {});
  } else if (item.fileItem) {
    backend.openFile(item.fileItem.path).catch(() => {});
  }
}

export function drawQuickJump() {
  $('qjTitle').textContent = title();
  markOptionsButton();
  const view = state.quickJumpFilter;
  const items = state.quickJumpItems
    .filter((it) => view === 'ALL' || (view === 'FILES' ? it.type === 'file' : it.type === 'url'))
    .slice(0, MAX_PILLS);
  const row = $('qjPills');
  if (items.length === 0) {
    row.replaceChildren(h('div', { class: 'qj-empty' }, 'No Quick Jump items yet.'));
    return;
  }
  row.replaceChildren(...items.map((it) =>
    h('button', {
      class: 'qj-pill',
      title: it.type === 'url' ? it.url : (it.fileItem ? it.fileItem.path : it.title),
      onclick: () => openPill(it),
    },
    h('span', { class: 'qj-icon' }, it.type === 'url' ? '🔗' : '⚡'),
    h('span', { class: 'qj-text' },
      h('span', { class: 'qj-name' }, it.title),
      h('span', { class: 'qj-sub' }, it.subtitle)))));
}
