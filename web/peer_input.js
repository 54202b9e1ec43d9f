// What the "+ Connect" field of the Wi-Fi Drop tab holds: a scanned QR text, or a peer's
// address with an optional port. Pure functions of the typed text; no state.

export const DEFAULT_PEER_PORT = 8922;

// Wi-Fi join codes and links (a Web Drop address, say) come from QR scanners; the server reads
// those, not the address parser.
export function isQrText(text) {
  return text.toUpperCase().startsWith('WIFI:') || text.includes('://');
}

// "host" or "host:port". The port is read the way a person's typing is usually read: leading
// digits count ("9000x" is 9000); a second piece without any is no number at all (null, which
// the server takes as its default). Only the first two pieces count.
export function parsePeerAddress(text) {
  const pieces = text.split(':');
  const host = pieces[0];
  if (pieces.length < 2) return { host, port: DEFAULT_PEER_PORT };
  const port = parseInt(pieces[1], 10);
  return { host, port: Number.isNaN(port) ? null : port };
}
