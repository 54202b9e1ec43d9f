// The Notes tab: the toolbar, the tag chips, and the grid of coloured note cards.
import { $, h, show, paintedColor } from './dom.js';
import { DEFAULT_NOTE_COLOR } from './tables.js';
import { recordTime } from './dates.js';
import { textToneOn } from './contrast.js';
import { noteTags, visibleNotes } from './selectors.js';

export const keys = ['notes', 'noteSearch', 'selectedNoteTag'];

let el = null;
let on = null;

export function bind(intents) {
  on = intents;
  el = { tags: $('noteTags'), grid: $('noteGrid') };
  $('noteSearch').addEventListener('input', (e) => on.setNoteSearch(e.target.value));
  $('newNoteBtn').addEventListener('click', () => on.openNoteEditor(null));
  $('compileBtn').addEventListener('click', () => on.compilePrompt());
}

export function render(state, changed) {
  if (changed.size === 0) return;
  const tags = noteTags(state.notes);
  el.tags.replaceChildren(...tags.map((t) =>
    h('button', {
      class: t === state.selectedNoteTag ? 'chip active' : 'chip',
      onclick: () => on.toggleNoteTag(t),
    }, '#' + t)));
  show(el.tags, tags.length > 0);

  const notes = visibleNotes(state);
  if (notes.length === 0) {
    // The search and the tag chip filter by title, content and tags; with notes hidden by them,
    // "no notes yet" would be untrue.
    el.grid.replaceChildren(h('div', { class: 'empty' }, state.notes.length
      ? 'No notes match this search or tag.'
      : 'No story notes yet. Click "+ New Note" to start capturing memories.'));
    return;
  }
  el.grid.replaceChildren(...notes.map(noteCard));
  // Long texts are cut at the box's height; those fade out instead of ending in half a line.
  for (const c of el.grid.querySelectorAll('.note-content')) {
    c.classList.toggle('clipped', c.scrollHeight > c.clientHeight + 1);
  }
}

// The colour comes unchecked from a file the user may have edited by hand: only a colour is
// taken (never an image such as url(...), nor a keyword such as inherit), and anything else
// falls back to the default.
const NOT_A_COLOUR = /^(currentcolor|inherit|initial|unset|revert|revert-layer)$/i;

function cardColor(colorHex) {
  const probe = document.createElement('div').style;
  probe.backgroundColor = colorHex || DEFAULT_NOTE_COLOR;
  const v = probe.backgroundColor;
  return v && !NOT_A_COLOUR.test(v) ? v : DEFAULT_NOTE_COLOR;
}

function noteCard(note) {
  const open = () => on.openNoteEditor(note);
  const card = h('div', { class: 'note-card', tabindex: '0', onclick: open },
    h('div', { class: 'note-head' },
      h('div', { class: 'note-title', title: note.title || 'Untitled' },
        (note.isPinned ? '📌 ' : '') + (note.title || 'Untitled')),
      h('button', {
        class: note.isPinned ? 'icon-btn pin on' : 'icon-btn pin',
        title: 'Toggle Pin',
        'aria-label': (note.isPinned ? 'Unpin ' : 'Pin ') + (note.title || 'Untitled'),
        'aria-pressed': note.isPinned ? 'true' : 'false',
        onclick: (e) => {
          e.stopPropagation();
          on.togglePin(note.id);
        },
      }, note.isPinned ? '★' : '☆')),
    h('div', { class: 'note-content' }, note.content),
    (note.tags || []).length
      ? h('div', { class: 'note-tags' }, ...note.tags.map((t) => h('span', { class: 'note-tag' }, '#' + t)))
      : null,
    h('div', { class: 'note-time' }, recordTime(note)));
  const color = cardColor(note.colorHex);
  card.style.backgroundColor = color;
  // Light text suits the palette's dark colours; a light colour from a hand-edited file gets
  // dark text instead.
  if (textToneOn(paintedColor(color)) === 'dark') card.classList.add('tone-dark');
  card.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target === card) open();
  });
  return card;
}
