import { describe, expect, it } from 'vitest';
import type { InstalledModRow, OperationStatus, PlayStatsRow, Progression, SettingsView } from '../../src/api/types';
import { lockedProgress, passBar } from '../../src/screens/appearanceRules';
import {
  compareMods,
  failureToast,
  mergeModRows,
  modActionsBlocked,
  modProgress,
  nextModSort,
  outcomeToast,
  sortMods,
  usedWarning,
  type ModSort,
} from '../../src/screens/modRules';
import {
  dayzPathPatch,
  hasFilePatching,
  importButtonText,
  importLineCount,
  launchArgsPatch,
  profileNamePatch,
  refusalGone,
  refusalOf,
  snapshotUrlPatch,
  validateProfileName,
  validateSnapshotUrl,
} from '../../src/screens/settingsRules';
import { barPercent, summarizeStats } from '../../src/screens/statsRules';
import { skinInfo } from '../../src/skins/skins';

const mod = (workshopId: string, over: Partial<InstalledModRow> = {}): InstalledModRow => ({
  workshopId,
  name: `Mod ${workshopId}`,
  sizeBytes: 100,
  usedByFavorites: 0,
  lastUsed: null,
  outdated: false,
  verified: true,
  ...over,
});

describe('mod table order', () => {
  const rows = [
    mod('1', { name: 'beta', sizeBytes: 500, lastUsed: '2026-05-01T00:00:00Z', usedByFavorites: 2 }),
    mod('2', { name: 'Alpha', sizeBytes: 500, lastUsed: null }),
    mod('3', { name: 'gamma', sizeBytes: 900, lastUsed: '2026-06-01T00:00:00Z', usedByFavorites: 1 }),
    mod('4', { name: 'delta', sizeBytes: 10, lastUsed: null }),
  ];
  const cases: { name: string; sort: ModSort; order: string[] }[] = [
    { name: 'size descending, ties by name', sort: { key: 'sizeBytes', desc: true }, order: ['3', '2', '1', '4'] },
    {
      name: 'size ascending, ties still by name A to Z',
      sort: { key: 'sizeBytes', desc: false },
      order: ['4', '2', '1', '3'],
    },
    {
      name: 'name ascending, case-insensitive locale order',
      sort: { key: 'name', desc: false },
      order: ['2', '1', '4', '3'],
    },
    {
      name: 'last used descending puts never used last',
      sort: { key: 'lastUsed', desc: true },
      order: ['3', '1', '2', '4'],
    },
    { name: 'used by favorites descending', sort: { key: 'usedByFavorites', desc: true }, order: ['1', '3', '2', '4'] },
  ];
  it.each(cases)('$name', ({ sort, order }) => {
    expect(sortMods(rows, sort).map((row) => row.workshopId)).toEqual(order);
  });

  it('keeps the given list in the back end’s order', () => {
    const copy = [...rows];
    sortMods(copy, { key: 'name', desc: false });
    expect(copy).toEqual(rows);
    expect(compareMods(rows[0] as InstalledModRow, rows[0] as InstalledModRow, { key: 'name', desc: true })).toBe(0);
  });

  const clicks = [
    { from: { key: 'sizeBytes', desc: true }, key: 'sizeBytes', to: { key: 'sizeBytes', desc: false } },
    { from: { key: 'sizeBytes', desc: true }, key: 'name', to: { key: 'name', desc: false } },
    { from: { key: 'name', desc: false }, key: 'lastUsed', to: { key: 'lastUsed', desc: true } },
  ] as const;
  it.each(clicks)('a click on $key after $from.key', ({ from, key, to }) => {
    expect(nextModSort(from, key)).toEqual(to);
  });
});

