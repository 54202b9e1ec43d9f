// The module graph of the page as shipped in web/: no import cycles, and the layers that keep
// it that way (the store, the widget kit, views that never import each other, one controller);
// and the Web Drop page beside it, which stands alone. Reads the files only; no program runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findCycles, importGraph, parseImports, reachable } from './lib/imports.mjs';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

function readWeb() {
  const files = {};
  for (const name of fs.readdirSync(WEB).sort()) {
    if (name.endsWith('.js')) files[name] = fs.readFileSync(path.join(WEB, name), 'utf8');
  }
  return files;
}

const show = (cycles) => cycles.map((c) => `${c.modules.join(', ')} (for example ${c.example.join(' -> ')})`).join('\n');

test('the reader sees every static import form and nothing in comments', () => {
  const cases = [
    ["import { a } from './a.js';", ['./a.js'], false],
    ["import {\n  a,\n  b,\n} from './a.js';\nimport * as b from \"./b.js\";", ['./a.js', './b.js'], false],
    ["import d, { e as f } from './d.js';", ['./d.js'], false],
    ["import './side.js';", ['./side.js'], false],
    ["export { x } from './x.js';\nexport * from './y.js';", ['./x.js', './y.js'], false],
    ["// import { a } from './a.js';\n/* import './b.js';\n*/ const u = 'https://example.test';", [], false],
    ["const m = await import('./late.js');", [], true],
    ["const text = 'import nothing';", [], false],
  ];
  for (const [source, specifiers, dynamic] of cases) {
    assert.deepEqual(parseImports(source), { specifiers, dynamic }, source);
  }
});

test('cycles are found whatever their length, and only cycles', () => {
  const cases = [
    [{ 'a.js': "import './b.js';", 'b.js': "import './a.js';" },
      [{ modules: ['a.js', 'b.js'], example: ['a.js', 'b.js', 'a.js'] }]],
    [{ 'a.js': "import './a.js';" }, [{ modules: ['a.js'], example: ['a.js', 'a.js'] }]],
    [{
      'a.js': "import './b.js';", 'b.js': "import './c.js';", 'c.js': "import './a.js';\nimport './d.js';",
      'd.js': '', 'e.js': "import './f.js';", 'f.js': "export * from './e.js';",
    }, [
      { modules: ['a.js', 'b.js', 'c.js'], example: ['a.js', 'b.js', 'c.js', 'a.js'] },
      { modules: ['e.js', 'f.js'], example: ['e.js', 'f.js', 'e.js'] },
    ]],
    // Two cycles through one module make one tangle; the example is a shortest cycle.
    [{ 'a.js': "import './b.js';\nimport './c.js';", 'b.js': "import './c.js';", 'c.js': "import './a.js';" },
      [{ modules: ['a.js', 'b.js', 'c.js'], example: ['a.js', 'c.js', 'a.js'] }]],
    // A diamond shares modules without a cycle.
    [{ 'a.js': "import './b.js';\nimport './c.js';", 'b.js': "import './d.js';", 'c.js': "import './d.js';", 'd.js': '' }, []],
  ];
  for (const [files, cycles] of cases) {
    const { graph, problems } = importGraph(files);
    assert.deepEqual(problems, []);
    assert.deepEqual(findCycles(graph), cycles, JSON.stringify(files));
  }
  // Imports the flat, embedded folder cannot serve are reported, not followed.
  const { problems } = importGraph({ 'a.js': "import './sub/b.js';\nimport './gone.js';\nimport 'pkg';" });
  assert.deepEqual(problems, [
    'a.js: imports ./sub/b.js, which is not a module of the folder',
    'a.js: imports ./gone.js, which is not a module of the folder',
    'a.js: imports pkg, which is not a module of the folder',
  ]);
});

test('web/ has no import cycle and every module is loaded from app.js', (t) => {
  const { graph, problems } = importGraph(readWeb());
  for (const [m, deps] of Object.entries(graph)) t.diagnostic(`${m} -> ${deps.join(', ') || '(none)'}`);
  assert.deepEqual(problems, []);
  const cycles = findCycles(graph);
  assert.deepEqual(cycles, [], 'import cycles:\n' + show(cycles));
  const unused = Object.keys(graph).filter((m) => !reachable(graph, 'app.js').has(m));
  assert.deepEqual(unused, [], 'modules the page never loads');
});

