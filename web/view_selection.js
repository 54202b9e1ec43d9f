// Selecting in the Files tab: the "☑ Select" and "+ Folder" buttons, and the batch bar with its
// actions menu.
import { $, show } from './dom.js';
import { visibleFiles } from './selectors.js';
import { bindMenuButton, menuDivider, menuItem } from './widgets.js';

export const keys = ['selectMode', 'selectedPaths', 'listedMode', 'radarFiles', 'dirFiles',
  'fileSearch', 'category', 'selectedSource'];

let el = null;
let on = null;

export function bind(intents) {
  on = intents;
  el = {
    selectBtn: $('selectBtn'), bar: $('batchBar'), count: $('batchCount'), all: $('batchAll'),
    menu: $('batchMenu'),
  };
  el.selectBtn.addEventListener('click', () => on.toggleSelectMode());
  $('newFolderBtn').addEventListener('click', () => on.newFolder());
  el.all.addEventListener('click', () => on.selectAllVisible());
  $('batchSend').addEventListener('click', () => on.sendSelected());
  $('batchClose').addEventListener('click', () => on.clearSelection());
  bindMenuButton($('batchActions'), el.menu, drawBatchMenu);
}

export function render(state, changed) {
  if (changed.size === 0) return;
  const count = state.selectedPaths.size;
  show(el.bar, state.selectMode || count > 0);
  el.selectBtn.classList.toggle('active', state.selectMode);
  el.count.textContent = count + ' selected';
  const visible = visibleFiles(state).length;
  el.all.textContent = visible > 0 && count === visible ? 'Deselect' : 'All';
}

function drawBatchMenu() {
  el.menu.replaceChildren(
    menuItem('📡 Send via Wi-Fi Drop', () => on.sendSelected()),
    menuItem('🌐 Stage in Browser Web Drop', () => on.stageSelection()),
    menuItem('📂 Move to Folder...', () => on.moveSelected()),
    menuDivider(),
    menuItem('🗑 Delete Selected', () => on.deleteSelected(), true),
  );
}
