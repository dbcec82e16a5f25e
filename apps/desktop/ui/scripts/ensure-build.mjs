// Builds the page when dist/ is missing or older than any source, so the browser tests always run
// against the current code.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const built = join(root, 'dist', 'index.html');

function newest(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  let latest = 0;
  for (const entry of readdirSync(path)) latest = Math.max(latest, newest(join(path, entry)));
  return latest;
}

// The project's CMakeLists.txt holds the version the build hands the fake back end.
const sources = ['src', 'index.html', 'vite.config.ts', 'package-lock.json', '../../../CMakeLists.txt'].map((p) =>
  join(root, p),
);
const sourceTime = Math.max(...sources.filter(existsSync).map(newest));

if (existsSync(built) && statSync(built).mtimeMs >= sourceTime) {
  console.log('dist/ is up to date');
} else {
  console.log('building dist/ for the browser tests');
  const result = spawnSync(process.execPath, [join(root, 'node_modules', 'vite', 'bin', 'vite.js'), 'build'], {
    cwd: root,
    stdio: 'inherit',
  });
  if (result.status !== 0) {
    console.error('build failed');
    process.exit(result.status ?? 1);
  }
}
