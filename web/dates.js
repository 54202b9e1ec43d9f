// Times as the user reads dates where they live: "15 Dec 2026, 14:27" in British English,
// "Dec 15, 2026, 2:27 PM" in American English, in the browser's own language and time zone.
// Records carry their time twice, as milliseconds and as a fixed display text for other clients;
// the page draws from the milliseconds and falls back to the text only when they are missing.

let format = null;

export function formatTime(ms, fallback = '') {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return String(fallback ?? '');
  if (!format) {
    format = new Intl.DateTimeFormat(undefined, {
      day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit',
    });
  }
  return format.format(ms);
}

// A record's time: its lastModified milliseconds, else its timestamp text.
export function recordTime(record) {
  return formatTime(record.lastModified, record.timestamp);
}