describe('mod outcome toasts', () => {
  const list = [mod('11', { name: 'CF' }), mod('12', { name: 'Trader' })];
  const cases = [
    {
      name: 'all done',
      outcome: { done: ['11'], failed: [], message: 'Updated 1 mod' },
      text: 'Updated 1 mod',
      tone: 'ok',
    },
    {
      name: 'some done',
      outcome: {
        done: ['11'],
        failed: [{ workshopId: '12', message: 'Steam timed out' }],
        message: 'Updated 1 of 2 mods',
      },
      text: 'Updated 1 of 2 mods · Trader: Steam timed out',
      tone: 'warn',
    },
    {
      name: 'none done, unlisted id',
      outcome: {
        done: [],
        failed: [
          { workshopId: '99', message: 'Not subscribed' },
          { workshopId: '12', message: 'x' },
        ],
        message: 'Nothing removed',
      },
      text: 'Nothing removed · 99: Not subscribed',
      tone: 'error',
    },
  ];
  it.each(cases)('$name', ({ outcome, text, tone }) => {
    expect(outcomeToast(outcome, list)).toEqual({ text, tone });
  });

  const failures = [
    {
      action: 'remove',
      error: { code: 'operation_busy', message: 'Another operation is running.', retryable: true },
      text: 'Remove failed: Another operation is running.',
    },
    { action: 'update', error: 'bridge down', text: 'Update failed: bridge down' },
    { action: 'repair', error: new Error('boom'), text: 'Repair failed: boom' },
    // The operation banner says this one until DayZ has closed.
    {
      action: 'update',
      error: {
        code: 'game_running',
        message: 'Close DayZ before changing mods or starting another game.',
        retryable: true,
      },
      text: null,
    },
  ] as const;
  it.each(failures)('$action failure', ({ action, error, text }) => expect(failureToast(action, error)).toBe(text));

  const warnings = [
    { used: [0, 0], text: null },
    { used: [1, 0], text: '1 of these is used by your favorite servers.' },
    { used: [2, 3, 0], text: '2 of these are used by your favorite servers.' },
  ];
  it.each(warnings)('used warning for $used', ({ used, text }) => {
    expect(usedWarning(used.map((n, i) => mod(String(i + 1), { usedByFavorites: n })))).toBe(text);
  });

  const progress = [
    { bytesDone: 0, bytesTotal: 0, percent: 0, done: false },
    { bytesDone: 50, bytesTotal: 200, percent: 25, done: false },
    { bytesDone: 1995, bytesTotal: 2000, percent: 100, done: true },
    { bytesDone: 300, bytesTotal: 200, percent: 150, done: true },
  ];
  it.each(progress)('progress $bytesDone / $bytesTotal', ({ bytesDone, bytesTotal, percent, done }) => {
    expect(modProgress({ bytesDone, bytesTotal })).toEqual({ percent, done });
  });
});

describe('a new answer of the installed mods', () => {
  const held = [mod('1'), mod('2', { outdated: true }), mod('3')];
  const cases: {
    name: string;
    rows: InstalledModRow[];
    // Per row of the answer: whether the held object is kept.
    kept: boolean[];
    sameList: boolean;
  }[] = [
    {
      name: 'equal to the list held',
      rows: [mod('1'), mod('2', { outdated: true }), mod('3')],
      kept: [true, true, true],
      sameList: true,
    },
    { name: 'one mod changed', rows: [mod('1'), mod('2'), mod('3')], kept: [true, false, true], sameList: false },
    { name: 'one mod gone', rows: [mod('1'), mod('3')], kept: [true, true], sameList: false },
    {
      name: 'one mod new',
      rows: [mod('1'), mod('2', { outdated: true }), mod('3'), mod('4')],
      kept: [true, true, true, false],
      sameList: false,
    },
    {
      name: 'the same mods in another order',
      rows: [mod('3'), mod('1'), mod('2', { outdated: true })],
      kept: [true, true, true],
      sameList: false,
    },
    {
      name: 'a renamed mod',
      rows: [mod('1', { name: 'New name' }), mod('2', { outdated: true }), mod('3')],
      kept: [false, true, true],
      sameList: false,
    },
  ];
  it.each(cases)('$name', ({ rows, kept, sameList }) => {
    const merged = mergeModRows(held, rows);
    expect(merged).toEqual(rows);
    expect(merged === held).toBe(sameList);
    expect(merged.map((row) => held.includes(row))).toEqual(kept);
  });
  it('takes the first answer as it is', () => {
    const rows = [mod('1')];
    expect(mergeModRows(null, rows)).toBe(rows);
  });
});

