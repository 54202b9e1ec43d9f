// Actions of the Notes tab: loading, the editor, pins, and the compiled prompt.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { DEFAULT_NOTE_COLOR } from './tables.js';
import { toast, showConfirm, copyToClipboard } from './widgets.js';

export async function loadNotes() {
  try {
    const notes = await backend.getNotes();
    update({ notes: Array.isArray(notes) ? notes : [] });
  } catch (err) {
    toast('Failed to load notes: ' + err.message);
  }
}

export function setNoteSearch(text) {
  update({ noteSearch: text });
}

// Chooses a tag, or clears the choice when it is the chosen one.
export function toggleNoteTag(tag) {
  update({ selectedNoteTag: state.selectedNoteTag === tag ? null : tag });
}

export async function togglePin(id) {
  try {
    await backend.togglePinNote(id);
  } catch {
    return;
  }
  loadNotes();
}

// note: the note to edit, or null for a new one.
export function openNoteEditor(note) {
  update({
    editingNote: note || null,
    editingNoteColor: (note && note.colorHex) || DEFAULT_NOTE_COLOR,
    noteEditorOpen: true,
  });
}

export function closeNoteEditor() {
  update({ noteEditorOpen: false });
}

// Escape in the editor: closes it like Cancel, but a note with typed changes is thrown away only
// when the user says so.
export async function leaveNoteEditor(dirty) {
  if (dirty && !(await showConfirm('Discard Changes', 'Close the note without saving your changes?',
    'Discard', true))) {
    return;
  }
  closeNoteEditor();
}

export function pickNoteColor(color) {
  update({ editingNoteColor: color });
}

function parseTags(text) {
  return text.split(',')
    .map((t) => t.trim().replace(/^#/, ''))
    .filter((t) => t !== '');
}

// fields: the editor's texts as typed ({title, content, tags, isPinned}).
export async function saveNote(fields) {
  const title = fields.title.trim();
  const content = fields.content.trim();
  if (!title && !content) {
    closeNoteEditor();
    return;
  }
  try {
    await backend.saveNote({
      id: state.editingNote ? state.editingNote.id : '',
      title,
      content,
      tags: parseTags(fields.tags),
      colorHex: state.editingNoteColor,
      isPinned: fields.isPinned,
    });
  } catch {
    return; // the editor stays open with the user's text
  }
  closeNoteEditor();
  toast('Note saved');
  loadNotes();
}

export async function deleteEditingNote() {
  const note = state.editingNote;
  if (!note) return;
  const name = note.title ? '"' + note.title + '"' : '"this note"';
  const ok = await showConfirm('Delete Note', 'Delete ' + name + '?', 'Delete', true);
  if (!ok) return;
  try {
    await backend.deleteNote(note.id);
  } catch {
    return;
  }
  closeNoteEditor();
  loadNotes();
}

export async function compilePrompt() {
  let prompt;
  try {
    prompt = await backend.generateGeminiPrompt([], state.selectedNoteTag ?? '');
  } catch (err) {
    toast(err.message);
    return;
  }
  update({ promptText: String(prompt ?? '') });
}

export function copyPrompt(text) {
  copyToClipboard(text);
  toast('Prompt copied to clipboard!');
}

export function closePrompt() {
  update({ promptText: null });
}
