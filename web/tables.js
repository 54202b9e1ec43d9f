// Fixed tables of the page and lookups in them. No state lives here (see store.js).

export const FILE_CATEGORIES = [
  { key: 'ALL', label: 'All File Types' },
  { key: 'DOCUMENTS', label: 'Documents' },
  { key: 'IMAGES', label: 'Images' },
  { key: 'VIDEOS', label: 'Videos' },
  { key: 'AUDIO', label: 'Audio' },
  { key: 'ARCHIVES', label: 'Archives' },
  { key: 'APPS', label: 'Installers' },
  { key: 'OTHER', label: 'Other' },
];

export const CATEGORY_CHIPS = [
  { key: 'ALL', label: 'All' },
  { key: 'IMAGES', label: 'Images' },
  { key: 'DOCUMENTS', label: 'Documents' },
  { key: 'VIDEOS', label: 'Videos' },
  { key: 'AUDIO', label: 'Audio' },
  { key: 'ARCHIVES', label: 'Archives' },
  { key: 'APPS', label: 'Installers' },
];

export const DEFAULT_FILTER_APPS = [
  'Chrome', 'WhatsApp', 'WeChat', 'Telegram', 'Slack', 'Messenger', 'Browser', 'Downloads',
];

export const NOTE_COLORS = [
  '#25282A', '#4B2323', '#4E351E', '#493D17', '#1E3A2B',
  '#163D3B', '#183A4A', '#1F2E4D', '#36234D', '#47203A',
];

export const DEFAULT_NOTE_COLOR = '#25282A';

const CATEGORY_ICONS = {
  IMAGES: '🖼️', VIDEOS: '🎬', AUDIO: '🎵', DOCUMENTS: '📄', ARCHIVES: '📦', APPS: '💿',
};

export function categoryLabel(key) {
  const c = FILE_CATEGORIES.find((c) => c.key === key);
  return c ? c.label : String(key);
}

export function itemIcon(item) {
  if (item.isDirectory) return '📁';
  return CATEGORY_ICONS[item.category] || '📎';
}

export const PLATFORM_ICONS = {
  ANDROID: '📱', IOS: '📱', MAC: '💻', WINDOWS: '🖥️', LINUX: '🐧',
};

export function platformIcon(platform) {
  return PLATFORM_ICONS[platform] || '🌐';
}
