// The note editor dialog: title, content, tags, the colour palette and the pin box.
import { $, h, show } from './dom.js';
import { modalDialog } from './widgets.js';
import { NOTE_COLORS } from './tables.js';

export const keys = ['noteEditorOpen', 'editingNote', 'editingNoteColor'];

let el = null;
let on = null;
let modal = null;
let filled = ''; // the fields as the editor filled them, to tell whether anything was typed

export function bind(intents) {
  on = intents;
  el = {
    dialog: $('noteDialog'), heading: $('noteEditorTitle'), title: $('noteTitle'),
    content: $('noteContent'), tags: $('noteTagsInput'), pinned: $('notePinned'),
    palette: $('notePalette'), del: $('noteDelete'),
  };
  $('noteSave').addEventListener('click', () => on.saveNote({
    title: el.title.value,
    content: el.content.value,
    tags: el.tags.value,
    isPinned: el.pinned.checked,
  }));
  $('noteCancel').addEventListener('click', () => on.closeNoteEditor());
  el.del.addEventListener('click', () => on.deleteEditingNote());
  // Escape leaves the editor like Cancel, but asks first when something was typed.
  modal = modalDialog(el.dialog, {
    onEscape: () => on.leaveNoteEditor(fields() !== filled),
    initialFocus: () => el.title,
  });
}

export function render(state, changed) {
  if (changed.size === 0) return;
  if (!state.noteEditorOpen) {
    modal.setOpen(false);
    return;
  }
  // Opening fills the fields from the note; after that they hold what the user types.
  if (changed.has('noteEditorOpen') || changed.has('editingNote')) {
    const note = state.editingNote;
    el.heading.textContent = note ? 'Edit Note' : 'New Story Note';
    el.title.value = note ? note.title : '';
    el.content.value = note ? note.content : '';
    el.tags.value = note ? (note.tags || []).join(', ') : '';
    el.pinned.checked = !!(note && note.isPinned);
    show(el.del, !!note);
    filled = fields();
  }
  // A colour that is not in the palette marks no dot.
  el.palette.replaceChildren(...NOTE_COLORS.map((c) => {
    const dot = h('button', {
      class: c === state.editingNoteColor ? 'color-dot active' : 'color-dot',
      title: c,
      'aria-label': 'Colour ' + c,
      onclick: () => on.pickNoteColor(c),
    });
    dot.style.backgroundColor = c;
    return dot;
  }));
  modal.setOpen(true);
}

function fields() {
  return JSON.stringify([el.title.value, el.content.value, el.tags.value, el.pinned.checked]);
}
