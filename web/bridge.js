// The one way the page reaches the server: a thin JSON client and one operation per API route.

// Reads a reply as JSON whatever its status. A body that is not JSON fails with the parser's
// message; an error status fails with the body's `error` text, or "HTTP <status>", and carries
// the status, which tells the server's refusal from a request that never got an answer.
async function readReply(res) {
  const text = await res.text();
  const body = JSON.parse(text);
  if (!res.ok) {
    const message =
      body && typeof body === 'object' && typeof body.error === 'string'
        ? body.error
        : 'HTTP ' + res.status;
    throw Object.assign(new Error(message), { status: res.status });
  }
  return body;
}

export async function apiGet(url) {
  return readReply(await fetch(url, { cache: 'no-store' }));
}

export async function apiPost(url, body) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body === undefined ? {} : body),
  });
  return readReply(res);
}

const enc = encodeURIComponent;
const flag = (on) => (on ? '1' : '0');

export const backend = {
  getAppInfo: () => apiGet('/api/app-info'),
  getDefaultDownloadPath: async () => (await apiGet('/api/default-download-path')).path,
  getRootDirectories: () => apiGet('/api/roots'),
  getRecentDownloadsWithStatus: (hidden) => apiGet('/api/recent-downloads?hidden=' + flag(hidden)),
  getDirectoryContentsWithStatus: (path, hidden) =>
    apiGet('/api/dir?path=' + enc(path) + '&hidden=' + flag(hidden)),
  openFolderPrivacySettings: () => apiPost('/api/open-privacy-settings'),
  getThumbnail: async (path) => (await apiGet('/api/thumb?path=' + enc(path))).dataUrl,
  openFile: (path) => apiPost('/api/open', { path }),
  revealFile: (path) => apiPost('/api/reveal', { path }),
  deleteFile: (path) => apiPost('/api/delete', { path }),
  renameFile: (path, newName) => apiPost('/api/rename', { path, newName }),
  createFolder: (parentPath, name) => apiPost('/api/mkdir', { parentPath, name }),
  moveFiles: async (sourcePaths, destDir) =>
    (await apiPost('/api/move', { sourcePaths, destDir })).moved,
  getQuickJumpItems: () => apiGet('/api/quickjump'),
  openURL: (url) => apiPost('/api/open-url', { url }),
  getNotes: () => apiGet('/api/notes'),
  saveNote: (note) => apiPost('/api/notes', note),
  deleteNote: (id) => apiPost('/api/notes/delete', { id }),
  togglePinNote: (id) => apiPost('/api/notes/pin', { id }),
  generateGeminiPrompt: async (noteIds, topic) =>
    (await apiPost('/api/notes/gemini-prompt', { noteIds, topic })).prompt,
  getSyncSnapshot: () => apiGet('/api/sync/state'),
  // {version, entries}: the recent transfers, newest first.
  getTransferHistory: () => apiGet('/api/sync/history'),
  setDiscovery: (enabled) => apiPost('/api/sync/discovery', { enabled }),
  updateDeviceName: (name) => apiPost('/api/sync/device-name', { name }),
  regeneratePin: async () => (await apiPost('/api/sync/regenerate-pin')).pin,
  addManualPeer: (host, port) => apiPost('/api/sync/manual-peer', { host, port }),
  // Lists the device only once it answers there; the reply's notice, or the refusal in words.
  connectPeer: async (host, port) => (await apiPost('/api/sync/connect', { host, port })).notice,
  retrySend: () => apiPost('/api/sync/retry'),
  sendFilesToPeer: (peerId, filePaths) => apiPost('/api/sync/send', { peerId, filePaths }),
  sendFilesToPeers: (peerIds, filePaths, deleteSource) =>
    apiPost('/api/sync/send', { peerIds, filePaths, deleteSource }),
  startHotspot: (ssid = '', password = '') =>
    apiPost('/api/sync/hotspot/start', { ssid, password }),
  updateHotspotCredentials: (ssid, password) =>
    apiPost('/api/sync/hotspot/credentials', { ssid, password }),
  stopHotspot: () => apiPost('/api/sync/hotspot/stop'),
  openHotspotSettings: () => apiPost('/api/sync/hotspot/settings'),
  getHotspotJoinQR: async () => (await apiGet('/api/sync/hotspot/qr')).dataUrl,
  acceptIncoming: (requestId, trustDevice) =>
    apiPost('/api/sync/accept', { requestId, trustDevice }),
  declineIncoming: (requestId) => apiPost('/api/sync/decline', { requestId }),
  stopSender: (id) => apiPost('/api/sync/stop-sender', { id }),
  shareViaWebDrop: (path) => apiPost('/api/sync/webdrop/add', { path }),
  removeSharedFile: (path) => apiPost('/api/sync/webdrop/remove', { path }),
  clearSharedFiles: () => apiPost('/api/sync/webdrop/clear'),
  // direction: "send" or "receive"; absent: both.
  clearTransferProgress: (direction) =>
    apiPost('/api/sync/clear-progress', direction ? { direction } : {}),
  // direction: "send" or "receive"; transferId: the one the banner's record carries.
  cancelTransfer: (direction, transferId) => apiPost('/api/sync/cancel', { direction, transferId }),
  getWebDropQR: async () => (await apiGet('/api/sync/qr')).dataUrl,
  handleScannedQR: async (raw) => (await apiPost('/api/sync/qr-input', { raw })).notice,
  // {enabled, path}: whether the session starts the program at login, as its entry file stands.
  getAutostart: () => apiGet('/api/autostart'),
  setAutostart: (enabled) => apiPost('/api/autostart/set', { enabled }),
};
