// The licence files of the npm packages the page embeds: every production package of the front
// end's lock file (React, the fonts, ...), one line each: the file name it gets in the version
// folder's licenses/, a tab, the file's path. Exits with 1, naming them, when a package installed
// for this platform has no licence file.
//
//   node page_licences.mjs <front end folder>
import fs from 'node:fs';
import path from 'node:path';

const ui = process.argv[2];
const lock = JSON.parse(fs.readFileSync(path.join(ui, 'package-lock.json'), 'utf8'));
const missing = [];
for (const [where, entry] of Object.entries(lock.packages ?? {})) {
  if (!where.startsWith('node_modules/') || entry.dev || entry.devOptional) continue;
  const folder = path.join(ui, where);
  if (!fs.existsSync(folder)) {
    if (entry.optional) continue; // another platform's build of a package
    missing.push(where);
    continue;
  }
  const name = where.replace(/.*node_modules\//, '');
  const licence = fs.readdirSync(folder).find((file) => /^(licen[cs]e|copying)(\..*)?$/i.test(file));
  if (!licence) {
    missing.push(name);
    continue;
  }
  console.log(`${name.replace('/', '__')}.txt\t${path.join(folder, licence)}`);
}
if (missing.length > 0) {
  console.error(`no licence file for: ${missing.join(', ')}`);
  process.exit(1);
}
