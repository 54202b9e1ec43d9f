// The device key of an instance, as its identity file holds it: the fingerprint that its beacons
// and TXT strings must carry (SHA-256 of the public key's DER SubjectPublicKeyInfo, lower-case hex).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export const FINGERPRINT = /^[0-9a-f]{64}$/;

export function identityFile(home) {
  return path.join(home, '.config', 'lumodesk', 'identity.pem');
}

export function fingerprintOfHome(home) {
  const pem = fs.readFileSync(identityFile(home), 'utf8');
  const key = pem.match(/-----BEGIN PRIVATE KEY-----[\s\S]+?-----END PRIVATE KEY-----/);
  if (!key) throw new Error(`no private key in ${identityFile(home)}`);
  const spki = crypto.createPublicKey(key[0]).export({ type: 'spki', format: 'der' });
  return crypto.createHash('sha256').update(spki).digest('hex');
}
