// Self-update from end to end, in a real install: version A, installed into a temporary prefix from
// its release package (scripts/package-release, then its skelvane-install), runs in its window and
// is asked through its page, as the Updates section asks, to check for and install what the
// loopback HTTPS update host offers. Bad packages are refused with A still running and its install
// unchanged, and a version that does not start is left for A; then A installs version B and ends,
// the B its own program started confirms the update and `current` names it; started again, B
// names itself in its About line and its user agent. On the way, versions that do not run are gone
// back from: one that ends at once, one that ends 3 s after it confirmed that it runs, and one that
// hangs while a second start of Skelvane waits for it without becoming a rival; every one of those
// packages stays refused across starts. `--finish-update` started by hand with arguments that do not
// describe a trial changes nothing. Last, the uninstall removes the installation.
// The update runs once with the Steam library the user put beside the helper and once without it
// (the README calls it optional).
//
// Paths come from the environment CTest sets (tests/e2e/CMakeLists.txt): the programs and their
// versions, the key pair's folder, the update host, the bomb maker, the build folder, the package
// script, the stand-in Steam library, the artefacts folder.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import zlib from 'node:zlib';
import { axeViolations } from './axe.mjs';
import { Program, Shots, Xvfb, artefactsDir, endProcess, processesUnder, required, waitFor } from './harness.mjs';

const versionA = required('VEXTRAL_E2E_UPDATE_VERSION_a');
const versionB = required('VEXTRAL_E2E_UPDATE_VERSION_b');
const keys = required('VEXTRAL_E2E_UPDATE_KEYS');
const hostName = required('VEXTRAL_E2E_UPDATE_HOST_NAME');

const signatureInvalid = 'The update signature or signed version is invalid. Nothing was installed.';
const refused = (what) =>
  `The update package was refused: ${what}. Skelvane stays at ${versionA}; the next release will be offered when it is published.`;
const cannotRun = (reason) => `This update cannot run on this computer: ${reason}. Skelvane stays at ${versionA}.`;
const wentBackFrom = (how) =>
  `Skelvane ${versionB} ${how}, so Skelvane went back to ${versionA}. The next release will be offered when it is published.`;
const wentBack = wentBackFrom('closed while it was starting');
const wentBackAfterConfirming = wentBackFrom('closed soon after it started');
const wentBackFromAHang = wentBackFrom('did not finish starting in time');

function packageName(version) {
  return `skelvane-${version}-linux-x86_64.tar.gz`;
}

