// The file picker: files to send to peers chosen in the Wi-Fi Drop tab. It browses the recent
// downloads or one folder at a time, keeps its selection across folders, and sends or moves
// the selection (or one file at once) to its target peers.
import { backend } from './bridge.js';
import { state, update } from './store.js';
import { baseName, parentDir } from './paths.js';
import { includesWebPeer, pickerMatches } from './selectors.js';
import { toast } from './widgets.js';

// As in the Files tab: only the newest load's reply is drawn.
let loadSeq = 0;

// peerIds: the targets; folder: where to start, null for the recent downloads.
export function openFilePicker(peerIds, folder = null) {
  if (!peerIds || peerIds.length === 0) return;
  update({
    pickFilesOpen: true,
    pickFilesTargets: [...peerIds],
    pickFilesSelectedPaths: new Set(),
    pickFilesSearch: '',
    pickFilesAccessIssue: null,
    pickFilesCandidates: [],
    pickFilesLoaded: false,
    pickFilesFolderPath: folder || null,
    pickFilesRemove: false,
  });
  loadPickerFolder();
}

export function closeFilePicker() {
  loadSeq++; // a late listing must not land in a closed picker
  update({ pickFilesOpen: false });
}

// Hidden files are never offered here.
export async function loadPickerFolder() {
  const seq = ++loadSeq;
  const folder = state.pickFilesFolderPath;
  let items = [];
  let issue = null;
  try {
    const res = folder == null
      ? await backend.getRecentDownloadsWithStatus(false)
      : await backend.getDirectoryContentsWithStatus(folder, false);
    items = (res && Array.isArray(res.items)) ? res.items : [];
    issue = (res && res.accessIssue) || null;
  } catch {
    // an unreadable listing shows as empty
  }
  if (seq !== loadSeq) return;
  update({ pickFilesCandidates: items, pickFilesAccessIssue: issue, pickFilesLoaded: true });
}

// Opening a folder of the listing starts a fresh search there.
export function pickOpenFolder(path) {
  update({ pickFilesFolderPath: path, pickFilesSearch: '' });
  loadPickerFolder();
}

// A folder chip ("Recent" is null) or "⬆ Up": the search text stays.
export function pickGoTo(folder) {
  update({ pickFilesFolderPath: folder });
  loadPickerFolder();
}

export function pickUp() {
  if (state.pickFilesFolderPath == null) return;
  pickGoTo(parentDir(state.pickFilesFolderPath));
}

export function pickSetSearch(text) {
  update({ pickFilesSearch: text });
}

export function pickToggle(path) {
  const selected = new Set(state.pickFilesSelectedPaths);
  if (selected.has(path)) selected.delete(path);
  else selected.add(path);
  update({ pickFilesSelectedPaths: selected });
}

// Works on every file matching the search, beyond those drawn too; never on folders.
export function pickToggleAll() {
  const files = pickerMatches(state).filter((it) => !it.isDirectory);
  const selected = new Set(state.pickFilesSelectedPaths);
  const all = files.length > 0 && files.every((it) => selected.has(it.path));
  for (const it of files) {
    if (all) selected.delete(it.path);
    else selected.add(it.path);
  }
  update({ pickFilesSelectedPaths: selected });
}

export function pickClearSelection() {
  update({ pickFilesSelectedPaths: new Set() });
}

export function pickSetRemove(on) {
  update({ pickFilesRemove: on });
}

export function pickToggleView() {
  update({ pickFilesViewMode: state.pickFilesViewMode === 'list' ? 'grid' : 'list' });
}

function isMove() {
  return state.pickFilesRemove && !includesWebPeer(state, state.pickFilesTargets);
}

async function send(paths, what) {
  const targets = state.pickFilesTargets;
  const move = isMove();
  closeFilePicker();
  try {
    await backend.sendFilesToPeers(targets, paths, move);
    toast((move ? 'Moving ' : 'Sending ') + what + ' to ' + targets.length + ' device(s)...');
  } catch (err) {
    toast('Send failed: ' + err.message);
  }
}

// "📤": this one file at once; the other ticks are not sent.
export function pickSendOne(path) {
  return send([path], baseName(path));
}

export function pickSendSelected() {
  const paths = [...state.pickFilesSelectedPaths];
  if (paths.length === 0 || state.pickFilesTargets.length === 0) return undefined;
  return send(paths, paths.length + ' file(s)');
}
