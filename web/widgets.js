// The widget kit: the toast, the shared confirm/input dialog, drop-down and floating menus,
// the clipboard, and small pieces of markup that several views share. It imports only dom.js
// and knows nothing of the store: views and actions hand it texts and callbacks.
import { $, h, show } from './dom.js';

const TOAST_MS = 2800;
let toastTimer = 0;

export function toast(message) {
  const box = $('toast');
  if (!box) return; // the page has been stopped
  box.textContent = message;
  box.classList.add('visible');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => box.classList.remove('visible'), TOAST_MS);
}

// Writes text to the clipboard; falls back to the copy command where the async API is missing
// or refused. Reports success, though callers toast regardless.
export async function copyToClipboard(text) {
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the copy command
  }
  const area = h('textarea', {
    style: 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;',
    readonly: true,
  });
  area.value = text;
  document.body.append(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}

// Dialogs and the keyboard. Every dialog of the page is a .modal backdrop around a .dialog box,
// shown and hidden by its view (or by the shared dialog below) through modalDialog. While dialogs
// are open, the one last in the document (the shared dialog is last, so it tops a view dialog it
// opened over) owns the keyboard: Tab and Shift+Tab cycle through its controls and never reach
// the page behind, and Escape does what its owner says. It takes the focus when it opens, and the
// focus goes back to what had it once it closes.
const openModals = new Map(); // modal element -> { onEscape, initialFocus, returnTo }

const FOCUSABLE = 'button, input, textarea, select, a[href], [tabindex]:not([tabindex="-1"])';

function topModal() {
  let top = null;
  for (const m of openModals.keys()) {
    if (!top || top.compareDocumentPosition(m) & Node.DOCUMENT_POSITION_FOLLOWING) top = m;
  }
  return top;
}

const visible = (node) => node.isConnected && node.getClientRects().length > 0;

function focusables(modal) {
  return [...modal.querySelectorAll(FOCUSABLE)].filter((n) => !n.disabled && visible(n));
}

function focusInto(modal) {
  const entry = openModals.get(modal);
  const wanted = entry && entry.initialFocus && entry.initialFocus();
  const box = modal.querySelector('.dialog') || modal;
  (wanted && visible(wanted) ? wanted : box).focus();
}

function onDialogKey(e) {
  const top = topModal();
  if (!top || e.isComposing) return;
  if (e.key === 'Escape') {
    const { onEscape } = openModals.get(top);
    e.preventDefault();
    e.stopPropagation();
    if (onEscape) onEscape();
    return;
  }
  if (e.key !== 'Tab') return;
  const list = focusables(top);
  const active = document.activeElement;
  const inside = top.contains(active);
  if (list.length === 0) {
    e.preventDefault();
    focusInto(top);
    return;
  }
  const first = list[0];
  const last = list[list.length - 1];
  // Inside the list the browser's own order stays within the dialog; only its ends, the box
  // itself and a focus lost to the page (a click on the backdrop) need sending round.
  if (e.shiftKey && (!inside || active === first || !list.includes(active))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || active === last || !list.includes(active))) {
    e.preventDefault();
    first.focus();
  }
}

let keysBound = false;

// A dialog whose view calls setOpen(open) on every drawing; only changes count. onEscape: what
// Escape does while it is the top dialog (nothing when null). initialFocus: a function giving
// the control that takes the focus on opening; the dialog box itself when it gives none.
export function modalDialog(modal, { onEscape = null, initialFocus = null } = {}) {
  if (!keysBound) {
    // Capturing, so that Escape reaches the dialog before the page's own handlers.
    document.addEventListener('keydown', onDialogKey, true);
    keysBound = true;
  }
  const box = modal.querySelector('.dialog');
  if (box) {
    if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1');
    box.setAttribute('aria-modal', 'true');
  }
  return {
    setOpen(open) {
      const isOpen = openModals.has(modal);
      if (open === isOpen) return;
      if (open) {
        openModals.set(modal, { onEscape, initialFocus, returnTo: document.activeElement });
        show(modal, true);
        if (topModal() === modal) focusInto(modal);
        else openModals.get(modal).returnTo = null; // it waits under the top one
        return;
      }
      const wasTop = topModal() === modal;
      const { returnTo } = openModals.get(modal);
      const hadFocus = modal.contains(document.activeElement) ||
        document.activeElement === document.body || document.activeElement == null;
      openModals.delete(modal);
      show(modal, false);
      if (!wasTop || !hadFocus) return;
      const next = topModal();
      if (returnTo && visible(returnTo) && (!next || next.contains(returnTo))) {
        returnTo.focus();
      } else if (next) {
        // A dialog that opened beneath this one gets the focus now, and later gives it to what
        // this one would have.
        const entry = openModals.get(next);
        if (!entry.returnTo) entry.returnTo = returnTo;
        focusInto(next);
      }
    },
  };
}

