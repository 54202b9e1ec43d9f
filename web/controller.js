// The one place that wires the page together. Each view reports what the user did as intents
// (plain callbacks it is bound with); this table says which action each intent runs. Views
// draw on changes of the store: render(state, changed) runs for every update that touches one
// of the view's keys, and once at start with nothing changed, where a view only takes note of
// the state and leaves what index.html shows.
//
// A new part of the page (say, a Wi-Fi Drop card) is: a view_*.js with keys, bind and render;
// the state members it owns, in store.js; the actions it needs, in an actions_*.js; and one line
// in VIEWS below. Nothing else changes.
import { state, subscribe } from './store.js';
import { bindMenuDismissal } from './widgets.js';
import * as files from './actions_files.js';
import * as select from './actions_select.js';
import * as move from './actions_move.js';
import * as send from './actions_send.js';
import * as pick from './actions_pick.js';
import * as transfer from './actions_transfer.js';
import * as notes from './actions_notes.js';
import * as sync from './actions_sync.js';
import * as shell from './actions_shell.js';
import * as hotspot from './actions_hotspot.js';
import * as autostart from './actions_autostart.js';
import * as history from './actions_history.js';
import * as shellView from './view_shell.js';
import * as aboutView from './view_about.js';
import * as deviceView from './view_device.js';
import * as peersView from './view_peers.js';
import * as historyView from './view_history.js';
import * as hotspotView from './view_hotspot.js';
import * as hotspotQrView from './view_hotspot_qr.js';
import * as webDropView from './view_webdrop.js';
import * as autostartView from './view_autostart.js';
import * as quickJumpView from './view_quickjump.js';
import * as filtersView from './view_filters.js';
import * as filesView from './view_files.js';
import * as selectionView from './view_selection.js';
import * as moveView from './view_move_dialog.js';
import * as sendView from './view_send_dialog.js';
import * as pickerView from './view_file_picker.js';
import * as bannerView from './view_transfer_banner.js';
import * as incomingView from './view_incoming_dialog.js';
import * as maySendView from './view_may_send.js';
import * as notesView from './view_notes.js';
import * as noteEditorView from './view_note_editor.js';
import * as promptView from './view_prompt.js';

// Batch actions act only when something is selected.
function sendSelected() {
  if (state.selectedPaths.size) send.openSendDialog(select.selectedList());
}

function moveSelected() {
  if (state.selectedPaths.size) move.openMoveDialog(select.selectedList());
}

// The start-at-login switch is read again whenever its tab opens: the entry may have been
// removed in the session's settings meanwhile.
function showTab(tab) {
  shell.switchTab(tab);
  if (tab === 'sync') autostart.loadAutostart();
}

