// The frame: the brand with the version pill and the device status line, the tab buttons and
// panels with the peer-count badge, the Quit button, and the page that remains after Quit.
import { $, h, show } from './dom.js';
import { peers } from './selectors.js';

export const keys = ['tab', 'appInfo', 'websiteUrl', 'sync', 'quitReady', 'stopped'];

let el = null;

export function bind(intents) {
  el = {
    tabs: [...document.querySelectorAll('.tab[data-tab]')],
    panels: [...document.querySelectorAll('.panel')],
    versionPill: $('versionPill'),
    deviceStatus: $('deviceStatus'),
    peerBadge: $('peerBadge'),
    quit: $('quitBtn'),
  };
  for (const b of el.tabs) b.addEventListener('click', () => intents.switchTab(b.dataset.tab));
  el.versionPill.addEventListener('click', intents.openWebsite);
  el.quit.addEventListener('click', intents.quit);
}

export function render(state, changed) {
  if (changed.has('stopped') && state.stopped) {
    document.body.replaceChildren(
      h('div', { class: 'stopped' }, 'Lumodesk has been stopped. You may close this window.'));
    return;
  }
  if (changed.has('tab')) {
    for (const b of el.tabs) b.classList.toggle('active', b.dataset.tab === state.tab);
    for (const p of el.panels) p.classList.toggle('active', p.id === 'panel-' + state.tab);
  }
  if (changed.has('websiteUrl')) el.versionPill.title = 'Visit ' + state.websiteUrl;
  if (changed.has('appInfo') && state.appInfo) {
    const info = state.appInfo;
    el.versionPill.textContent = 'v' + info.version + ' (' + info.buildNumber + ')';
  }
  if (changed.has('sync') && state.sync) {
    const s = state.sync;
    el.deviceStatus.textContent = s.deviceName + ' • ' + s.localIp + ':' + s.port;
    el.deviceStatus.title = el.deviceStatus.textContent; // the line is cut in a narrow bar
    const count = peers(state).length;
    el.peerBadge.textContent = String(count);
    show(el.peerBadge, count > 0);
  }
  if (changed.has('quitReady') && state.quitReady) {
    el.quit.title = 'Stop Lumodesk background server';
    show(el.quit, true);
  }
}
