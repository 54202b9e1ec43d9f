// The About card of the Wi-Fi Drop tab.
import { $ } from './dom.js';

export const keys = ['appInfo', 'websiteUrl'];

let el = null;

export function bind(intents) {
  el = { version: $('aboutVersion'), built: $('aboutBuilt'), website: $('aboutWebsite') };
  el.website.addEventListener('click', intents.openWebsite);
}

export function render(state, changed) {
  if (changed.has('websiteUrl')) el.website.textContent = state.websiteUrl;
  if (changed.has('appInfo') && state.appInfo) {
    const info = state.appInfo;
    el.version.textContent =
      (info.name || 'Lumodesk') + ' Desktop • v' + info.version + ' (Build ' + info.buildNumber + ')';
    el.built.textContent = info.buildDate ? 'Built ' + info.buildDate : '';
  }
}
