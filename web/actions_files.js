// Actions of the Files tab: loading listings, modes and folders, opening items, previews, the
// filters and the Quick Jump card.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { parentDir } from './paths.js';
import { toast } from './widgets.js';

// Each load takes a number; a reply that is not of the newest load is dropped, so a slow
// answer for a folder the user already left never overwrites the one now shown.
let listingSeq = 0;

export async function loadListing() {
  const seq = ++listingSeq;
  const mode = state.fileMode;
  const listKey = mode === 'radar' ? 'radarFiles' : 'dirFiles';
  try {
    let res;
    if (mode === 'radar') {
      res = await backend.getRecentDownloadsWithStatus(state.includeHidden);
    } else {
      if (!state.currentDir) update({ currentDir: state.defaultDownloadDir });
      res = await backend.getDirectoryContentsWithStatus(state.currentDir, state.includeHidden);
    }
    if (seq !== listingSeq) return;
    const items = (res && Array.isArray(res.items)) ? res.items : [];
    update({ [listKey]: items, accessIssue: (res && res.accessIssue) || null, listedMode: mode });
  } catch (err) {
    if (seq !== listingSeq) return;
    update({ [listKey]: [], accessIssue: null, listedMode: mode });
    toast('Error loading files: ' + err.message);
  }
}

export async function loadQuickJump() {
  try {
    const items = await backend.getQuickJumpItems();
    update({ quickJumpItems: Array.isArray(items) ? items : [] });
  } catch {
    // background load: silent
  }
}

export function reloadAll() {
  loadListing();
  loadQuickJump();
}

// Start-up steps 3 and 4: without the download folder and the roots nothing else can load, so
// a failure is passed on to the caller.
export async function loadFolders() {
  const path = await backend.getDefaultDownloadPath();
  update({ defaultDownloadDir: path || '', currentDir: path || '' });
  const roots = await backend.getRootDirectories();
  update({ roots: Array.isArray(roots) ? roots : [] });
}

export function setFileMode(mode) {
  update({ fileMode: mode });
  loadListing();
}

export function openFolder(path) {
  update({ currentDir: path });
  loadListing();
}

export function goUp() {
  if (!state.currentDir) return;
  openFolder(parentDir(state.currentDir));
}

export function setFileSearch(text) {
  update({ fileSearch: text });
}

export function toggleViewMode() {
  update({ viewMode: state.viewMode === 'list' ? 'grid' : 'list' });
}

export async function openItem(item) {
  if (item.isDirectory) {
    update({ currentDir: item.path, fileMode: 'folders' });
    loadListing();
    return;
  }
  try {
    await backend.openFile(item.path);
  } catch (err) {
    toast('Unable to open: ' + err.message);
  }
}

export async function openPrivacySettings() {
  try {
    await backend.openFolderPrivacySettings();
    toast('Opened macOS Privacy & Security settings. Grant access, then click Refresh.');
  } catch (err) {
    toast('Unable to open settings: ' + err.message);
  }
}

export function openPrivacySettingsQuietly() {
  backend.openFolderPrivacySettings().catch(() => {});
}

// Previews: fetched once per path and page. A failure is not remembered, so the next drawing
// asks again; an empty answer is, as "no preview".
const thumbsInFlight = new Set();

export function loadThumbs(paths) {
  for (const path of paths) {
    if (thumbsInFlight.has(path) || state.thumbCache.has(path)) continue;
    thumbsInFlight.add(path);
    backend.getThumbnail(path).then(
      (url) => {
        thumbsInFlight.delete(path);
        update({ thumbCache: new Map(state.thumbCache).set(path, url || '') });
      },
      () => thumbsInFlight.delete(path),
    );
  }
}

// Filters.

export function setCategory(key) {
  update({ category: key });
}

export function setSource(name) {
  update({ selectedSource: name });
}

export function setIncludeHidden(on) {
  update({ includeHidden: on });
  loadListing();
}

export function setQuickJumpFilter(view) {
  update({ quickJumpFilter: view });
}

export function resetAllFilters() {
  const hadHidden = state.includeHidden;
  update({ category: 'ALL', selectedSource: null, quickJumpFilter: 'ALL', includeHidden: false });
  if (hadHidden) loadListing();
}

// kind: 'source' or 'type'; null closes the picker.
export function openFilterPicker(kind) {
  update({ filterPicker: kind });
}

export function pickSource(name) {
  update({ filterPicker: null, selectedSource: name });
}

export function pickCategory(key) {
  update({ filterPicker: null, category: key });
}

export function openQuickJumpItem(item) {
  if (item.type === 'url') {
    backend.openURL(item.url).catch(() => {});
  } else if (item.fileItem) {
    backend.openFile(item.fileItem.path).catch(() => {});
  }
}
