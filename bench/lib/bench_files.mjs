// The files the transfer benches send, and the check of what arrived: a run counts only when the
// receiving folder holds exactly the files sent, byte for byte.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// A file of random bytes at file, kept between runs (made again when its size is wrong).
export function ensureFile(file, bytes, quiet = false) {
  if (fs.existsSync(file) && fs.statSync(file).size === bytes) return;
  if (!quiet) console.error(`creating ${file} ...`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('head', ['-c', String(bytes), '/dev/urandom'], { stdio: ['ignore', fs.openSync(file, 'w'), 'inherit'] });
}

// count files of bytes each in dir (f0000, f0001, ...); returns their paths in name order.
export function ensureTree(dir, count, bytes) {
  const names = Array.from({ length: count }, (_, i) => `f${String(i).padStart(4, '0')}`);
  fs.mkdirSync(dir, { recursive: true });
  const stray = fs.readdirSync(dir).filter((n) => !names.includes(n));
  for (const n of stray) fs.rmSync(path.join(dir, n), { recursive: true, force: true });
  const missing = names.filter((n) => !fs.existsSync(path.join(dir, n)) || fs.statSync(path.join(dir, n)).size !== bytes);
  if (missing.length > 0) console.error(`creating ${missing.length} files in ${dir} ...`);
  for (const n of missing) ensureFile(path.join(dir, n), bytes, true);
  return names.map((n) => path.join(dir, n));
}

// A new modification time on every file, so that the sender's digest cache has nothing for them.
export function touchAll(paths) {
  const t = new Date();
  for (const p of paths) fs.utimesSync(p, t, t);
}

const chunk = 8 << 20;
const bufA = Buffer.alloc(chunk);
const bufB = Buffer.alloc(chunk);

function sameBytes(a, b) {
  const sa = fs.statSync(a);
  const sb = fs.statSync(b);
  if (!sb.isFile() || sa.size !== sb.size) return false;
  const fa = fs.openSync(a, 'r');
  const fb = fs.openSync(b, 'r');
  try {
    for (let at = 0; at < sa.size; at += chunk) {
      const n = fs.readSync(fa, bufA, 0, chunk, at);
      if (fs.readSync(fb, bufB, 0, chunk, at) !== n || bufA.compare(bufB, 0, n, 0, n) !== 0) return false;
    }
    return true;
  } finally {
    fs.closeSync(fa);
    fs.closeSync(fb);
  }
}

// Throws unless dir holds exactly the files of pairs ([sent, received name]) with the same bytes.
export function expectReceived(who, dir, pairs) {
  const present = fs.readdirSync(dir);
  if (present.length !== pairs.length) {
    throw new Error(`${who}: ${dir} holds ${present.length} entries, expected ${pairs.length}`);
  }
  for (const [sent, name] of pairs) {
    const got = path.join(dir, name);
    if (!fs.existsSync(got) || !sameBytes(sent, got)) throw new Error(`${who}: ${got} differs from ${sent}`);
  }
}

// The same check for files received under their own names.
export const expectSame = (who, dir, sent) => expectReceived(who, dir, sent.map((p) => [p, path.basename(p)]));

export function emptyFolder(dir) {
  for (const n of fs.readdirSync(dir)) fs.rmSync(path.join(dir, n), { recursive: true, force: true });
}

// The file system type of the folder a receiver writes to ("ext4", "tmpfs", ...).
export const fsType = (dir) => execFileSync('findmnt', ['-n', '-o', 'FSTYPE', '-T', dir], { encoding: 'utf8' }).trim();
