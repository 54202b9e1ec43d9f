// Asks an instance's UI API from where it runs (started with `ip netns exec` in the instance's
// namespace, since the UI listens on that namespace's loopback):
//   node ui_latency.mjs call URL ROUTE BODY_JSON   prints the JSON answer (POST when BODY is not null)
//   node ui_latency.mjs loop URL ROUTE SECONDS     asks ROUTE every 10 ms for SECONDS on a kept-alive
//                                                  connection, as the UI's poll does; prints the
//                                                  latencies in ms as a JSON array
const [mode, url, route, arg] = process.argv.slice(2);
const target = new URL(route, url);
if (mode === 'call') {
  const body = JSON.parse(arg);
  const res = await fetch(target, body === null ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  process.stdout.write(await res.text());
} else if (mode === 'loop') {
  const out = [];
  const end = performance.now() + Number(arg) * 1000;
  while (performance.now() < end) {
    const t = performance.now();
    const res = await fetch(target);
    await res.text();
    if (res.status !== 200) throw new Error(`${route} answered ${res.status}`);
    out.push(performance.now() - t);
    await new Promise((r) => setTimeout(r, 10));
  }
  process.stdout.write(JSON.stringify(out));
} else {
  console.error('usage: ui_latency.mjs call|loop URL ROUTE ARG');
  process.exit(2);
}