describe('mod actions on this machine', () => {
  const view = (over: Partial<SettingsView> = {}): SettingsView => ({
    dayzPath: null,
    detectedDayzPath: '/home/p/.steam/steam/steamapps/common/DayZ',
    effectiveDayzPath: '/home/p/.steam/steam/steamapps/common/DayZ',
    dayzPathValid: true,
    profileName: '',
    extraLaunchArgs: '',
    snapshotUrl: null,
    steamAccount: null,
    steamAccounts: [],
    helperAvailable: true,
    steamFound: true,
    helper: { state: 'unchecked', code: null, detail: null },
    gameRunning: false,
    ...over,
  });
  const cases: { name: string; view: SettingsView | null; gameRuns?: boolean; reason: RegExp | null }[] = [
    { name: 'settings not known yet', view: null, reason: null },
    // The back end refuses every mod action while DayZ runs: they wait, with the reason beside them.
    {
      name: 'DayZ running',
      view: view(),
      gameRuns: true,
      reason: /^DayZ is running: mods cannot be checked or changed until it has closed\.$/,
    },
    { name: 'DayZ running, settings not known yet', view: null, gameRuns: true, reason: /^DayZ is running/ },
    // What the machine lacks lasts longer than the game: it is what the player must mend.
    {
      name: 'DayZ running on a machine without Steam',
      view: view({ steamFound: false, effectiveDayzPath: null, detectedDayzPath: null }),
      gameRuns: true,
      reason: /^Steam is not installed/,
    },
    { name: 'everything there, helper not run yet', view: view(), reason: null },
    {
      name: 'last helper run failed (Steam closed)',
      view: view({ helper: { state: 'failed', code: 'steam_not_running', detail: 'x' } }),
      reason: null,
    },
    {
      name: 'no Steam',
      view: view({ steamFound: false, effectiveDayzPath: null, detectedDayzPath: null }),
      reason: /^Steam is not installed on this computer\./,
    },
    {
      name: 'no DayZ',
      view: view({ effectiveDayzPath: null, detectedDayzPath: null, dayzPathValid: false }),
      reason: /^DayZ was not found/,
    },
    {
      name: 'a DayZ folder without the game',
      view: view({ dayzPath: '/tmp/x', effectiveDayzPath: '/tmp/x', dayzPathValid: false }),
      reason: /has no DayZ_x64\.exe/,
    },
    {
      name: 'no helper',
      view: view({ helperAvailable: false, helper: { state: 'missing', code: null, detail: null } }),
      reason: /^Skelvane’s Steam helper is missing\./,
    },
    {
      name: 'no Steam library beside the helper',
      view: view({ helper: { state: 'noLibrary', code: null, detail: '/opt/skelvane/libsteam_api.so' } }),
      reason: /^Skelvane’s Steam helper cannot start: Steam’s library is missing\./,
    },
  ];
  it.each(cases)('$name', ({ view: v, gameRuns, reason }) => {
    const text = modActionsBlocked(v, gameRuns);
    if (reason === null) expect(text).toBeNull();
    else expect(text).toMatch(reason);
  });
});

describe('stats figures', () => {
  const row = (
    i: number,
    hours: number,
    lastPlayed = `2026-01-${String(10 + i).padStart(2, '0')}T00:00:00Z`,
  ): PlayStatsRow => ({
    serverId: `s${i}`,
    serverName: `Server ${i}`,
    totalSecs: hours * 3600,
    sessions: i,
    lastPlayed,
  });

  it('sums, finds the latest, keeps ten in total order with ties in given order', () => {
    const rows = Array.from({ length: 12 }, (_, i) => row(i + 1, i === 5 ? 90 : i % 3));
    const summary = summarizeStats(rows);
    expect(summary.servers).toBe(12);
    expect(summary.sessions).toBe(78);
    expect(summary.latest?.serverId).toBe('s12');
    expect(summary.top).toHaveLength(10);
    expect(summary.top[0]?.serverId).toBe('s6');
    const twos = summary.top.filter((r) => r.totalSecs === 2 * 3600).map((r) => r.serverId);
    expect(twos).toEqual(['s3', 's9', 's12']);
    expect(summary.longest).toBe(90 * 3600);
  });

  it('takes 1 as the longest when every total is 0', () => {
    expect(summarizeStats([row(1, 0)]).longest).toBe(1);
  });

  const bars = [
    { name: '9 h beside 90 h', secs: 9, longest: 90, percent: 10 },
    { name: '1 h beside 90 h stays at 2 %', secs: 1, longest: 90, percent: 2 },
    { name: 'the longest', secs: 90, longest: 90, percent: 100 },
    { name: 'all zero', secs: 0, longest: 1 / 3600, percent: 2 },
  ];
  it.each(bars)('bar: $name', ({ secs, longest, percent }) => {
    expect(barPercent(secs * 3600, longest * 3600)).toBeCloseTo(percent);
  });
});

