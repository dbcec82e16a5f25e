// Fails when the page's modules import each other in a circle. Every static import and re-export
// between files of src/ counts, type-only ones too: a circle of types still makes each module's
// meaning depend on the others. A dynamic import() does not count; it is how a module loads a
// later part on purpose (the fake back end, the lazy screens). Prints one circle per group of
// files caught in one and exits 1; prints nothing and exits 0 when there is none. Run by
// `npm run lint`; eslint.config.js holds the folders to one direction, this holds the files.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const root = fileURLToPath(new URL('..', import.meta.url));
const src = join(root, 'src');

function sources(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts') ? [path] : [];
  });
}

const isFile = (path) => existsSync(path) && statSync(path).isFile();

// The file a relative specifier names, as the bundler finds it; null for anything that is not a
// module of src/ (a package, a style sheet).
function target(from, specifier) {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(dirname(from), specifier);
  const found = [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')].find(isFile);
  return found !== undefined && /\.tsx?$/.test(found) ? found : null;
}

function imports(file) {
  const text = readFileSync(file, 'utf8');
  const tree = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false);
  const found = [];
  for (const statement of tree.statements) {
    const specifier =
      ts.isImportDeclaration(statement) || ts.isExportDeclaration(statement) ? statement.moduleSpecifier : undefined;
    if (specifier === undefined || !ts.isStringLiteral(specifier)) continue;
    const to = target(file, specifier.text);
    if (to !== null) found.push(to);
  }
  return found;
}

// Tarjan's strongly connected components: each component of more than one file, or a file that
// imports itself, is a circle.
function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  let next = 0;
  const visit = (file) => {
    index.set(file, next);
    low.set(file, next);
    next += 1;
    stack.push(file);
    onStack.add(file);
    for (const to of graph.get(file)) {
      if (!index.has(to)) {
        visit(to);
        low.set(file, Math.min(low.get(file), low.get(to)));
      } else if (onStack.has(to)) {
        low.set(file, Math.min(low.get(file), index.get(to)));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const group = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      group.push(member);
    } while (member !== file);
    if (group.length > 1 || graph.get(file).includes(file)) groups.push(group);
  };
  for (const file of [...graph.keys()].sort()) if (!index.has(file)) visit(file);
  return groups;
}

// The shortest circle through the group's first file (by name), for the message.
function shortestCircle(graph, group) {
  const members = new Set(group);
  const start = [...group].sort()[0];
  const previous = new Map();
  const queue = [start];
  while (queue.length > 0) {
    const file = queue.shift();
    for (const to of graph.get(file)) {
      if (!members.has(to)) continue;
      if (to === start) {
        const path = [start];
        for (let at = file; at !== start; at = previous.get(at)) path.splice(1, 0, at);
        return [...path, start];
      }
      if (!previous.has(to)) {
        previous.set(to, file);
        queue.push(to);
      }
    }
  }
  return [start, start];
}

const graph = new Map(sources(src).map((file) => [file, imports(file)]));
const found = circles(graph);
for (const group of found) {
  const path = shortestCircle(graph, group).map((file) => relative(root, file));
  console.log(`${path.join(' -> ')} (${group.length} file(s) import each other in a circle)`);
}
if (found.length > 0) {
  console.error(
    `check-import-cycles: ${found.length} circle(s) of imports in src/; open each by moving what both sides need below them`,
  );
  process.exit(1);
}
