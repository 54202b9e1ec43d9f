// The frame every view lives in: tabs, toasts, the shared confirm/input dialog, menus,
// application information and the Quit flow.
import { apiPost, backend } from './bridge.js';
import { $, h, show } from './dom.js';
import { state } from './state.js';
import { loadListing } from './files.js';
import { loadNotes } from './notes.js';
import { refreshSync } from './sync.js';

const TOAST_MS = 2800;
let websiteUrl = 'https://lumodesk.app';
let toastTimer = 0;
let pollTimer = 0;

export function toast(message) {
  const box = $('toast');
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

// The shared dialog serves both showConfirm and showInput; a new request settles an open one
// as cancelled so that no caller waits forever.
let settleShared = null;

function openShared({ title, message, confirmLabel, danger, withInput, value }) {
  if (settleShared) settleShared(null);
  const dlg = $('sharedDialog');
  const input = $('sharedInput');
  const ok = $('sharedOk');
  const cancel = $('sharedCancel');
  $('sharedTitle').textContent = title;
  $('sharedMessage').textContent = message;
  show(input, withInput);
  input.value = value;
  ok.textContent = confirmLabel;
  ok.className = 'btn ' + (danger ? 'btn-danger' : 'btn-primary');
  // Focus goes back where it was, so that keyboard users carry on from there.
  const returnTo = document.activeElement;
  return new Promise((resolve) => {
    const settle = (answer) => {
      settleShared = null;
      ok.onclick = null;
      cancel.onclick = null;
      input.onkeydown = null;
      if (dlg.contains(document.activeElement) && returnTo && returnTo.isConnected) returnTo.focus();
      dlg.classList.add('hidden');
      resolve(answer);
    };
    settleShared = settle;
    ok.onclick = () => settle(withInput ? input.value : true);
    cancel.onclick = () => settle(null);
    if (withInput) {
      input.onkeydown = (e) => {
        if (e.isComposing) return; // Enter and Escape belong to the input method then
        if (e.key === 'Enter') {
          e.preventDefault();
          settle(input.value);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          settle(null);
        }
      };
      setTimeout(() => {
        input.focus();
        input.select();
      }, 30);
    }
    dlg.classList.remove('hidden');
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

// Shows a menu that opener opened. A menu opened from the keyboard (a click without a pointer)
// takes the focus on its first entry.
export function showMenu(menu, opener, fromKeyboard) {
  menu.classList.remove('hidden');
  menuOpener = opener;
  if (fromKeyboard) {
    const first = menu.querySelector('.menu-item');
    if (first) first.focus();
  }
}

// A drop-down button: its click never reaches the document, and a second click closes the
// menu. onOpen redraws the menu's entries just before it shows.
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

export function switchTab(name) {
  closeAllMenus();
  state.tab = name;
  for (const b of document.querySelectorAll('.tab[data-tab]')) {
    b.classList.toggle('active', b.dataset.tab === name);
  }
  for (const p of document.querySelectorAll('.panel')) {
    p.classList.toggle('active', p.id === 'panel-' + name);
  }
  if (name === 'files') loadListing();
  else if (name === 'notes') loadNotes();
  else if (name === 'sync') refreshSync();
}

function openWebsite() {
  backend.openURL(websiteUrl).catch(() => {});
}

function setWebsite(url) {
  websiteUrl = url;
  $('versionPill').title = 'Visit ' + url;
  $('aboutWebsite').textContent = url;
}

export async function loadAppInfo() {
  try {
    const info = await backend.getAppInfo();
    if (!info) return;
    if (info.websiteUrl) setWebsite(info.websiteUrl);
    $('versionPill').textContent = 'v' + info.version + ' (' + info.buildNumber + ')';
    $('aboutVersion').textContent =
      (info.name || 'Lumodesk') + ' Desktop • v' + info.version + ' (Build ' + info.buildNumber + ')';
    $('aboutBuilt').textContent = info.buildDate ? 'Built ' + info.buildDate : '';
  } catch {
    // keep the built-in texts
  }
}

async function quit() {
  const ok = await showConfirm('Quit Lumodesk', 'Stop Lumodesk and close Wi-Fi Drop?', 'Quit', true);
  if (!ok) return;
  // No poll may start against a server that is shutting down.
  clearInterval(pollTimer);
  try {
    await apiPost('/api/shutdown', {});
  } catch {
    // the server may already be gone
  }
  // Replies still under way find their views gone; their failures mean nothing any more.
  window.addEventListener('unhandledrejection', (e) => e.preventDefault());
  document.body.replaceChildren(
    h('div', { class: 'stopped' }, 'Lumodesk has been stopped. You may close this window.'),
  );
}

export function bindShell() {
  for (const b of document.querySelectorAll('.tab[data-tab]')) {
    b.addEventListener('click', () => switchTab(b.dataset.tab));
  }
  document.addEventListener('click', closeAllMenus);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeAllMenus();
  });
  setWebsite(websiteUrl);
  $('versionPill').addEventListener('click', openWebsite);
  $('aboutWebsite').addEventListener('click', openWebsite);
}

export function showQuit() {
  const btn = $('quitBtn');
  btn.title = 'Stop Lumodesk background server';
  btn.addEventListener('click', quit);
  show(btn, true);
}

export function startPolling() {
  pollTimer = setInterval(refreshSync, 2000);
}