describe('a refused save under a field', () => {
  const running = (operationId: string): OperationStatus => ({
    operationId,
    kind: 'update',
    serverId: null,
    workshopIds: ['1'],
    state: 'running',
    stage: 'downloading',
    message: 'Downloading Workshop mods',
    cancellable: true,
    progress: [],
    error: null,
  });
  const ended = (operationId: string, state: string): OperationStatus => ({ ...running(operationId), state });
  const gameRefusal = { code: 'game_running', message: 'Close DayZ before changing mods.', retryable: true };
  const busyRefusal = { code: 'operation_busy', message: 'Another operation is running.', retryable: true };
  const quiet = { gameRunning: null, gameNews: 3, operation: null };
  // `at`: what the page knew when the refusal came; `now`: what it knows later.
  const cases = [
    {
      name: 'DayZ still runs',
      failure: gameRefusal,
      at: quiet,
      now: { ...quiet, gameRunning: true, gameNews: 4 },
      gone: false,
    },
    {
      name: 'DayZ has closed since',
      failure: gameRefusal,
      at: quiet,
      now: { ...quiet, gameRunning: false, gameNews: 5 },
      gone: true,
    },
    // An older word from a settings answer that it does not run is no news since the refusal.
    {
      name: 'no news of the game since',
      failure: gameRefusal,
      at: { ...quiet, gameRunning: false },
      now: { ...quiet, gameRunning: false },
      gone: false,
    },
    {
      name: 'the download still runs',
      failure: busyRefusal,
      at: { ...quiet, operation: running('7') },
      now: { ...quiet, operation: running('7') },
      gone: false,
    },
    {
      name: 'the download was cancelled',
      failure: busyRefusal,
      at: { ...quiet, operation: running('7') },
      now: { ...quiet, operation: ended('7', 'cancelled') },
      gone: true,
    },
    {
      name: 'another operation followed it',
      failure: busyRefusal,
      at: { ...quiet, operation: running('7') },
      now: { ...quiet, operation: running('8') },
      gone: true,
    },
    // The page knew of no running operation: nothing tells it when the cause has gone.
    {
      name: 'no operation known at the refusal',
      failure: busyRefusal,
      at: quiet,
      now: { ...quiet, operation: ended('7', 'done') },
      gone: false,
    },
    {
      name: 'a refusal of another kind stays',
      failure: { code: 'operation_failed', message: 'That folder must contain DayZ_x64.exe.', retryable: true },
      at: quiet,
      now: { ...quiet, gameRunning: false, gameNews: 9 },
      gone: false,
    },
  ];
  it.each(cases)('$name', ({ failure, at, now, gone }) => {
    const refusal = refusalOf(failure, at);
    expect(refusal.message).toBe(failure.message);
    expect(refusalGone(refusal, now)).toBe(gone);
  });
});

describe('settings patches and checks', () => {
  const detected = 'C:\\Steam\\steamapps\\common\\DayZ';
  const patches = [
    { name: 'folder trimmed', patch: dayzPathPatch('  D:\\DayZ  ', detected), expected: { dayzPath: 'D:\\DayZ' } },
    {
      name: 'the detected folder clears',
      patch: dayzPathPatch(` ${detected}`, detected),
      expected: { dayzPath: null },
    },
    { name: 'an empty folder clears', patch: dayzPathPatch('   ', null), expected: { dayzPath: null } },
    { name: 'name trimmed, empty kept as text', patch: profileNamePatch('   '), expected: { profileName: '' } },
    {
      name: 'launch options collapsed',
      patch: launchArgsPatch('  -cpuCount=8 \t  -exThreads=7\n -nosplash '),
      expected: { extraLaunchArgs: '-cpuCount=8 -exThreads=7 -nosplash' },
    },
    {
      name: 'snapshot address trimmed',
      patch: snapshotUrlPatch(' https://a.example/v1/snapshot '),
      expected: { snapshotUrl: 'https://a.example/v1/snapshot' },
    },
    { name: 'an emptied snapshot address clears', patch: snapshotUrlPatch('  '), expected: { snapshotUrl: null } },
  ];
  it.each(patches)('$name', ({ patch, expected }) => expect(patch).toEqual(expected));

  const addresses = [
    { text: '', error: null },
    { text: '  http://10.0.0.1:8080/v1/snapshot ', error: null },
    { text: 'HTTPS://A.EXAMPLE/v1/snapshot', error: null },
    { text: 'ftp://a.example/v1/snapshot', error: 'Use an http:// or https:// address.' },
    { text: 'file:///tmp/snapshot.json', error: 'Use an http:// or https:// address.' },
    { text: 'a.example/v1/snapshot', error: 'That is not a valid URL. Use an http:// or https:// address.' },
    { text: 'not a url', error: 'That is not a valid URL. Use an http:// or https:// address.' },
  ];
  it.each(addresses)('address "$text"', ({ text, error }) => expect(validateSnapshotUrl(text)).toBe(error));

  const options = [
    { args: '-filePatching', hit: true },
    { args: '-FILEPATCHING -cpuCount=4', hit: true },
    { args: '-cpuCount=4\t-filepatching=1', hit: true },
    { args: '-cpuCount=4 -filepatchingX', hit: false },
    { args: 'x-filepatching', hit: false },
    { args: '--filepatching', hit: false },
    { args: '', hit: false },
  ];
  it.each(options)('-filepatching in "$args"', ({ args, hit }) => expect(hasFilePatching(args)).toBe(hit));

  const imports = [
    { text: '', lines: 0, button: 'Import' },
    { text: '  \n\t\r\n', lines: 0, button: 'Import' },
    { text: '1.2.3.4:2302', lines: 1, button: 'Import 1 line' },
    { text: '1.2.3.4:2302\r\n\r\n5.6.7.8:2402\n', lines: 2, button: 'Import 2 lines' },
  ];
  it.each(imports)('import box with $lines lines', ({ text, lines, button }) => {
    expect(importLineCount(text)).toBe(lines);
    expect(importButtonText(lines, false)).toBe(button);
    expect(importButtonText(lines, true)).toBe('Importing…');
  });
});