// The shared dialog serves both showConfirm and showInput; a new request settles an open one
// as cancelled so that no caller waits forever.
let settleShared = null;
let sharedModal = null;
let sharedWithInput = false;

function openShared({ title, message, confirmLabel, danger, withInput, value }) {
  if (settleShared) settleShared(null);
  const dlg = $('sharedDialog');
  const input = $('sharedInput');
  const ok = $('sharedOk');
  const cancel = $('sharedCancel');
  if (!sharedModal) {
    sharedModal = modalDialog(dlg, {
      onEscape: () => settleShared && settleShared(null),
      initialFocus: () => (sharedWithInput ? input : null),
    });
  }
  sharedWithInput = withInput;
  $('sharedTitle').textContent = title;
  $('sharedMessage').textContent = message;
  show(input, withInput);
  input.value = value;
  ok.textContent = confirmLabel;
  ok.className = 'btn ' + (danger ? 'btn-danger' : 'btn-primary');
  return new Promise((resolve) => {
    const settle = (answer) => {
      settleShared = null;
      ok.onclick = null;
      cancel.onclick = null;
      input.onkeydown = null;
      sharedModal.setOpen(false);
      resolve(answer);
    };
    settleShared = settle;
    ok.onclick = () => settle(withInput ? input.value : true);
    cancel.onclick = () => settle(null);
    if (withInput) {
      input.onkeydown = (e) => {
        if (e.isComposing) return; // Enter belongs to the input method then
        if (e.key === 'Enter') {
          e.preventDefault();
          settle(input.value);
        }
      };
    }
    sharedModal.setOpen(true);
    if (withInput) input.select();
  });
}

export async function showConfirm(title, message, confirmLabel = 'Confirm', danger = false) {
  const answer = await openShared({ title, message, confirmLabel, danger, withInput: false, value: '' });
  return answer === true;
}

export function showInput(title, message, defaultValue = '', confirmLabel = 'Save') {
  return openShared({ title, message, confirmLabel, danger: false, withInput: true, value: defaultValue });
}

const MENU_IDS = ['optionsMenu', 'batchMenu', 'contextMenu'];

// The button that opened the menu now shown; focus goes back to it when the menu closes with
// the focus inside, so that keyboard users do not land on the page's start.
let menuOpener = null;

export function closeAllMenus() {
  // After Quit the menus are gone while the document's handlers still call here.
  const menus = MENU_IDS.map($).filter(Boolean);
  const active = document.activeElement;
  const focusInMenu = menus.some((m) => m.contains(active));
  for (const m of menus) m.classList.add('hidden');
  for (const b of document.querySelectorAll('[aria-expanded="true"]')) b.setAttribute('aria-expanded', 'false');
  if (focusInMenu && menuOpener && menuOpener.isConnected) menuOpener.focus();
  menuOpener = null;
}

// A click anywhere else, or Escape, closes every menu.
export function bindMenuDismissal() {
  document.addEventListener('click', closeAllMenus);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeAllMenus();
  });
}

// Shows a menu that opener opened. A menu opened from the keyboard (a click without a pointer)
// takes the focus on its first entry.
function showMenu(menu, opener, fromKeyboard) {
  menu.classList.remove('hidden');
  menuOpener = opener;
  if (fromKeyboard) {
    const first = menu.querySelector('.menu-item');
    if (first) first.focus();
  }
}

