// The program has one version, in the repository's CMakeLists.txt (`project(skelvane VERSION ...)`):
// the desktop program reports it through its update status. The browser preview's fake back end
// has no build of its own, so the page's build hands it the same text as __SKELVANE_VERSION__.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// Resolved with node's path functions: a test environment may replace the global URL class.
export const projectFile = resolve(dirname(fileURLToPath(import.meta.url)), '../../../../CMakeLists.txt');

export function projectVersion(): string {
  const found = /^project\(\s*\w+\s+VERSION\s+(\d+\.\d+\.\d+)[\s)]/m.exec(readFileSync(projectFile, 'utf8'));
  if (!found?.[1]) throw new Error(`${projectFile} names no project version`);
  return found[1];
}

// For the `define` of every configuration that builds or loads the page's modules.
export const versionDefine = (): Record<string, string> => ({ __SKELVANE_VERSION__: JSON.stringify(projectVersion()) });