// The release package of one program, made by the real script with the key pair's secret key.
function makePackage(work, program, version) {
  const out = path.join(work, `release-${version}`);
  execFileSync(
    required('VEXTRAL_E2E_PACKAGE_SCRIPT'),
    ['--secret-key', path.join(keys, 'update-key.sec'), '--public-key', path.join(keys, 'update-key.pub'),
      '--build-dir', required('VEXTRAL_E2E_BUILD_DIR'), '--program', program, '--version', version, '--test-build',
      '--out', out],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  const file = path.join(out, packageName(version));
  return {
    version,
    bytes: fs.readFileSync(file),
    signature: fs.readFileSync(`${file}.minisig`),
    manifest: JSON.parse(fs.readFileSync(`${file}.json`, 'utf8')),
  };
}

// A release package with one program's bytes changed by `change` (the tar stream's headers hold no
// checksum of the contents, so the archive stays whole), for signing anew.
function withProgramChanged(packageBytes, program, change) {
  const tarStream = Buffer.from(zlib.gunzipSync(packageBytes));
  for (let at = 0; at + 512 <= tarStream.length; ) {
    const name = tarStream.toString('latin1', at, at + 100).replace(/\0.*$/s, '');
    if (name === '') break;
    const size = parseInt(tarStream.toString('latin1', at + 124, at + 136).replace(/\0.*$/s, '').trim(), 8);
    if (name === `./${program}` || name === program) {
      const changed = change(Buffer.from(tarStream.subarray(at + 512, at + 512 + size)));
      assert.equal(changed.length, size);
      changed.copy(tarStream, at + 512);
      return zlib.gzipSync(tarStream);
    }
    at += 512 + Math.ceil(size / 512) * 512;
  }
  throw new Error(`the package holds no ${program}`);
}

// The program as an ELF program for another processor: the header's e_machine (offset 18) set to
// AArch64, as a release built for that processor has it.
const forAnotherProcessor = (program) => {
  assert.equal(program.readUInt16LE(18), 62, 'the program is for x86-64');
  program.writeUInt16LE(183, 18);
  return program;
};

// The program needing "libq.so.6" in place of the C library, as a release linked against a
// library the system lacks does: the name in its dynamic string table, where the loader reads it.
const needingAMissingLibrary = (program) => {
  const from = Buffer.from('\0libc.so.6\0', 'latin1');
  const at = program.indexOf(from);
  assert.ok(at >= 0, 'the program needs the C library');
  program.write('libq', at + 1, 'latin1');
  return program;
};

// Signs `bytes` as the release `version` with the key pair in `keyFolder`, as the script does.
function sign(work, bytes, version, keyFolder = keys) {
  const file = path.join(work, `to-sign-${process.hrtime.bigint()}`);
  fs.writeFileSync(file, bytes);
  execFileSync('minisign', ['-S', '-s', path.join(keyFolder, 'update-key.sec'), '-m', file, '-x', `${file}.minisig`,
    '-t', `version:${version} file:${packageName(version)}`], { stdio: 'ignore' });
  return fs.readFileSync(`${file}.minisig`);
}

// A ustar archive: entries are [name, type ('0' file, '5' folder, '2' link), content or target].
function tar(entries) {
  const blocks = [];
  for (const [name, type, value = ''] of entries) {
    const body = type === '0' ? Buffer.from(value) : Buffer.alloc(0);
    const header = Buffer.alloc(512);
    header.write(name, 0, 100);
    header.write(type === '0' ? '0000755\0' : '0000755\0', 100);
    header.write('0000000\0', 108);
    header.write('0000000\0', 116);
    header.write(`${body.length.toString(8).padStart(11, '0')}\0`, 124);
    header.write('14500000000\0', 136);
    header.write('        ', 148);
    header.write(type, 156);
    if (type === '2') header.write(value, 157, 100);
    header.write('ustar\u000000', 257, 'binary');
    let sum = 0;
    for (const byte of header) sum += byte;
    header.write(`${sum.toString(8).padStart(6, '0')}\0 `, 148);
    blocks.push(header, body, Buffer.alloc((512 - (body.length % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return zlib.gzipSync(Buffer.concat(blocks));
}

// The folder the update host serves, offering one release.
function offer(hostDir, { version, bytes, signature, size = bytes.length, file = packageName(version) }) {
  fs.rmSync(path.join(hostDir, 'downloads'), { recursive: true, force: true });
  const where = path.join(hostDir, 'downloads/preview', version);
  fs.mkdirSync(where, { recursive: true });
  fs.writeFileSync(path.join(where, file), bytes);
  fs.mkdirSync(path.join(hostDir, 'updates/preview'), { recursive: true });
  fs.writeFileSync(
    path.join(hostDir, 'updates/preview/linux-x86_64.json'),
    JSON.stringify({
      version,
      notes: 'End-to-end test release',
      platforms: {
        'linux-x86_64': {
          url: `https://${hostName}/downloads/preview/${version}/${file}`,
          signature: signature.toString('base64'),
          size,
        },
      },
    }),
  );
}

// Every path under `folder`, with what a link points to, so a refused update shows it changed
// nothing.
function listing(folder) {
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const full = path.join(dir, entry.name);
      const relative = path.relative(folder, full);
      if (entry.isSymbolicLink()) {
        out.push(`${relative} -> ${fs.readlinkSync(full)}`);
      } else if (entry.isDirectory()) {
        out.push(`${relative}/`);
        walk(full);
      } else {
        out.push(relative);
      }
    }
  };
  walk(folder);
  return out;
}

async function invoke(session, cmd, args = {}) {
  const answer = await session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__SKELVANE__.invoke(cmd, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error }));`,
    [cmd, args],
  );
  if (!answer.ok) {
    throw new Error(`${cmd} answered ${JSON.stringify(answer.error)}`);
  }
  return answer.value;
}

// Waits in the page, on the program's own events, until attempt `updateId` has ended: its status
// out of the busy states and, for an apply, its operation ended too (that comes last).
async function attemptEnd(session, updateId, withOperation) {
  return session.executeAsync(
    `const [updateId, withOperation, done] = arguments;
     const bridge = window.__SKELVANE__;
     const busy = new Set(['checking', 'downloading', 'verifying', 'installing']);
     let status = null;
     let operation = withOperation ? null : {};
     let finished = false;
     const settle = () => {
       if (!finished && status && operation) { finished = true; done({ status, operation }); }
     };
     const onStatus = (s) => {
       if (s && s.updateId === updateId && !busy.has(s.state)) { status = s; settle(); }
     };
     const onOperation = (o) => {
       if (withOperation && o && o.kind === 'applicationUpdate' && o.state !== 'running') { operation = o; settle(); }
     };
     Promise.all([bridge.listen('update-status', onStatus), bridge.listen('operation-status', onOperation)])
       .then(() => Promise.all([bridge.invoke('get_update_status', {}), bridge.invoke('get_operation_status', {})]))
       .then(([s, o]) => { onStatus(s); onOperation(o); });`,
    [updateId, withOperation],
    60000,
  );
}

// The requests file of the update host now serving (set as each case starts it).
let hostRequests = null;

// How many times the host has been asked for the manifest.
function manifestRequests() {
  return hostRequestsIn(hostRequests).filter((request) => request.target.startsWith('/updates/')).length;
}

// Checks for updates and answers how the check ended, from a manifest fetched after the call (so
// after the caller's offer). The program checks by itself 20 s after its start; a request made
// while that check runs joins it, and its answer may come from the manifest as it was before the
// offer: such a check is asked again.
async function check(session) {
  for (let tries = 1; ; tries++) {
    const asked = manifestRequests();
    const started = await invoke(session, 'check_for_updates');
    assert.equal(started.state, 'checking', JSON.stringify(started));
    const { status } = await attemptEnd(session, started.updateId, false);
    if (manifestRequests() > asked || tries === 3) return status;
  }
}

// Applies the release a check offered. The program's own check may begin between the two and take
// the offer back while it runs: then the check is asked again, and its offer applied.
async function apply(session, checked) {
  for (let tries = 1; ; tries++) {
    try {
      return await invoke(session, 'apply_update', { releaseId: checked.release.releaseId });
    } catch (error) {
      if (tries === 3 || !/"code":"(operation_busy|update_not_available)"/.test(error.message)) throw error;
    }
    checked = await check(session);
    assert.equal(checked.state, 'available', JSON.stringify(checked));
  }
}

// Checks, applies the offered release, and answers how the attempt ended.
async function checkAndApply(session) {
  const checked = await check(session);
  assert.equal(checked.state, 'available', JSON.stringify(checked));
  const applied = await apply(session, checked);
  assert.equal(applied.state, 'downloading');
  return attemptEnd(session, applied.updateId, true);
}

function startUpdateHost(work, hostDir) {
  const trust = path.join(work, 'update-trust.json');
  const requests = path.join(work, 'update-host-requests.jsonl');
  const host = spawn(
    required('VEXTRAL_E2E_UPDATE_HOST'),
    ['--dir', hostDir, '--host', hostName, '--trust', trust, '--requests', requests],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const lines = readline.createInterface({ input: host.stdout })[Symbol.asyncIterator]();
  return Promise.race([
    lines.next().then(({ value }) => ({ host, trust, requests, plainPort: JSON.parse(value).plainPort })),
    once(host, 'exit').then(([code]) => {
      throw new Error(`the update host ended with ${code}`);
    }),
  ]);
}

// The requests the host got, in order: {target, userAgent} each.
function hostRequestsIn(requests) {
  if (requests === null || !fs.existsSync(requests)) return [];
  return fs
    .readFileSync(requests, 'utf8')
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line));
}

// The user agents of the requests the host got, in order.
function userAgents(requests) {
  return hostRequestsIn(requests).map((request) => request.userAgent);
}

// The About line of the settings screen, once the page has the back end's version.
async function aboutLine(session) {
  return waitFor('the About line with a version', () =>
    session.execute(
      `for (const item of document.querySelectorAll('.nav__item')) if (item.textContent.trim() === 'Settings') item.click();
       const line = [...document.querySelectorAll('#general .settings-group')]
         .find((group) => group.querySelector('.sfield__label')?.textContent === 'About')?.querySelector('p');
       return line && /^Skelvane \\d/.test(line.textContent) ? line.textContent : null;`,
    ),
  );
}

// Both release packages, made once for every case.
let packages = null;
function releasePackages(work) {
  packages ??= {
    a: makePackage(work, required('VEXTRAL_E2E_UPDATE_PROGRAM_a'), versionA),
    b: makePackage(work, required('VEXTRAL_E2E_UPDATE_PROGRAM_b'), versionB),
    ends: makePackage(path.join(work, 'ends'), required('VEXTRAL_E2E_UPDATE_PROGRAM_ends'), versionB),
    dies: makePackage(path.join(work, 'dies'), required('VEXTRAL_E2E_UPDATE_PROGRAM_dies'), versionB),
    hangs: makePackage(path.join(work, 'hangs'), required('VEXTRAL_E2E_UPDATE_PROGRAM_hangs'), versionB),
  };
  return packages;
}
const packagesDir = fs.mkdtempSync(path.join(os.tmpdir(), 'skelvane-update-e2e-packages-'));
process.on('exit', () => fs.rmSync(packagesDir, { recursive: true, force: true }));

// Bad packages, each refused by the same running A with its install unchanged and nothing made
// outside it; every message says what was refused, word for word.
async function refuseBadPackages(session, { work, hostDir, root, prefix, pidA, packageA, packageB, program }) {
  const otherKeys = path.join(work, 'other-keys');
  fs.mkdirSync(otherKeys);
  execFileSync('minisign', ['-G', '-W', '-p', path.join(otherKeys, 'update-key.pub'), '-s',
    path.join(otherKeys, 'update-key.sec')], { stdio: 'ignore' });
  const tampered = Buffer.from(packageB.bytes);
  tampered[tampered.length >> 1] ^= 0x01;
  const chained = tar([
    ['vextral_desktop', '0', '#!/bin/sh\n'],
    ['varrow', '0', '#!/bin/sh\n'],
    ['d', '5'],
    ['d/up', '2', '..'],
    ['escape', '2', 'd/up/../../escaped'],
    ['a', '5'],
    ['a/b', '2', '..'],
    ['a/b/escaped', '2', '..'],
  ]);
  const bombFile = path.join(work, 'bomb.tar.gz');
  execFileSync(required('VEXTRAL_E2E_PACKAGE_BOMB'), [bombFile, String(1_200_000_000)]);
  const bomb = fs.readFileSync(bombFile);
  const cutShort = packageB.bytes.subarray(0, packageB.bytes.length >> 1);
  const otherProcessor = withProgramChanged(packageB.bytes, 'vextral_desktop', forAnotherProcessor);
  const missingLibrary = withProgramChanged(packageB.bytes, 'vextral_desktop', needingAMissingLibrary);
  const refusals = [
    ['a tampered package', { version: versionB, bytes: tampered, signature: packageB.signature }, signatureInvalid],
    ['a package signed with another key',
      { version: versionB, bytes: packageB.bytes, signature: sign(work, packageB.bytes, versionB, otherKeys) },
      signatureInvalid],
    ['an older signed version offered as new',
      { version: versionB, bytes: packageA.bytes, signature: packageA.signature, file: packageName(versionA) },
      signatureInvalid],
    ['signed chained links', { version: versionB, bytes: chained, signature: sign(work, chained, versionB) },
      refused('it holds an entry that could reach outside its folder')],
    ['a signed package cut short', { version: versionB, bytes: cutShort, signature: sign(work, cutShort, versionB) },
      refused('it is damaged or cut short')],
    ['a signed compression bomb', { version: versionB, bytes: bomb, signature: sign(work, bomb, versionB) },
      refused('it unpacks to more than a release package may hold')],
    // Programs that do not start on this computer, found by their self-check before any switch; the
    // loader's own words behind Details.
    ['a signed package for another processor',
      { version: versionB, bytes: otherProcessor, signature: sign(work, otherProcessor, versionB) },
      cannotRun('its programs are built for another kind of processor'), /^vextral_desktop: ELF machine 183, /],
    ['a signed package needing a library the system lacks',
      { version: versionB, bytes: missingLibrary, signature: sign(work, missingLibrary, versionB) },
      cannotRun('it needs system libraries this computer does not have'),
      /error while loading shared libraries: libq\.so\.6: cannot open shared object file/],
  ];
  const installed = listing(prefix);
  const withdrawn = [];
  for (const [name, release, message, detail] of refusals) {
    offer(hostDir, release);
    const { status, operation } = await checkAndApply(session);
    if (status.release === null) withdrawn.push({ name, release, message });
    assert.equal(status.state, 'error', `${name}: ${JSON.stringify(status)}`);
    assert.equal(status.message, message, name);
    if (detail) {
      assert.match(status.errorDetail, detail, name);
      // At the log's default level, the loader's words too.
      assert.ok(program.log().includes(`update attempt ${status.updateId} ended: update_install_failed: ${status.errorDetail}`), name);
    }
    // A refusal no retry can mend withdraws the release; a failure a retry may mend keeps it.
    assert.equal(status.release === null, !status.error.retryable, name);
    assert.doesNotMatch(status.message, /installer|\.exe|DayZ/, name);
    assert.equal(operation.state, 'error', name);
    assert.deepEqual(instancesUnder(path.join(root, `versions/${versionA}`)), [pidA], `${name}: A still runs`);
    assert.deepEqual(listing(prefix), installed, `${name}: the install is unchanged`);
    assert.deepEqual(
      fs.readdirSync(work, { recursive: true }).filter((entry) => entry.includes('escaped')),
      [],
      `${name}: nothing was made outside the install`,
    );
  }
  return withdrawn;
}

async function openScreen(session, label) {
  const item = await waitFor(`the navigation entry ${label}`, async () => {
    for (const entry of await session.findAll('.nav__item')) {
      if ((await entry.property('textContent')).trim() === label) return entry;
    }
    return null;
  });
  await item.click();
}

// The update panel's text in Settings once `probe` holds for it, scrolled into view.
async function updatePanelInSettings(session, what, probe) {
  await openScreen(session, 'Settings');
  const text = await waitFor(what, async () => {
    const panel = await session.execute(
      `const panel = document.querySelector('.update-panel');
       if (!panel) return null;
       panel.scrollIntoView({ block: 'center' });
       return panel.textContent;`,
    );
    return panel !== null && probe(panel) ? panel : null;
  });
  // In view for the screenshot: the screen may still move it while it settles.
  await waitFor('the update panel in view', () =>
    session.execute(
      `const panel = document.querySelector('.update-panel');
       const box = panel.getBoundingClientRect();
       if (box.top >= 0 && box.bottom <= window.innerHeight) return true;
       panel.scrollIntoView({ block: 'center' });
       return false;`,
    ),
  );
  return text;
}

// Every package refused in the run stays refused, not only the last: offered again, each is found
// by a check that keeps its own refusal. The player sees no offer of it anywhere: no banner above
// the screens, and in Settings no title or button for it, only the refusal.
async function refusedPackagesThenCheck(session, shots, hostDir, refusals) {
  for (const { name, release, message } of refusals) {
    offer(hostDir, release);
    const status = await check(session);
    assert.equal(status.state, 'error', `${name}: ${JSON.stringify(status)}`);
    assert.equal(status.release, null, name);
    assert.equal(status.message, message, name);
    assert.equal(status.error.retryable, false, name);
  }
  const last = refusals.at(-1).message;
  await openScreen(session, 'Servers');
  await waitFor('the servers screen', async () => (await session.findAll('.grid')).length === 1);
  assert.equal((await session.findAll('.update-panel')).length, 0, 'no update banner above the screens');
  await shots.take(session, 'refused-then-checked-servers');
  const panel = await updatePanelInSettings(session, 'the refusal in Settings', (text) => text.includes(last));
  assert.doesNotMatch(panel, /is available|Update and restart/);
  assert.equal(
    await session.execute(
      `return [...document.querySelectorAll('.update-panel button')].some((b) => b.textContent === 'Update and restart');`,
    ),
    false,
  );
  await shots.take(session, 'refused-then-checked-settings');
  assert.deepEqual(await axeViolations(session), [], 'axe in Settings after the refusal');
}

// A check the host answers with 500, pressed in Settings as a player would: the check's own words,
// the status behind Details and in the log.
async function checkAnsweredWithAnError(session, shots, hostDir, program) {
  const statusFile = path.join(hostDir, 'updates/preview/linux-x86_64.json.status');
  fs.writeFileSync(statusFile, '500');
  const words = 'The update check failed: the update server answered with an error. Try again later.';
  await updatePanelInSettings(session, 'the update panel', () => true);
  await session.execute(
    `[...document.querySelectorAll('.update-panel button')].find((b) => b.textContent === 'Check for updates').click();`,
  );
  await updatePanelInSettings(session, 'the failed check', (text) => text.includes(words));
  const detail = await session.execute(
    `const alert = document.querySelector('.update-panel [role="alert"]');
     alert.querySelector('.disclosure__summary').click();
     return alert.querySelector('.disclosure__body').textContent;`,
  );
  const address = `https://${hostName}/updates/preview/linux-x86_64.json`;
  assert.equal(detail, `HTTP 500 from ${address}\nError code: update_network`);
  assert.match(program.log(), new RegExp(`update attempt \\d+ ended: update_network: HTTP 500 from ${address.replaceAll('.', '\\.')}`));
  await shots.take(session, 'check-answered-500');
  assert.deepEqual(await axeViolations(session), [], 'axe with the failed check');
  fs.rmSync(statusFile);
}

// A release that passes its self-check but ends as soon as its window starts: A puts it in place and
// ends; A's own program, started apart to finish the update, starts it, sees it end before it
// confirms, removes it and starts A again (`current` never named the new version), which says what
// happened and keeps that package refused. Answers A as the player starts it next, in its window.
async function goesBackFromAVersionThatDoesNotStart({ session, program, shots, pidA, packages, xvfb, paths }) {
  const { hostDir, root, prefix, dataDir, userEnv, artefacts } = paths;
  const versionsBefore = fs.readdirSync(path.join(root, 'versions')).sort();
  offer(hostDir, { version: versionB, bytes: packages.ends.bytes, signature: packages.ends.signature });
  const recordBefore = rollbackText(dataDir);
  const checked = await check(session);
  assert.equal(checked.state, 'available', JSON.stringify(checked));
  const applied = await apply(session, checked);
  assert.equal(applied.state, 'downloading');
  const againPid = await awaitWayBack({ root, dataDir, pidA, recordBefore, program });
  assert.equal(fs.readlinkSync(path.join(root, 'current')), `versions/${versionA}`);
  assert.equal(fs.existsSync(path.join(root, 'next')), false);
  assert.deepEqual(fs.readdirSync(path.join(root, 'versions')).sort(), versionsBefore, 'nothing left but what was there');
  assert.equal(fs.existsSync(path.join(dataDir, 'update-completed.json')), false);
  const rollback = JSON.parse(fs.readFileSync(path.join(dataDir, 'update-rollback.json'), 'utf8'));
  assert.deepEqual(
    { from: rollback.fromVersion, target: rollback.targetVersion, problem: rollback.problem, detail: rollback.detail },
    { from: versionA, target: versionB, problem: 'ended', detail: 'it ended before it confirmed its start: exit status 1' },
  );
  // In the log at its default level: the program that finished the update, then A at its start.
  assert.match(
    program.log(),
    new RegExp(escaped(`Skelvane ${versionB} was not kept (it ended before it confirmed its start: exit status 1); going back to ${versionA}`)),
  );
  await waitFor('A to read the way back', () =>
    program.log().includes(`the update to ${versionB} did not start, and Skelvane went back to ${versionA}`),
  );
  assert.equal(fs.existsSync(path.join(dataDir, 'update-attempt.json')), false, 'the attempt is over');

  // Started again as the menu starts it, A says in its window what happened.
  await endProcess(againPid);
  await endProcess(program.driverPid);
  const again = await Program.start({ program: path.join(prefix, 'bin/vextral_desktop'), env: userEnv }, xvfb, {
    logPath: path.join(artefacts, 'a-again.log'),
    env: { SKELVANE_LOG: '' },
  });
  const status = await waitFor('the page bridge', async () =>
    (await again.session.execute('return typeof window.__SKELVANE__?.invoke === "function"'))
      ? invoke(again.session, 'get_update_status')
      : null,
  );
  assert.equal(status.currentVersion, versionA);
  assert.equal(status.state, 'error');
  assert.equal(status.message, wentBack);
  assert.equal(status.errorDetail, 'it ended before it confirmed its start: exit status 1');
  await updatePanelInSettings(again.session, 'the way back in Settings', (text) => text.includes(wentBack));
  const detail = await again.session.execute(
    `const alert = document.querySelector('.update-panel [role="alert"]');
     alert.querySelector('.disclosure__summary').click();
     return alert.querySelector('.disclosure__body').textContent;`,
  );
  assert.equal(detail, 'it ended before it confirmed its start: exit status 1\nError code: update_rolled_back');
  await shots.take(again.session, 'went-back-settings');
  assert.deepEqual(await axeViolations(again.session), [], 'axe with the way back');
  // Offered again, the package that did not start stays refused.
  const refusedAgain = await check(again.session);
  assert.equal(refusedAgain.state, 'error', JSON.stringify(refusedAgain));
  assert.equal(refusedAgain.message, wentBack);
  assert.equal(refusedAgain.release, null);
  return again;
}

// The update that A puts in place and ends for, and what finishes it: A's own program, started
// apart, then the new version, then (after the way back) A started again. The way back is over
// once its record is new (written before A starts again), the program that finished the update has
// ended, and A's window program alone runs from A's folder: not the helper beside it, nor a child
// on its way to another program, which for a moment still runs A's file. Answers that A's pid.
async function awaitWayBack({ root, dataDir, pidA, recordBefore, program, extra = [] }) {
  const folderA = path.join(root, `versions/${versionA}`);
  const windowProgram = path.join(folderA, 'vextral_desktop');
  const isAStartedAgain = (pid) => {
    try {
      return (
        fs.readlinkSync(`/proc/${pid}/exe`) === windowProgram &&
        !fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('--finish-update')
      );
    } catch {
      return false; // gone
    }
  };
  try {
    const [againPid] = await waitFor(
      'the way back recorded, the update finished and A started again',
      () => {
        if (rollbackText(dataDir) === recordBefore) return null;
        const pids = processesUnder(folderA).filter((pid) => pid !== pidA && !extra.includes(pid));
        return pids.length === 1 && isAStartedAgain(pids[0]) ? pids : null;
      },
      { timeoutMs: 90000, intervalMs: 100 },
    );
    return againPid;
  } catch (error) {
    error.message += `\n--- the log of A and of what finished the update (tail) ---\n${program.log().split('\n').slice(-30).join('\n')}`;
    throw error;
  }
}

// A as the player starts it next, from the menu, in its window; `againPid` (A as the way back
// started it) and the previous driver end first.
async function restartA({ againPid, program, xvfb, paths, logName }) {
  const { prefix, userEnv, artefacts } = paths;
  await endProcess(againPid);
  await endProcess(program.driverPid);
  const again = await Program.start({ program: path.join(prefix, 'bin/vextral_desktop'), env: userEnv }, xvfb, {
    logPath: path.join(artefacts, logName),
    env: { SKELVANE_LOG: '' },
  });
  await waitFor('the page bridge', () =>
    again.session.execute('return typeof window.__SKELVANE__?.invoke === "function"'),
  );
  return again;
}

// The way back's record: what A reads at its start.
function rollbackRecord(dataDir) {
  return JSON.parse(fs.readFileSync(path.join(dataDir, 'update-rollback.json'), 'utf8'));
}

// The programs that run from `folder`, without their children that still run its file for a moment
// on their way to another program (or the helper beside it): one pid per instance.
function instancesUnder(folder) {
  const pids = processesUnder(folder);
  const parent = (pid) => {
    try {
      // The parent's pid follows the command's name, which is in parentheses and may hold spaces.
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      return null; // gone
    }
  };
  return pids.filter((pid) => !pids.includes(parent(pid)));
}

// `text` as a regular expression that matches it alone.
function escaped(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The way back's record as it stands, or null while there is none.
function rollbackText(dataDir) {
  try {
    return fs.readFileSync(path.join(dataDir, 'update-rollback.json'), 'utf8');
  } catch {
    return null;
  }
}

// A release whose new program confirms that it runs (its window shown, its page answering) and
// ends 3 s later: the new version is watched through a settling time after its confirmation, so
// `current` never names it; A starts again, and the screen the player comes back to, Servers,
// says so once, in the banner's place, as Settings does in its panel.
async function goesBackFromAVersionThatDiesAfterConfirming({ session, program, shots, pidA, packages, xvfb, paths }) {
  const { hostDir, root, dataDir } = paths;
  const versionsBefore = fs.readdirSync(path.join(root, 'versions')).sort();
  offer(hostDir, { version: versionB, bytes: packages.dies.bytes, signature: packages.dies.signature });
  const recordBefore = rollbackText(dataDir);
  const checked = await check(session);
  assert.equal(checked.state, 'available', `a package published anew is offered: ${JSON.stringify(checked)}`);
  const applied = await apply(session, checked);
  assert.equal(applied.state, 'downloading');
  const againPid = await awaitWayBack({ root, dataDir, pidA, recordBefore, program });
  assert.match(
    program.log(),
    new RegExp(
      escaped(
        `Skelvane ${versionB} was not kept (it ended within its settling time, after it had confirmed its start: exit status 1); going back to ${versionA}`,
      ),
    ),
  );
  assert.equal(fs.readlinkSync(path.join(root, 'current')), `versions/${versionA}`);
  assert.equal(fs.existsSync(path.join(root, 'next')), false);
  assert.deepEqual(fs.readdirSync(path.join(root, 'versions')).sort(), versionsBefore);
  assert.equal(fs.existsSync(path.join(dataDir, 'update-completed.json')), false, 'a confirmation gone back from');
  const rollback = rollbackRecord(dataDir);
  assert.deepEqual(
    { problem: rollback.problem, detail: rollback.detail, earlier: rollback.earlier.map((e) => e.problem) },
    {
      problem: 'endedAfterConfirming',
      detail: 'it ended within its settling time, after it had confirmed its start: exit status 1',
      earlier: ['ended'],
    },
  );

  const again = await restartA({ againPid, program, xvfb, paths, logName: 'a-after-dies.log' });
  const status = await invoke(again.session, 'get_update_status');
  assert.equal(status.state, 'error');
  assert.equal(status.message, wentBackAfterConfirming);
  await openScreen(again.session, 'Servers');
  const banner = await waitFor('the way back above the servers', async () => {
    const text = await again.session.execute(
      `return document.querySelector('.update-panel--compact')?.innerText ?? null;`,
    );
    return text?.includes(wentBackAfterConfirming) ? text : null;
  });
  assert.match(banner, /The update was undone/);
  assert.equal(banner.split(wentBackAfterConfirming).length, 2, 'said once');
  await shots.take(again.session, 'went-back-after-confirming-servers');
  assert.deepEqual(await axeViolations(again.session), [], 'axe with the way back above the servers');
  return again;
}

// A release whose new program hangs before its window shows: A ends for it, and while it is on
// trial the player starts Skelvane again from the menu. That start becomes no rival instance: it
// says that Skelvane is finishing an update until the trial is over, then ends; it never offers the
// release on trial. After the trial's time the hanging version is ended, A starts again as the one
// instance and says what happened.
async function secondStartDuringAHangingTrial({ session, program, pidA, packages, xvfb, paths }) {
  const { hostDir, root, dataDir, userEnv, artefacts } = paths;
  offer(hostDir, { version: versionB, bytes: packages.hangs.bytes, signature: packages.hangs.signature });
  const recordBefore = rollbackText(dataDir);
  const checked = await check(session);
  assert.equal(checked.state, 'available', JSON.stringify(checked));
  const applied = await apply(session, checked);
  assert.equal(applied.state, 'downloading');
  const folderB = path.join(root, `versions/${versionB}`);
  await waitFor('the hanging version on trial', () => processesUnder(folderB).length === 1, {
    timeoutMs: 60000,
  });
  const secondLog = path.join(artefacts, 'second-start.log');
  const out = fs.openSync(secondLog, 'w');
  const second = spawn(path.join(root, '../../bin/vextral_desktop'), [], {
    stdio: ['ignore', out, out],
    env: {
      ...process.env,
      ...userEnv,
      DISPLAY: xvfb.display,
      GDK_BACKEND: 'x11',
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      NO_AT_BRIDGE: '1',
      SKELVANE_LOG: 'info',
    },
  });
  fs.closeSync(out);
  const ended = once(second, 'exit');
  const words =
    `Skelvane is finishing an update. Skelvane ${versionB} is starting for the first time. Its window opens by ` +
    `itself in a moment; should it not start, Skelvane ${versionA} opens again instead.`;
  await waitFor('the second start to say what goes on', () => fs.readFileSync(secondLog, 'utf8').includes(words));
  // The notice, as the player sees it, while the trial runs.
  await waitFor('the notice on the screen', () =>
    fs.readFileSync(secondLog, 'utf8').includes('the notice is on the screen'),
  );
  execFileSync('import', ['-display', xvfb.display, '-window', 'root', path.join(artefacts, 'second-start-notice.png')]);
  assert.equal(second.exitCode, null, 'the second start waits while the update is being finished');
  assert.deepEqual(processesUnder(folderB).length, 1);
  const againPid = await awaitWayBack({ root, dataDir, pidA, recordBefore, program, extra: [second.pid] });
  const [code] = await ended;
  assert.equal(code, 0);
  const said = fs.readFileSync(secondLog, 'utf8');
  assert.doesNotMatch(said, /started from/, 'the second start never ran as the program');
  assert.deepEqual(instancesUnder(path.join(root, `versions/${versionA}`)), [againPid], 'one instance of A');
  assert.equal(processesUnder(folderB).length, 0, 'the hanging version was ended');
  const rollback = rollbackRecord(dataDir);
  assert.equal(rollback.problem, 'notConfirmed');
  assert.equal(rollback.detail, 'it did not confirm its start in time and was ended: no confirmation within 20 s');

  const again = await restartA({ againPid, program, xvfb, paths, logName: 'a-after-hang.log' });
  const status = await invoke(again.session, 'get_update_status');
  assert.equal(status.message, wentBackFromAHang);
  assert.equal(status.release, null);
  return again;
}

// Across a restart, every package an update went back from since the last confirmed update stays
// refused, each in the words of its own way back; none is offered.
async function goneBackFromPackagesStayRefused(session, hostDir, packages) {
  for (const [name, pkg, words] of [
    ['ends at once', packages.ends, wentBack],
    ['ends after it confirmed', packages.dies, wentBackAfterConfirming],
    ['hangs', packages.hangs, wentBackFromAHang],
  ]) {
    offer(hostDir, { version: versionB, bytes: pkg.bytes, signature: pkg.signature });
    const status = await check(session);
    assert.equal(status.state, 'error', `${name}: ${JSON.stringify(status)}`);
    assert.equal(status.release, null, name);
    assert.equal(status.message, words, name);
    assert.equal(status.error.code, 'update_rolled_back', name);
  }
}

// `vextral_desktop --finish-update` started by hand with arguments that describe no trial of this
// install: each is refused with the usage line and a non-zero status, and nothing in the install or
// the data folder changes, nothing is started.
function finishUpdateRefusesHostileArguments({ root, prefix, dataDir, pidA }) {
  const good = {
    '--root': root,
    '--data': dataDir,
    '--wait': String(pidA),
    '--wait-ms': '1000',
    '--from': versionA,
    '--to': versionB,
    '--started': '1',
    '--signature': 'c2ln',
    '--within-ms': '20000',
    '--settle-ms': '1000',
  };
  const rows = [
    ['a root that is no install', { '--root': prefix }],
    ['nothing on trial: no next naming --to', {}],
    ['--to naming the version in use', { '--to': versionA }],
    ['an overflowing --within-ms', { '--within-ms': '9200000000000' }],
  ];
  const state = () => [listing(prefix), fs.existsSync(dataDir) ? listing(dataDir) : []];
  const before = state();
  const processesBefore = processesUnder(root).sort();
  for (const [name, change] of rows) {
    const args = Object.entries({ ...good, ...change }).flat();
    let failed = null;
    try {
      execFileSync(path.join(root, 'current/vextral_desktop'), ['--finish-update', ...args], {
        stdio: ['ignore', 'ignore', 'pipe'],
      });
    } catch (error) {
      failed = error;
    }
    assert.ok(failed && failed.status !== 0, `${name}: refused with a non-zero status`);
    assert.match(failed.stderr.toString(), /usage: vextral_desktop --finish-update --root VALUE/, name);
    assert.deepEqual(state(), before, `${name}: nothing changed`);
    assert.deepEqual(processesUnder(root).sort(), processesBefore, `${name}: nothing started`);
  }
}

// One install of A updated to B; `steamLibrary`: the user's Steam library beside the helper;
// `refusals`: bad packages and a version that does not start offered first, with the log at its
// default level (the refusals and the way back must be in it).
async function updateCase(t, { steamLibrary, refusals: withRefusals }) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'skelvane-update-e2e-'));
  const artefacts = path.join(artefactsDir(), `update-end-to-end-${steamLibrary ? 'steam' : 'no-steam'}`);
  fs.rmSync(artefacts, { recursive: true, force: true });
  fs.mkdirSync(artefacts, { recursive: true });
  const home = path.join(work, 'home');
  const prefix = path.join(work, 'prefix');
  const root = path.join(prefix, 'lib/skelvane');
  const dataDir = path.join(home, '.config/skelvane/SkelvanePreview/data');
  const hostDir = path.join(work, 'host');
  fs.mkdirSync(path.join(work, 'run'), { mode: 0o700 });
  fs.mkdirSync(hostDir);
  const userEnv = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(work, 'run'),
  };

  let xvfb;
  let host;
  const drivers = [];
  t.after(async () => {
    for (const pid of processesUnder(work)) await endProcess(pid);
    for (const pid of drivers) await endProcess(pid);
    host?.stdin.end();
    if (host) await endProcess(host.pid);
    await xvfb?.stop();
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  // The packages of A and B, and A installed from its package as the README says.
  const { a: packageA, b: packageB } = releasePackages(packagesDir);
  const unpacked = path.join(work, 'unpacked-a');
  fs.mkdirSync(unpacked);
  execFileSync('tar', ['-xzf', path.join(packagesDir, `release-${versionA}`, packageName(versionA)), '-C', unpacked]);
  execFileSync('sh', [path.join(unpacked, 'skelvane-install'), '--prefix', prefix], {
    env: { ...process.env, ...userEnv },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  assert.equal(fs.readlinkSync(path.join(prefix, 'bin/vextral_desktop')), '../lib/skelvane/current/vextral_desktop');
  assert.equal(fs.readlinkSync(path.join(root, 'current')), `versions/${versionA}`);
  assert.match(
    fs.readFileSync(path.join(prefix, 'share/applications/skelvane-preview.desktop'), 'utf8'),
    new RegExp(`^Exec=${prefix}/bin/vextral_desktop %u$`, 'm'),
  );
  assert.ok(fs.existsSync(path.join(prefix, 'share/icons/hicolor/64x64/apps/skelvane-preview.png')));
  assert.match(
    fs.readFileSync(path.join(home, '.local/share/applications/skelvane-preview-handler.desktop'), 'utf8'),
    new RegExp(`^Exec=${root}/current/vextral_desktop %u$`, 'm'),
  );
  assert.match(
    fs.readFileSync(path.join(home, '.config/mimeapps.list'), 'utf8'),
    /^x-scheme-handler\/skelvane-preview=skelvane-preview-handler\.desktop$/m,
  );
  // The user's copy of Valve's library beside varrow (the stand-in here), when the case has one,
  // and a version older than A left from before: the update must carry the first along and remove
  // the second.
  if (steamLibrary) fs.copyFileSync(required('VEXTRAL_E2E_STEAM_API'), path.join(root, 'current/libsteam_api.so'));
  fs.cpSync(path.join(root, `versions/${versionA}`), path.join(root, 'versions/1.9.0'), { recursive: true });

  const started = await startUpdateHost(work, hostDir);
  hostRequests = started.requests;
  host = started.host;
  userEnv.VEXTRAL_E2E_UPDATE_TRUST = started.trust;
  // The server list from the host's plain side: each start asks for it with its user agent.
  userEnv.SKELVANE_SNAPSHOT_URL = `http://127.0.0.1:${started.plainPort}/v1/snapshot`;
  xvfb = await Xvfb.start();
  let program = await Program.start({ program: path.join(prefix, 'bin/vextral_desktop'), env: userEnv }, xvfb, {
    logPath: path.join(artefacts, 'a.log'),
    env: withRefusals ? { SKELVANE_LOG: '' } : {},
  });
  drivers.push(program.driverPid);
  let session = program.session;
  await waitFor('the page bridge', () => session.execute('return typeof window.__SKELVANE__?.invoke === "function"'));
  const first = await invoke(session, 'get_update_status');
  assert.equal(first.currentVersion, versionA);
  assert.equal(first.enabled, true);
  const [pidA] = instancesUnder(path.join(root, `versions/${versionA}`));
  assert.ok(pidA, 'A runs from its version folder');
  assert.equal(await aboutLine(session), `Skelvane ${versionA} · desktop app`);
  await waitFor("A's request for the server list", () => userAgents(started.requests).includes(`Skelvane/${versionA}`));

  if (withRefusals) {
    finishUpdateRefusesHostileArguments({ root, prefix, dataDir, pidA });
    const refusedPackages = await refuseBadPackages(session, {
      work, hostDir, root, prefix, pidA, packageA, packageB, program,
    });
    const shots = new Shots('update-end-to-end-screens');
    await refusedPackagesThenCheck(session, shots, hostDir, refusedPackages);
    await checkAnsweredWithAnError(session, shots, hostDir, program);
    const paths = { hostDir, root, prefix, dataDir, userEnv, artefacts };
    const packages = releasePackages(packagesDir);
    program = await goesBackFromAVersionThatDoesNotStart({ session, program, shots, pidA, packages, xvfb, paths });
    drivers.push(program.driverPid);
    session = program.session;
    let [pid] = instancesUnder(path.join(root, `versions/${versionA}`));
    program = await goesBackFromAVersionThatDiesAfterConfirming({
      session, program, shots, pidA: pid, packages, xvfb, paths,
    });
    drivers.push(program.driverPid);
    session = program.session;
    [pid] = instancesUnder(path.join(root, `versions/${versionA}`));
    program = await secondStartDuringAHangingTrial({ session, program, pidA: pid, packages, xvfb, paths });
    drivers.push(program.driverPid);
    session = program.session;
    await goneBackFromPackagesStayRefused(session, hostDir, packages);
  }
  assert.equal(fs.existsSync(path.join(dataDir, 'update-attempt.json')), false);

  // B: installed, switched to, started by A, which ends; B confirms the update at its start.
  offer(hostDir, { version: versionB, bytes: packageB.bytes, signature: packageB.signature });
  const checked = await check(session);
  assert.equal(checked.state, 'available');
  assert.equal(checked.release.version, versionB);
  const applied = await apply(session, checked);
  assert.equal(applied.state, 'downloading');
  const completed = path.join(dataDir, 'update-completed.json');
  await waitFor('B to confirm the update', () => fs.existsSync(completed), { timeoutMs: 60000, intervalMs: 200 });
  assert.deepEqual(
    (({ fromVersion, targetVersion }) => ({ fromVersion, targetVersion }))(JSON.parse(fs.readFileSync(completed))),
    { fromVersion: versionA, targetVersion: versionB },
  );
  // Confirmed once its window shows its page: `current` still names A through B's settling time.
  assert.equal(fs.readlinkSync(path.join(root, 'current')), `versions/${versionA}`);
  assert.equal(fs.existsSync(path.join(root, `versions/${versionB}/libsteam_api.so`)), steamLibrary);
  // A, and then its own program that finished the update, end: only once B has confirmed that it
  // runs and run on through its settling time does `current` name B and do the versions before A go.
  await waitFor('A to end', () => processesUnder(path.join(root, `versions/${versionA}`)).length === 0, {
    timeoutMs: 60000,
  });
  assert.equal(fs.readlinkSync(path.join(root, 'current')), `versions/${versionB}`);
  // B ends the attempt once `current` names it, and the ways back before it with it.
  await waitFor('B to end the attempt', () => !fs.existsSync(path.join(dataDir, 'update-attempt.json')));
  assert.equal(fs.existsSync(path.join(dataDir, 'update-rollback.json')), false, 'a confirmed update ends the way back');
  assert.equal(fs.existsSync(path.join(root, 'next')), false);
  assert.deepEqual(fs.readdirSync(path.join(root, 'versions')).sort(), [versionA, versionB]);
  assert.equal(instancesUnder(path.join(root, `versions/${versionB}`)).length, 1, 'B runs from its version folder');
  if (!withRefusals) {
    // At the info level only, which the second case's log has.
    assert.match(program.log(), new RegExp(`Skelvane ${versionB.replaceAll('.', '\\.')} started from ${root}/versions/`));
  }
  for (const pid of processesUnder(root)) await endProcess(pid);
  await endProcess(program.driverPid);

  // Started again the way the menu starts it, B reports itself: the confirmed update is not
  // reported again as unconfirmed, and the About line and the user agent name B.
  const again = await Program.start({ program: path.join(prefix, 'bin/vextral_desktop'), env: userEnv }, xvfb, {
    logPath: path.join(artefacts, 'b.log'),
  });
  drivers.push(again.driverPid);
  await waitFor('the page bridge', () =>
    again.session.execute('return typeof window.__SKELVANE__?.invoke === "function"'),
  );
  const reported = await invoke(again.session, 'get_update_status');
  assert.equal(reported.currentVersion, versionB);
  assert.equal(reported.message, 'Updates are checked automatically. Installation is your choice.');
  assert.equal(fs.existsSync(path.join(dataDir, 'update-attempt.json')), false);
  assert.equal(await aboutLine(again.session), `Skelvane ${versionB} · desktop app`);
  await waitFor("B's request for the server list", () => userAgents(started.requests).includes(`Skelvane/${versionB}`));
  assert.deepEqual(
    [...new Set(userAgents(started.requests).filter((agent) => agent !== null))].sort(),
    [`Skelvane/${versionA}`, `Skelvane/${versionB}`],
  );
  assert.deepEqual(fs.readdirSync(path.join(root, 'versions')).sort(), [versionA, versionB]);
  assert.deepEqual(fs.readdirSync(dataDir).filter((name) => name.startsWith('.tmp')), []);
  await again.session.end().catch(() => {});
  await waitFor('B to end', () => processesUnder(root).length === 0, { timeoutMs: 10000 }).catch(() => {});
  for (const pid of processesUnder(root)) await endProcess(pid);
  await endProcess(again.driverPid);

  // The uninstall removes exactly what the install made; the user's data stays.
  execFileSync(path.join(root, 'current/skelvane-install'), ['--uninstall'], {
    env: { ...process.env, ...userEnv },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  assert.deepEqual(fs.existsSync(prefix) ? listing(prefix) : [], []);
  assert.equal(fs.existsSync(path.join(home, '.local/share/applications/skelvane-preview-handler.desktop')), false);
  assert.equal(fs.existsSync(path.join(home, '.config/mimeapps.list')), false);
  assert.ok(fs.existsSync(completed), 'the data folder stays');
}

// The same update with and without the Steamworks library beside the helper: it is the user's to
// add, so an install without it must update and confirm the update just the same.
const cases = [
  { name: 'refuses bad packages, then updates itself to the next', steamLibrary: true, refusals: true },
  { name: 'without the optional Steam library updates itself to the next', steamLibrary: false, refusals: false },
];
for (const row of cases) test(`an installed version ${row.name}`, (t) => updateCase(t, row));