const VIEWS = [
  [shellView, { switchTab: showTab, openWebsite: shell.openWebsite, quit: shell.quit }],
  [aboutView, { openWebsite: shell.openWebsite }],
  [deviceView, {
    renameDevice: sync.renameDevice,
    setDiscovery: sync.setDiscovery,
    regeneratePin: sync.regeneratePin,
    connectPeer: sync.connectPeer,
  }],
  [peersView, {
    toggleAllPeers: sync.toggleAllPeers,
    togglePeer: sync.togglePeer,
    refreshSync: sync.refreshSync,
    sendToSelected: () => pick.openFilePicker([...state.selectedPeerIds]),
    sendToPeer: (id) => pick.openFilePicker([id]),
    browseToPeer: (id) => pick.openFilePicker([id], state.defaultDownloadDir),
  }],
  [historyView, {
    openHistoryFile: history.openHistoryFile,
    revealHistoryFile: history.revealHistoryFile,
    retryHistoryEntry: history.retryHistoryEntry,
  }],
  [hotspotView, {
    toggleHotspot: hotspot.toggleHotspot,
    openHotspotSettings: hotspot.openHotspotSettings,
    setHotspotStep: hotspot.setHotspotStep,
    openHotspotQr: hotspot.openHotspotQr,
    copyHotspotSsid: hotspot.copyHotspotSsid,
    copyHotspotPassword: hotspot.copyHotspotPassword,
    toggleHotspotShowPass: hotspot.toggleHotspotShowPass,
    toggleCredEditor: hotspot.toggleCredEditor,
    copyWebDropUrl: hotspot.copyWebDropUrl,
    saveHotspotCredentials: hotspot.saveHotspotCredentials,
    typeHotspotCredentials: hotspot.typeHotspotCredentials,
  }],
  [hotspotQrView, { closeHotspotQr: hotspot.closeHotspotQr }],
  [webDropView, {
    copyWebDropUrl: hotspot.copyWebDropUrl,
    removeSharedFile: hotspot.removeSharedFile,
    clearSharedFiles: hotspot.clearSharedFiles,
  }],
  [autostartView, { setAutostart: autostart.setAutostart }],
  [bannerView, {
    dismissTransfer: transfer.dismissTransfer,
    cancelTransfer: transfer.cancelTransfer,
    openReceived: transfer.openReceived,
    revealReceived: transfer.revealReceived,
    retrySend: transfer.retrySend,
  }],
  [quickJumpView, { openQuickJumpItem: files.openQuickJumpItem }],
  [filtersView, {
    setCategory: files.setCategory,
    setSource: files.setSource,
    setIncludeHidden: files.setIncludeHidden,
    setQuickJumpFilter: files.setQuickJumpFilter,
    resetAllFilters: files.resetAllFilters,
    openFilterPicker: files.openFilterPicker,
    pickSource: files.pickSource,
    pickCategory: files.pickCategory,
    setFileMode: files.setFileMode,
    enterSelectMode: select.enterSelectMode,
    newFolder: select.newFolder,
  }],
  [filesView, {
    setFileMode: files.setFileMode,
    setFileSearch: files.setFileSearch,
    toggleViewMode: files.toggleViewMode,
    refresh: files.reloadAll,
    goUp: files.goUp,
    openFolder: files.openFolder,
    openItem: files.openItem,
    openPrivacySettings: files.openPrivacySettings,
    needThumbs: files.loadThumbs,
    toggleSelection: select.toggleSelection,
    toggleItemSelection: select.toggleItemSelection,
    stageItem: select.stageItem,
    revealItem: select.revealItem,
    copyPath: select.copyPath,
    renameItem: select.renameItem,
    deleteItem: select.deleteItem,
    sendPaths: send.openSendDialog,
    movePaths: move.openMoveDialog,
  }],
  [selectionView, {
    toggleSelectMode: select.toggleSelectMode,
    newFolder: select.newFolder,
    selectAllVisible: select.selectAllVisible,
    clearSelection: select.clearSelection,
    stageSelection: select.stageSelection,
    deleteSelected: select.deleteSelected,
    sendSelected,
    moveSelected,
  }],
  [moveView, {
    setMoveFilter: move.setMoveFilter,
    moveUp: move.moveUp,
    moveGoTo: move.moveGoTo,
    newSubfolder: move.newSubfolder,
    confirmMove: move.confirmMove,
    closeMove: move.closeMoveDialog,
    reloadMoveFolder: move.loadMoveFolder,
    openPrivacySettingsQuietly: files.openPrivacySettingsQuietly,
  }],
  [sendView, {
    toggleAllSendPeers: send.toggleAllSendPeers,
    toggleSendPeer: send.toggleSendPeer,
    setSendRemove: send.setSendRemove,
    confirmSend: send.confirmSend,
    stageForWebDrop: send.stageForWebDrop,
    closeSend: send.closeSendDialog,
  }],
  [pickerView, {
    pickClearSelection: pick.pickClearSelection,
    pickUp: pick.pickUp,
    pickGoTo: pick.pickGoTo,
    pickOpenFolder: pick.pickOpenFolder,
    pickSetSearch: pick.pickSetSearch,
    pickToggle: pick.pickToggle,
    pickToggleAll: pick.pickToggleAll,
    pickToggleView: pick.pickToggleView,
    pickSetRemove: pick.pickSetRemove,
    pickSendOne: pick.pickSendOne,
    pickSendSelected: pick.pickSendSelected,
    closePicker: pick.closeFilePicker,
    reloadPicker: pick.loadPickerFolder,
    openPrivacySettingsQuietly: files.openPrivacySettingsQuietly,
    needThumbs: files.loadThumbs,
  }],
  [incomingView, {
    setIncomingTrust: transfer.setIncomingTrust,
    dismissIncoming: transfer.dismissIncoming,
    reviewIncoming: transfer.reviewIncoming,
    acceptIncoming: transfer.acceptIncoming,
    declineIncoming: transfer.declineIncoming,
  }],
  [maySendView, { stopSender: transfer.stopSender }],
  [notesView, {
    setNoteSearch: notes.setNoteSearch,
    toggleNoteTag: notes.toggleNoteTag,
    openNoteEditor: notes.openNoteEditor,
    togglePin: notes.togglePin,
    compilePrompt: notes.compilePrompt,
  }],
  [noteEditorView, {
    saveNote: notes.saveNote,
    closeNoteEditor: notes.closeNoteEditor,
    leaveNoteEditor: notes.leaveNoteEditor,
    deleteEditingNote: notes.deleteEditingNote,
    pickNoteColor: notes.pickNoteColor,
  }],
  [promptView, { copyPrompt: notes.copyPrompt, closePrompt: notes.closePrompt }],
];

function bindViews() {
  const offs = [];
  for (const [view, intents] of VIEWS) {
    view.bind(intents);
    offs.push(subscribe(view.keys, view.render));
    view.render(state, new Set());
  }
  // After Quit the views are gone from the page (the shell has drawn the stopped message by
  // the time this runs); replies still under way change state without drawing anything.
  subscribe(['stopped'], () => {
    if (state.stopped) for (const off of offs) off();
  });
}

// Start-up, in its fixed order. Each load catches its own failures, except the download folder
// and the roots: without them the page stays idle.
export async function start() {
  bindMenuDismissal();
  bindViews();
  try {
    await files.loadFolders();
  } catch {
    return;
  }
  await Promise.all([shell.loadAppInfo(), files.loadListing(), files.loadQuickJump(), sync.refreshSync(),
    autostart.loadAutostart()]);
  shell.showQuit();
  sync.startPolling();
}
