// Small DOM helpers. Every text that reaches the page goes in as a text node, so names and
// messages from the server can never become markup.

export const $ = (id) => document.getElementById(id);

// h('div', {class: 'x', title: t, onclick: fn}, child, 'text', [more]) builds an element.
// Strings become text nodes; null, undefined and false children are skipped.
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const key in props) {
      const v = props[key];
      if (v == null || v === false) continue;
      if (key === 'class') el.className = v;
      else if (key === 'text') el.textContent = v;
      else if (key === 'dataset') Object.assign(el.dataset, v);
      else if (key === 'style') el.style.cssText = v;
      else if (key.startsWith('on')) el.addEventListener(key.slice(2), v);
      else if (v === true) el.setAttribute(key, '');
      else el.setAttribute(key, v);
    }
  }
  appendAll(el, children);
  return el;
}

function appendAll(el, children) {
  for (const c of children) {
    if (c == null || c === false) continue;
    if (Array.isArray(c)) appendAll(el, c);
    else el.append(c);
  }
}

export function show(el, visible) {
  el.classList.toggle('hidden', !visible);
}

// Opens or closes one of the page's dialogs (backdrop elements with class "modal").
export function openModal(el) {
  el.classList.remove('hidden');
}

export function closeModal(el) {
  el.classList.add('hidden');
}

// The last path element after stripping trailing separators; "" for an empty path.
export function baseName(path) {
  const p = String(path || '').replace(/[\/\\]+$/, '');
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return p.slice(i + 1);
}

// Parent folder for the main view and the file picker: "/" when there is nothing above.
export function parentDir(path) {
  const p = String(path || '').replace(/[\/\\]+$/, '');
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  if (i <= 0) return '/';
  return p.slice(0, i);
}

// Shows a folder path in a one-line label that, when too narrow, cuts the start of the path
// rather than its end: the last folders are the ones that tell where one is. The label runs
// right to left for the cut; the path itself stays an isolated left-to-right run.
export function setPathLabel(el, path) {
  el.title = path;
  el.replaceChildren(h('bdi', { dir: 'ltr' }, path));
}

export function sameText(a, b) {
  return String(a).toLowerCase() === String(b).toLowerCase();
}