describe('appearance figures', () => {
  const prog = (totalSecs: number, over: Partial<Progression> = {}): Progression => ({
    totalSecs,
    level: 2,
    xpIntoLevel: 1800,
    xpForNext: 7200,
    unlockedSkins: ['field'],
    nextUnlock: null,
    ...over,
  });
  const clean = skinInfo('clean');
  const cases = [
    { name: 'at 4.9 h', p: prog(4.9 * 3600), toGo: '0.1 h', fill: 98 },
    { name: 'without a progression', p: null, toGo: '5 h', fill: 0 },
    { name: 'past the threshold', p: prog(6 * 3600), toGo: '0 h', fill: 100 },
  ];
  it.each(cases)('clean card $name', ({ p, toGo, fill }) => {
    const locked = lockedProgress(clean, p);
    expect(locked.toGo).toBe(toGo);
    expect(locked.fill).toBeCloseTo(fill);
  });

  it('fills the pass bar, and fills it whole at the maximum level', () => {
    expect(passBar(prog(0))).toEqual({ max: 7200, value: 1800, valueText: '0.5 h of 2 h', fill: 25 });
    expect(passBar(prog(0, { xpForNext: 0 }))).toEqual({ max: 1, value: 1, valueText: 'Maximum level', fill: 100 });
  });
});

// The field must refuse exactly what the back end would change: it keeps 32 code points after
// trimming and drops double quotes and control characters.
describe('in-game name', () => {
  it.each([
    { name: 'a plain name', text: 'Bandit Ivan', error: null },
    { name: '32 characters', text: 'x'.repeat(32), error: null },
    { name: 'blanks around 32 characters are trimmed first', text: `  ${'x'.repeat(32)}  `, error: null },
    { name: '33 characters', text: 'x'.repeat(33), error: 'Use at most 32 characters; this name has 33.' },
    // Counted as the back end counts: one character per code point, not per UTF-16 unit.
    { name: '16 emoji (32 UTF-16 units)', text: '😀'.repeat(16), error: null },
    { name: '32 CJK and emoji characters', text: '山'.repeat(31) + '😀', error: null },
    { name: '33 emoji', text: '😀'.repeat(33), error: 'Use at most 32 characters; this name has 33.' },
    {
      name: 'a double quote',
      text: 'Bob "the" Bandit',
      error: 'The name cannot hold double quotes (") or control characters.',
    },
    {
      name: 'a tab inside',
      text: 'Bob\tBandit',
      error: 'The name cannot hold double quotes (") or control characters.',
    },
    { name: 'a C1 control', text: 'Bob\u0085', error: 'The name cannot hold double quotes (") or control characters.' },
    { name: 'a lone surrogate', text: 'Bob\ud800', error: 'The name holds a broken character; type it again.' },
    { name: 'empty', text: '', error: null },
  ])('$name', ({ text, error }) => {
    expect(validateProfileName(text)).toBe(error);
  });
});