// A drop-down button: its click never reaches the document, and a second click closes the
// menu. onOpen fills the menu's entries just before it shows.
export function bindMenuButton(button, menu, onOpen) {
  button.setAttribute('aria-haspopup', 'menu');
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    const wasClosed = menu.classList.contains('hidden');
    closeAllMenus();
    if (wasClosed) {
      if (onOpen) onOpen();
      button.setAttribute('aria-expanded', 'true');
      showMenu(menu, button, e.detail === 0);
    }
  });
  menu.addEventListener('click', (e) => e.stopPropagation());
}

// Shows a floating menu with these entries at (x, y), moved so that it stays inside the
// viewport. opener, when given, takes the focus back when the menu closes.
export function openMenuAt(menu, entries, x, y, opener = null, fromKeyboard = false) {
  closeAllMenus();
  menu.replaceChildren(...entries);
  menu.style.left = '0px';
  menu.style.top = '0px';
  menu.classList.remove('hidden');
  const w = menu.offsetWidth;
  const hgt = menu.offsetHeight;
  const left = Math.min(x, Math.max(8, window.innerWidth - w - 12));
  const top = Math.min(y, Math.max(8, window.innerHeight - hgt - 12));
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
  showMenu(menu, opener, fromKeyboard);
}

// A menu entry: closes all menus, then acts.
export function menuItem(label, onPick, danger = false) {
  return h('button', {
    class: danger ? 'menu-item danger' : 'menu-item',
    role: 'menuitem',
    onclick: (e) => {
      e.stopPropagation();
      closeAllMenus();
      onPick();
    },
  }, h('span', { class: 'mi-main' }, h('span', { class: 'mi-label' }, label)));
}

// An entry of an options menu: an optional second line (sub) and a tick column.
export function optionItem(label, onPick, { sub = null, checked = false } = {}) {
  return h('button', {
    class: 'menu-item' + (sub != null ? ' two-line' : ''),
    role: 'menuitem',
    onclick: (e) => {
      e.stopPropagation();
      closeAllMenus();
      onPick();
    },
  },
  h('span', { class: 'mi-main' },
    h('span', { class: 'mi-label' }, label),
    sub != null ? h('span', { class: 'mi-sub' }, sub) : null),
  h('span', { class: 'mi-check' }, checked ? '✓' : ''));
}

export function menuDivider() {
  return h('div', { class: 'menu-divider' });
}

export function menuHeading(text) {
  return h('div', { class: 'menu-heading' }, text);
}

// One device of a peer list, from selectors' peerRowModel: the tick (the row's keyboard handle),
// the platform icon, the name and the line under it, then the row's own buttons, if any. A click
// anywhere on the row, the tick's included, calls onToggle.
export function peerRow({ className, icon, name, meta, security, ticked }, onToggle, buttons = null) {
  return h('div', { class: className, onclick: onToggle },
    h('button', {
      class: ticked ? 'tick on' : 'tick',
      type: 'button',
      role: 'checkbox',
      'aria-checked': ticked ? 'true' : 'false',
      'aria-label': name,
    }),
    h('span', { class: 'peer-icon' }, icon),
    h('span', { class: 'peer-info' },
      h('span', { class: 'name', title: name }, name),
      h('span', { class: 'meta' }, meta),
      security ? h('span', { class: 'peer-security ' + security.kind }, security.text) : null),
    buttons);
}

// The card for a folder the system would not let the program read.
export function accessIssueCard(issue, onPrivacy, refreshLabel, onRefresh) {
  return h('div', { class: 'access-card' },
    h('div', { class: 'access-title' }, '🔒 ' + issue.title),
    h('div', { class: 'access-text' }, issue.guidance),
    h('div', { class: 'access-actions' },
      issue.canOpenPrivacySettings
        ? h('button', { class: 'btn btn-ghost', onclick: onPrivacy }, '⚙ Open macOS Privacy Settings')
        : null,
      h('button', { class: 'btn btn-ghost', onclick: onRefresh }, refreshLabel)));
}

// Calls onClose for a click on the dialog's backdrop itself. Only a click that also began on the
// backdrop counts: selecting text in a field and releasing the button outside must not close.
export function closeOnBackdrop(modal, onClose) {
  let pressedOnBackdrop = false;
  modal.addEventListener('mousedown', (e) => {
    pressedOnBackdrop = e.target === modal;
  });
  modal.addEventListener('click', (e) => {
    if (e.target === modal && pressedOnBackdrop) onClose();
    pressedOnBackdrop = false;
  });
}
