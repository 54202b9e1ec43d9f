// Path and text rules shared by the views and actions. Paths may come from any platform a peer
// or a hand-typed folder uses, so both "/" and "\" count as separators.

// The last path element after stripping trailing separators; "" for an empty path.
export function baseName(path) {
  const p = String(path || '').replace(/[\/\\]+$/, '');
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return p.slice(i + 1);
}

// A path's base name, or the whole path when that is empty (a root such as "/").
export function displayName(path) {
  return baseName(path) || path;
}

// Parent folder for the main view and the file picker: "/" when there is nothing above.
export function parentDir(path) {
  const p = String(path || '').replace(/[\/\\]+$/, '');
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  if (i <= 0) return '/';
  return p.slice(0, i);
}

// Parent for the move dialog's "⬆ Up"; unlike the main view it keeps drive roots such as C:\
// intact.
export function moveParent(path) {
  if (!path) return '/';
  if (/^[\/\\]+$/.test(path)) return path[0] === '\\' ? '\\' : '/';
  if (/^[A-Za-z]:$/.test(path)) return path + '\\';
  const p = path.replace(/[\/\\]+$/, '');
  if (/^[A-Za-z]:$/.test(p)) return p + '\\';
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  if (i < 0) return path;
  if (i === 0) return '/';
  const head = p.slice(0, i);
  return /^[A-Za-z]:$/.test(head) ? head + '\\' : head;
}

// The path of a new child folder, with the separator the parent path uses.
export function childPath(dir, name) {
  const trimmed = dir.replace(/[\/\\]+$/, '');
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  return trimmed + sep + name;
}

export function sameText(a, b) {
  return String(a).toLowerCase() === String(b).toLowerCase();
}
