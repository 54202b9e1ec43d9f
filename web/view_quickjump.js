// The Quick Jump card at the top of the Files tab: its title and one row of pills for recent
// files and links.
import { $, h } from './dom.js';
import { quickJumpPills, quickJumpTitle } from './selectors.js';

export const keys = ['quickJumpItems', 'quickJumpFilter', 'selectedSource', 'category'];

let el = null;
let on = null;

export function bind(intents) {
  on = intents;
  el = { title: $('qjTitle'), pills: $('qjPills') };
}

export function render(state, changed) {
  if (changed.size === 0) return; // index.html shows the card before the first load
  el.title.textContent = quickJumpTitle(state);
  drawPills(state);
}

function drawPills(state) {
  const items = quickJumpPills(state);
  if (items.length === 0) {
    el.pills.replaceChildren(h('div', { class: 'qj-empty' }, 'No Quick Jump items yet.'));
    return;
  }
  el.pills.replaceChildren(...items.map((it) =>
    h('button', {
      class: 'qj-pill',
      title: it.type === 'url' ? it.url : (it.fileItem ? it.fileItem.path : it.title),
      onclick: () => on.openQuickJumpItem(it),
    },
    h('span', { class: 'qj-icon' }, it.type === 'url' ? '🔗' : '⚡'),
    h('span', { class: 'qj-text' },
      h('span', { class: 'qj-name' }, it.title),
      h('span', { class: 'qj-sub' }, it.subtitle)))));
}
