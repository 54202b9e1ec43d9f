// The Notes tab: coloured note cards with search and tag filter, the note editor, and the
// compiled Gemini prompt.
import { backend } from './bridge.js';
import { $, h, show, openModal, closeModal } from './dom.js';
import { state, NOTE_COLORS, DEFAULT_NOTE_COLOR } from './state.js';
import { toast, showConfirm, copyToClipboard } from './shell.js';

export async function loadNotes() {
  try {
    const notes = await backend.getNotes();
    state.notes = Array.isArray(notes) ? notes : [];
    drawNotes();
  } catch (err) {
    toast('Failed to load notes: ' + err.message);
  }
}

function allTags() {
  const tags = new Set();
  for (const n of state.notes) for (const t of n.tags || []) tags.add(t);
  // Code-unit order, so upper-case tags come before lower-case ones.
  return [...tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

function passes(note, search) {
  if (search) {
    const hit = String(note.title).toLowerCase().includes(search) ||
      String(note.content).toLowerCase().includes(search) ||
      (note.tags || []).some((t) => String(t).toLowerCase().includes(search));
    if (!hit) return false;
  }
  return state.selectedNoteTag == null || (note.tags || []).includes(state.selectedNoteTag);
}

export function drawNotes() {
  const tagRow = $('noteTags');
  const tags = allTags();
  tagRow.replaceChildren(...tags.map((t) =>
    h('button', {
      class: t === state.selectedNoteTag ? 'chip active' : 'chip',
      onclick: () => {
        state.selectedNoteTag = state.selectedNoteTag === t ? null : t;
        drawNotes();
      },
    }, '#' + t)));
  show(tagRow, tags.length > 0);

  const search = state.noteSearch.trim().toLowerCase();
  const notes = state.notes.filter((n) => passes(n, search));
  const grid = $('noteGrid');
  if (notes.length === 0) {
    grid.replaceChildren(h('div', { class: 'empty' },
      'No story notes yet. Click "+ New Note" to start capturing memories.'));
    return;
  }
  grid.replaceChildren(...notes.map(noteCard));
  // Long texts are cut at the box's height; those fade out instead of ending in half a line.
  for (const el of grid.querySelectorAll('.note-content')) {
    el.classList.toggle('clipped', el.scrollHeight > el.clientHeight + 1);
  }
}

function noteCard(note) {
  const card = h('div', { class: 'note-card', tabindex: '0', onclick: () => openEditor(note) },
    h('div', { class: 'note-head' },
      h('div', { class: 'note-title', title: note.title || 'Untitled' },
        (note.isPinned ? '📌 ' : '') + (note.title || 'Untitled')),
      h('button', {
        class: note.isPinned ? 'icon-btn pin on' : 'icon-btn pin',
        title: 'Toggle Pin',
        onclick: async (e) => {
          e.stopPropagation();
          try {
            await backend.togglePinNote(note.id);
          } catch {
            return;
          }
          loadNotes();
        },
      }, note.isPinned ? '★' : '☆')),
    h('div', { class: 'note-content' }, note.content),
    (note.tags || []).length
      ? h('div', { class: 'note-tags' }, ...note.tags.map((t) => h('span', { class: 'note-tag' }, '#' + t)))
      : null,
    h('div', { class: 'note-time' }, note.timestamp));
  // The colour comes unchecked from a file the user may have edited by hand: only a colour is
  // taken (never an image such as url(...)), and anything else falls back to the default.
  card.style.backgroundColor = note.colorHex || DEFAULT_NOTE_COLOR;
  if (!card.style.backgroundColor) card.style.backgroundColor = DEFAULT_NOTE_COLOR;
  card.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target === card) openEditor(note);
  });
  return card;
}

function drawPalette() {
  $('notePalette').replaceChildren(...NOTE_COLORS.map((c) => {
    const dot = h('button', {
      class: c === state.editingNoteColor ? 'color-dot active' : 'color-dot',
      title: c,
      'aria-label': 'Colour ' + c,
      onclick: () => {
        state.editingNoteColor = c;
        drawPalette();
      },
    });
    dot.style.backgroundColor = c;
    return dot;
  }));
}

function openEditor(note) {
  state.editingNote = note || null;
  state.editingNoteColor = (note && note.colorHex) || DEFAULT_NOTE_COLOR;
  $('noteEditorTitle').textContent = note ? 'Edit Note' : 'New Story Note';
  $('noteTitle').value = note ? note.title : '';
  $('noteContent').value = note ? note.content : '';
  $('noteTagsInput').value = note ? (note.tags || []).join(', ') : '';
  $('notePinned').checked = !!(note && note.isPinned);
  show($('noteDelete'), !!note);
  drawPalette();
  openModal($('noteDialog'));
}

function parseTags(text) {
  return text.split(',')
    .map((t) => t.trim().replace(/^#/, ''))
    .filter((t) => t !== '');
}

async function saveNote() {
  const title = $('noteTitle').value.trim();
  const content = $('noteContent').value.trim();
  if (!title && !content) {
    closeModal($('noteDialog'));
    return;
  }
  try {
    await backend.saveNote({
      id: state.editingNote ? state.editingNote.id : '',
      title,
      content,
      tags: parseTags($('noteTagsInput').value),
      colorHex: state.editingNoteColor,
      isPinned: $('notePinned').checked,
    });
  } catch {
    return; // the editor stays open with the user's text
  }
  closeModal($('noteDialog'));
  toast('Note saved');
  loadNotes();
}

async function deleteNote() {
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
  closeModal($('noteDialog'));
  loadNotes();
}

async function compilePrompt() {
  let prompt;
  try {
    prompt = await backend.generateGeminiPrompt([], state.selectedNoteTag ?? '');
  } catch (err) {
    toast(err.message);
    return;
  }
  $('promptText').value = prompt;
  openModal($('promptDialog'));
  $('promptText').scrollTop = 0;
}

export function bindNotes() {
  $('noteSearch').addEventListener('input', (e) => {
    state.noteSearch = e.target.value;
    drawNotes();
  });
  $('newNoteBtn').addEventListener('click', () => openEditor(null));
  $('compileBtn').addEventListener('click', compilePrompt);
  $('noteSave').addEventListener('click', saveNote);
  $('noteCancel').addEventListener('click', () => closeModal($('noteDialog')));
  $('noteDelete').addEventListener('click', deleteNote);
  $('promptCopy').addEventListener('click', () => {
    copyToClipboard($('promptText').value);
    toast('Prompt copied to clipboard!');
  });
  $('promptClose').addEventListener('click', () => closeModal($('promptDialog')));
}
