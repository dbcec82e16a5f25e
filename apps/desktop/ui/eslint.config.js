// The page's lint: JavaScript's and TypeScript's recommended rules, React's rules of hooks with
// the checks the React compiler relies on, and the direction of the page's folders. Run by
// `npm run lint`, which allows no warning and lints the window's bridge script with this file too.
import { readdirSync } from 'node:fs';
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The page's folders, bottom up, as scripts/check-folders holds the back end's: a file in
// src/<folder>/ imports its own folder and the rows below it, never a row above and never a
// neighbour on its own row. "." is src/ itself (the entry and the root component), which no folder
// imports. docs/ARCHITECTURE.md draws the same rows. A folder of src/ without a row stops the lint,
// so a new folder gets its row here first.
const folderRows = [
  ['api', 'skins', 'styles'],
  ['format', 'stores'],
  ['components'],
  ['servers'],
  ['screens'],
  ['shell'],
  ['.'],
];

const srcUrl = new URL('src/', import.meta.url);
const rowOf = new Map(folderRows.flatMap((row, level) => row.map((folder) => [folder, level])));
const srcEntries = readdirSync(srcUrl, { withFileTypes: true });
const rowless = srcEntries.filter((entry) => entry.isDirectory() && !rowOf.has(entry.name));
if (rowless.length > 0) {
  const names = rowless.map((entry) => `src/${entry.name}/`).join(', ');
  throw new Error(`eslint.config.js: ${names} has no row in folderRows; give it one first`);
}
// The modules of src/ itself; a specifier names them without their extension.
const entryModules = srcEntries
  .filter((entry) => entry.isFile() && /^[^.]+\.tsx?$/.test(entry.name))
  .map((entry) => entry.name.replace(/\.tsx?$/, ''));

// How many folders deep the files of a folder lie: a specifier climbs that many "../" to src/.
const depthOf = (url) =>
  Math.max(
    1,
    ...readdirSync(url, { withFileTypes: true })
      .filter((entry) => entry.isDirectory())
      .map((entry) => 1 + depthOf(new URL(`${entry.name}/`, url))),
  );

// One block per folder and depth: a relative import that climbs to src/ and names a folder on the
// folder's own row or above, or a module of src/ itself, fails. Dynamic imports are held to the
// same rows.
const folderZones = [...rowOf.keys()]
  .filter((folder) => folder !== '.')
  .flatMap((folder) => {
    const barred = [...rowOf].filter(
      ([other, level]) => other !== '.' && other !== folder && level >= rowOf.get(folder),
    );
    const allowed = [...rowOf].filter(([other, level]) => other !== '.' && level < rowOf.get(folder));
    const message =
      (allowed.length > 0
        ? `${folder}/ imports only its own folder and the rows below it (${allowed.map(([other]) => `${other}/`).join(', ')})`
        : `${folder}/ imports no other folder of src/`) +
      '; move what both sides need down (the rows are in eslint.config.js)';
    const alternatives = [`(?:${entryModules.join('|')})(?:\\.tsx?)?$`];
    if (barred.length > 0) alternatives.push(`(?:${barred.map(([other]) => other).join('|')})(?:\\/|$)`);
    return Array.from({ length: depthOf(new URL(`${folder}/`, srcUrl)) }, (_, index) => {
      const depth = index + 1;
      const regex = `^(?:\\.\\.\\/){${depth}}(?:${alternatives.join('|')})`;
      return {
        files: [`src/${folder}/${'*/'.repeat(index)}*.{js,jsx,ts,tsx}`],
        rules: {
          'no-restricted-imports': ['error', { patterns: [{ regex, message }] }],
          'no-restricted-syntax': ['error', { selector: `ImportExpression[source.value=/${regex}/]`, message }],
        },
      };
    });
  });

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'test-results/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    ignores: ['**/bridge_script.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.browser, ...globals.node },
    },
  },
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // A leading underscore marks a parameter a signature needs but the body does not use; a
      // property named only to leave it out of a rest object is not unused either.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true },
      ],
    },
  },
  ...folderZones,
  // The window's bridge script (apps/desktop/backend/src/shell/bridge_script.js, compiled into the
  // desktop program): a classic script the window runs before any of the page's, so the browser's
  // globals only. ESLint lints nothing outside this folder, so `npm run lint` runs from the
  // script's folder with this file as its configuration.
  {
    files: ['**/bridge_script.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: globals.browser },
  },
);
