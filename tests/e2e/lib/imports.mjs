// Reads the import graph of a folder of ES modules, as the browser would follow it, and finds
// cycles in it. Only what the page itself can load counts: static imports and re-exports with a
// relative specifier.

// Comments go first, so that an import written in a comment is no edge. Strings that hold
// "//" (URLs) only lose the rest of their line, which never holds an import in this code.
function stripComments(source) {
  return source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '');
}

const STATIC = /^\s*import\s*(?:[\w$*{}\s,]+?\s*from\s*)?(['"])([^'"\n]+)\1/gm;
const REEXPORT = /^\s*export\s*(?:\*|\{[^}]*\})\s*(?:as\s+[\w$]+\s*)?from\s*(['"])([^'"\n]+)\1/gm;
const DYNAMIC = /\bimport\s*\(/;

// The specifiers a module imports, in source order, and whether it imports dynamically (a
// dynamic import hides an edge from any reading of the source, so the tests refuse it).
export function parseImports(source) {
  const text = stripComments(source);
  const found = [];
  for (const re of [STATIC, REEXPORT]) {
    for (const m of text.matchAll(re)) found.push({ at: m.index, target: m[2] });
  }
  found.sort((a, b) => a.at - b.at);
  return { specifiers: found.map((f) => f.target), dynamic: DYNAMIC.test(text) };
}

// files: {name: source}. Returns {graph: {name: [imported names]}, problems: [text]}, where a
// problem is an import the flat folder cannot serve or a dynamic import.
export function importGraph(files) {
  const graph = {};
  const problems = [];
  for (const [name, source] of Object.entries(files)) {
    const { specifiers, dynamic } = parseImports(source);
    if (dynamic) problems.push(`${name}: dynamic import()`);
    graph[name] = [];
    for (const target of specifiers) {
      const m = /^\.\/([^/]+)$/.exec(target);
      if (!m || !(m[1] in files)) {
        problems.push(`${name}: imports ${target}, which is not a module of the folder`);
        continue;
      }
      if (!graph[name].includes(m[1])) graph[name].push(m[1]);
    }
  }
  return { graph, problems };
}

// The tangles of the graph: one entry per strongly connected component that has a cycle (a
// self-import included), with its modules sorted and one shortest cycle through the smallest of
// them, [m, ..., m].
export function findCycles(graph) {
  let index = 0;
  const idx = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const components = [];
  const visit = (v) => {
    idx.set(v, index);
    low.set(v, index);
    index++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph[v] || []) {
      if (!idx.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v), idx.get(w)));
      }
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        comp.push(w);
      } while (w !== v);
      components.push(comp);
    }
  };
  for (const v of Object.keys(graph).sort()) if (!idx.has(v)) visit(v);

  const cycles = [];
  for (const comp of components) {
    const members = new Set(comp);
    const start = [...comp].sort()[0];
    if (comp.length === 1 && !(graph[start] || []).includes(start)) continue;
    cycles.push({ modules: [...comp].sort(), example: pathBack(graph, members, start) });
  }
  return cycles.sort((a, b) => (a.modules[0] < b.modules[0] ? -1 : 1));
}

// A shortest path inside the component from start back to start, as [start, ..., start].
function pathBack(graph, members, start) {
  const prev = new Map();
  const queue = [start];
  const seen = new Set([start]);
  while (queue.length) {
    const v = queue.shift();
    for (const w of graph[v] || []) {
      if (!members.has(w)) continue;
      if (w === start) {
        const path = [start];
        for (let x = v; x !== start; x = prev.get(x)) path.splice(1, 0, x);
        return [...path, start];
      }
      if (!seen.has(w)) {
        seen.add(w);
        prev.set(w, v);
        queue.push(w);
      }
    }
  }
  return [start, start];
}

// The modules reachable from entry, entry included.
export function reachable(graph, entry) {
  const seen = new Set([entry]);
  const todo = [entry];
  while (todo.length) {
    for (const w of graph[todo.pop()] || []) {
      if (!seen.has(w)) {
        seen.add(w);
        todo.push(w);
      }
    }
  }
  return seen;
}
