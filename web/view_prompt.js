// The dialog with the compiled Gemini prompt.
import { $ } from './dom.js';
import { modalDialog } from './widgets.js';

export const keys = ['promptText'];

let el = null;
let on = null;
let modal = null;

export function bind(intents) {
  on = intents;
  el = { dialog: $('promptDialog'), text: $('promptText') };
  $('promptCopy').addEventListener('click', () => on.copyPrompt(el.text.value));
  $('promptClose').addEventListener('click', () => on.closePrompt());
  modal = modalDialog(el.dialog, { onEscape: () => on.closePrompt() });
}

export function render(state, changed) {
  if (changed.size === 0) return;
  const open = state.promptText != null;
  if (open) el.text.value = state.promptText;
  modal.setOpen(open);
  if (open) el.text.scrollTop = 0;
}
