// A page of some other site that puts another page into a frame, the way a hostile page would lay
// a transparent frame over its own content: GET /?src=URL answers a page with the frame
// #victim showing URL, GET /inner a page of its own (marker #inner), to show that its frames do
// render. Used in-process, or run as a program (node framer.mjs HOST) inside a network namespace,
// where it prints the port it listens on and serves until killed.
import http from 'node:http';
import { fileURLToPath } from 'node:url';

const escape = (text) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function page(req, res) {
  const url = new URL(req.url, 'http://framer');
  res.setHeader('Content-Type', 'text/html; charset=utf-8');
  if (url.pathname === '/inner') {
    res.end('<!doctype html><title>inner</title><p id="inner">a page of this site</p>');
    return;
  }
  const src = url.searchParams.get('src') ?? '/inner';
  res.end('<!doctype html><title>elsewhere</title><p id="mine">some other site</p>' +
    `<iframe id="victim" src="${escape(src)}" width="1000" height="700"></iframe>`);
}

// Listens on host at a free port; resolves to {url, close()}.
export function startFramer(host) {
  const server = http.createServer(page);
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, () => {
      resolve({ url: `http://${host}:${server.address().port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { url } = await startFramer(process.argv[2]);
  process.stdout.write(url + '\n');
}
