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

// Shows a folder path in a one-line label that, when too narrow, cuts the start of the path
// rather than its end: the last folders are the ones that tell where one is. The label runs
// right to left for the cut; the path itself stays an isolated left-to-right run.
export function setPathLabel(el, path) {
  el.title = path;
  el.replaceChildren(h('bdi', { dir: 'ltr' }, path));
}

// The colour a background shows once painted over the page's own background, as [r, g, b]:
// a translucent colour counts with what shines through. Any colour the browser accepts works,
// named, hsl() and the like included, as the browser does the painting.
let paintCtx = null;
const painted = new Map();

export function paintedColor(color) {
  let rgb = painted.get(color);
  if (rgb) return rgb;
  if (!paintCtx) {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    paintCtx = canvas.getContext('2d', { willReadFrequently: true });
  }
  const page = getComputedStyle(document.body).backgroundColor;
  paintCtx.globalCompositeOperation = 'copy';
  paintCtx.fillStyle = page;
  paintCtx.fillRect(0, 0, 1, 1);
  paintCtx.globalCompositeOperation = 'source-over';
  paintCtx.fillStyle = color;
  paintCtx.fillRect(0, 0, 1, 1);
  const d = paintCtx.getImageData(0, 0, 1, 1).data;
  rgb = [d[0], d[1], d[2]];
  painted.set(color, rgb);
  return rgb;
}
