// "May Send Without Asking": every sender whose files are stored without the user being asked,
// as the last snapshot lists them. Devices trusted by their key are remembered across restarts
// and are forgotten with "Forget"; the others hold for this run only (an address trusted, or an
// approval for the minutes after an accept) and end with "Stop". The next file from either asks.
import { $, h } from './dom.js';

export const keys = ['sync'];

let el = null;
let on = null;
let drawn = ''; // what the list was last drawn from, so that a poll keeps the focus in place

export function bind(intents) {
  on = intents;
  el = { list: $('maySendList') };
}

let clock = null;
function untilText(ms) {
  if (!clock) clock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
  return clock.format(ms);
}

// The row's two lines and its button, by kind.
export function maySendRow(c) {
  const key = c.shortFingerprint ? '🔒 ' + c.shortFingerprint : '';
  const name = c.name || key || c.host;
  // The key or the address under the name, unless the name is that already.
  const who = [key || c.host].filter((t) => t && t !== name);
  switch (c.kind) {
    case 'device':
      return { name, meta: [...who, 'Trusted device, remembered'].join(' • '), button: 'Forget' };
    case 'address':
      return { name, meta: [...who, 'Not encrypted', 'Trusted until Lumodesk quits'].join(' • '), button: 'Stop' };
    default:
      return {
        name,
        meta: [...who, 'Approved until ' + untilText(Number(c.approvedUntil) || Date.now())].join(' • '),
        button: 'Stop',
      };
  }
}

export function render(state, changed) {
  if (!changed.has('sync') || !state.sync) return;
  const list = Array.isArray(state.sync.maySend) ? state.sync.maySend : [];
  const signature = JSON.stringify(list);
  if (signature === drawn) return;
  drawn = signature;
  if (list.length === 0) {
    el.list.replaceChildren(h('p', { class: 'maysend-empty' }, 'No one: every file asks first.'));
    return;
  }
  el.list.replaceChildren(...list.map((c) => {
    const row = maySendRow(c);
    return h('div', { class: 'maysend-row ' + c.kind },
      h('span', { class: 'maysend-info' },
        h('span', { class: 'name', title: row.name }, row.name),
        h('span', { class: 'meta' }, row.meta)),
      h('button', {
        class: 'btn btn-ghost btn-small',
        type: 'button',
        'aria-label': row.button + ' ' + row.name,
        onclick: () => on.stopSender(c.id),
      }, row.button));
  }));
}