test('web/ keeps its layers: store, widget kit, views, actions, one controller', () => {
  const { graph } = importGraph(readWeb());
  const isView = (m) => m.startsWith('view_');
  const isAction = (m) => m.startsWith('actions_');
  const breaches = [];
  for (const [m, deps] of Object.entries(graph)) {
    for (const d of deps) {
      if (m === 'store.js') breaches.push(`${m} -> ${d}: the store stands alone`);
      if (m === 'widgets.js' && d !== 'dom.js') breaches.push(`${m} -> ${d}: the widget kit imports only dom.js`);
      if (isView(d) && m !== 'controller.js') breaches.push(`${m} -> ${d}: only the controller imports views`);
      if (isView(m) && (isAction(d) || ['store.js', 'bridge.js', 'controller.js'].includes(d))) {
        breaches.push(`${m} -> ${d}: a view reports intents and draws the state it is given`);
      }
      if (d === 'controller.js' && m !== 'app.js') breaches.push(`${m} -> ${d}: only the entry starts the controller`);
    }
  }
  assert.deepEqual(breaches, []);
  // The shape is there at all: views, actions and the controller's wiring of both.
  const views = Object.keys(graph).filter(isView);
  assert.ok(views.length > 0 && views.every((v) => graph['controller.js'].includes(v)), views.join(', '));
  assert.ok(Object.keys(graph).some(isAction));
});

// What an HTML page makes the browser fetch besides itself: files named in markup (links are
// followed only when clicked, so <a> does not count), in its style, and by its script's imports,
// and any address on another host.
function pageLoads(html) {
  const loads = [];
  for (const m of html.matchAll(/<(?!a\b)(\w+)\b[^>]*?\s(?:src|href|data)\s*=\s*["']?([^"'\s>]+)/gi)) {
    loads.push(`${m[1]} ${m[2]}`);
  }
  for (const m of html.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/gi)) {
    for (const u of m[1].matchAll(/url\(\s*["']?([^"')]*)|@import\s+(?:url\(\s*)?["']?([^"');\s]*)/gi)) {
      loads.push(`style ${u[1] ?? u[2]}`);
    }
  }
  for (const m of html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/gi)) {
    const { specifiers, dynamic } = parseImports(m[1]);
    loads.push(...specifiers.map((s) => `import ${s}`), ...(dynamic ? ['import()'] : []));
  }
  for (const m of html.matchAll(/\b(?:https?|wss?):\/\/[^\s"'<>)]+/g)) loads.push(`address ${m[0]}`);
  return loads;
}

test('the reader of a page sees each way it loads another file', () => {
  const cases = [
    ['<script src="dom.js"></script>', ['script dom.js']],
    ["<link rel='stylesheet' href=styles.css>", ['link styles.css']],
    ['<img class="x" src="/icon.png"><object data="a.swf"></object>', ['img /icon.png', 'object a.swf']],
    ['<style>\n.x { background: url("bg.png"); }\n@import "more.css";\n</style>', ['style bg.png', 'style more.css']],
    ["<script>\nimport { h } from './dom.js';\nconst m = await import('./late.js');\n</script>",
      ['import ./dom.js', 'import()']],
    ['<script>fetch("https://cdn.example.com/x.js");</script>', ['address https://cdn.example.com/x.js']],
    // What the page does on its own server, and links the user may follow, load nothing.
    ['<a href="/download">Get</a><script>\nfetch("/poll");\nlink.href = "/download?name=" + n;\n</script>', []],
  ];
  for (const [html, loads] of cases) assert.deepEqual(pageLoads(html), loads, html);
});

// The peer server answers the page at "/" and nothing of the UI's: a file the page loaded would
// be missing on a phone.
test('the Web Drop page loads nothing but itself', () => {
  const page = fs.readFileSync(path.join(WEB, 'webdrop.html'), 'utf8');
  assert.match(page, /<script>[\s\S]*DEVICE_NAME[\s\S]*<\/script>/);
  assert.deepEqual(pageLoads(page), []);
});
