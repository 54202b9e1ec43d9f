// The page's one store: all UI state, one way to change it, and one way to hear of changes.
//
// How the page is put together (each kind of module imports only those listed before it):
//   dom.js, paths.js, tables.js, contrast.js  helpers without state
//   bridge.js            one function per API route; the only module that talks to the server
//   store.js             this file: `state`, `update`, `subscribe`
//   selectors.js         values derived from state (the visible files, the Quick Jump title ...)
//   widgets.js           the widget kit (toast, confirm/input dialog, menus, clipboard); imports
//                        only dom.js and knows nothing of state
//   actions_*.js         what the user and the timers can do: call the bridge, then `update`
//   view_*.js            one part of the page each: `keys` (the state members it draws from),
//                        `bind(intents)` (its own DOM events, reported as intents) and
//                        `render(state, changed)`; a view never imports another view, the
//                        store, the bridge or an action
//   controller.js        binds every view with the actions that its intents stand for,
//                        subscribes the views, and runs start-up
//   app.js               the entry point index.html loads; starts the controller
// Dialogs of the views open and close through state members (`moveModalOpen`, `promptText` ...);
// only the shared confirm/input dialog of the widget kit is a promise that an action awaits.
//
// Rules: only `update` writes to state. Replace collections (a new Set, a new list) instead of
// changing them in place, so that a listener never sees a half-made change. Nothing is
// persisted: a reload starts from these values.

export const state = {
  // shell
  tab: 'files',
  defaultDownloadDir: '',
  roots: [],
  sync: null,
  appInfo: null,
  websiteUrl: 'https://lumodesk.app', // index.html shows it until application information comes
  quitReady: false,
  stopped: false,
  // files tab
  fileMode: 'radar',
  listedMode: 'radar', // the mode of the listing on screen: fileMode once its listing arrived
  viewMode: 'list',
  category: 'ALL',
  selectedSource: null,
  includeHidden: false,
  fileSearch: '',
  currentDir: '',
  radarFiles: [],
  dirFiles: [],
  accessIssue: null,
  thumbCache: new Map(),
  filterPicker: null, // null, 'source' or 'type': which filter picker dialog is open
  // selection
  selectMode: false,
  selectedPaths: new Set(),
  lastClickedFileIndex: -1,
  // notes and quick jump
  notes: [],
  noteSearch: '',
  selectedNoteTag: null,
  editingNote: null,
  editingNoteColor: '#25282A',
  noteEditorOpen: false,
  promptText: null, // the compiled prompt while its dialog is open
  quickJumpFilter: 'ALL',
  quickJumpItems: [],
  // move dialog
  moveModalOpen: false,
  moveModalPaths: [],
  moveModalDir: '',
  moveModalFolders: [],
  moveModalAccessIssue: null,
  moveModalFilter: '',
  // send dialog
  sendModalOpen: false,
  sendModalSelectedPeerIds: new Set(),
  sendModalRemove: false, // the "Remove from this device" box
  pendingSendPaths: [],
  // file picker: files to send to peers chosen in the Wi-Fi Drop tab
  pickFilesOpen: false,
  pickFilesTargets: [], // peer IDs
  pickFilesSelectedPaths: new Set(),
  pickFilesCandidates: [],
  pickFilesLoaded: false, // a listing has arrived since the picker opened
  pickFilesFolderPath: null, // null: the recent downloads
  pickFilesViewMode: 'list', // kept for the life of the page
  pickFilesAccessIssue: null,
  pickFilesSearch: '',
  pickFilesRemove: false,
  // Wi-Fi Drop
  lastReceivedId: null,
  endedRequestIds: new Set(), // requests that ended unanswered, already told of
  endedRequestsSeen: false, // the first snapshot's ended requests were taken as known
  lastSourceFilesVersion: 0,
  selectedPeerIds: new Set(),
  // recent transfers, newest first, and the version of the list they came with (null: none yet)
  history: [],
  historyVersion: null,
  // hotspot assistant and Browser Web Drop card
  hotspotStep: 1, // 1: join the Wi-Fi by QR; 2: open Web Drop by QR
  hotspotShowPass: false,
  hotspotCredEditorOpen: false,
  hotspotLastQrDataUrl: '', // the join-Wi-Fi QR image of the current payload
  hotspotQrDialogOpen: false, // the enlarged join QR
  hotspotCredsTyping: false, // typed credentials not saved yet: polls leave the fields alone
  webDropQrDataUrl: '', // the QR image of the Web Drop address, on the card and in step 2
  // start at login: {enabled, path} as the entry file was last read; null until then
  autostart: null,
  autostartBusy: false, // a change is out: the switch waits for its answer
  // incoming-transfer dialog
  // "Trust this device" is ticked for this request only: every request starts unticked, since
  // trust lets that address send without asking for the rest of the run.
  incomingTrustId: null,
  incomingDismissedId: null, // the request put aside with Escape: still waiting, not shown
  incomingAnsweredId: null, // the request just accepted or declined, hidden while its answer is out
};

const listeners = new Set();

// Assigns the members of patch to state, then calls, in the order they subscribed, the
// listeners that draw from any of them. Every member named in patch counts as changed.
// Listeners run before update returns, so the page is drawn when an action's update is done.
export function update(patch) {
  const changed = new Set(Object.keys(patch));
  if (changed.size === 0) return;
  Object.assign(state, patch);
  for (const l of [...listeners]) {
    // A listener may unsubscribe others while this loop runs.
    if (!listeners.has(l)) continue;
    if (l.keys.some((k) => changed.has(k))) l.fn(state, changed);
  }
}

// Calls fn(state, changed) after every update that touches one of keys. Returns the function
// that unsubscribes it.
export function subscribe(keys, fn) {
  const l = { keys, fn };
  listeners.add(l);
  return () => listeners.delete(l);
}
