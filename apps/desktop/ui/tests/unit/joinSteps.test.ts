import { describe, expect, it } from 'vitest';
import type { ModDiff, OperationStatus } from '../../src/api/types';
import { formatBytes } from '../../src/format/format';
import {
  downloadTotals,
  failedAt,
  followOperation,
  idleView,
  joinButtonLabel,
  modsToDownload,
  refusedForGame,
  runningText,
  showsSteps,
  stepStates,
  type JoinMod,
  type JoinView,
  type LabelInput,
} from '../../src/screens/servers/joinSteps';

const mb = 1024 * 1024;
const mod = (workshopId: string, done: number, total: number): JoinMod => ({
  workshopId,
  name: `Mod ${workshopId}`,
  done,
  total,
});

describe('stepStates', () => {
  const twoMods = [mod('1', 0, 10), mod('2', 0, 10)];
  const cases: { name: string; view: JoinView; expect: string[] }[] = [
    {
      name: 'checking',
      view: { phase: 'running', stage: 'checking', message: '', mods: twoMods },
      expect: ['active', 'pending', 'pending', 'pending'],
    },
    {
      name: 'downloading',
      view: { phase: 'running', stage: 'downloading', message: '', mods: twoMods },
      expect: ['done', 'active', 'pending', 'pending'],
    },
    {
      name: 'launching',
      view: { phase: 'running', stage: 'launching', message: '', mods: twoMods },
      expect: ['done', 'done', 'done', 'active'],
    },
    {
      name: 'done with mods',
      view: { phase: 'done', message: '', mods: twoMods },
      expect: ['done', 'done', 'done', 'done'],
    },
    {
      name: 'failed while linking',
      view: { phase: 'error', stage: 'linking', message: '', mods: twoMods },
      expect: ['done', 'done', 'error', 'unreached'],
    },
    {
      name: 'vanilla, checking',
      view: { phase: 'running', stage: 'checking', message: '', mods: [] },
      expect: ['active', 'pending', 'pending', 'pending'],
    },
    {
      name: 'vanilla, linking',
      view: { phase: 'running', stage: 'linking', message: '', mods: [] },
      expect: ['done', 'skipped', 'active', 'pending'],
    },
    {
      name: 'vanilla, done',
      view: { phase: 'done', message: '', mods: [] },
      expect: ['done', 'skipped', 'done', 'done'],
    },
    {
      name: 'vanilla, failed while checking',
      view: { phase: 'error', stage: 'checking', message: '', mods: [] },
      expect: ['error', 'unreached', 'unreached', 'unreached'],
    },
    // The download stage has begun but no progress line has arrived yet.
    {
      name: 'no mods yet, downloading',
      view: { phase: 'running', stage: 'downloading', message: '', mods: [] },
      expect: ['done', 'active', 'pending', 'pending'],
    },
    {
      name: 'no mods, failed while downloading',
      view: { phase: 'error', stage: 'downloading', message: '', mods: [] },
      expect: ['done', 'error', 'unreached', 'unreached'],
    },
  ];
  it.each(cases)('$name', ({ view, expect: expected }) => {
    expect(stepStates(view)).toEqual(expected);
  });
});

describe('downloadTotals', () => {
  const cases: { name: string; mods: JoinMod[]; expect: Partial<ReturnType<typeof downloadTotals>> }[] = [
    {
      name: '100 MB and 50 MB with 60 MB and 50 MB done',
      mods: [mod('1', 60 * mb, 100 * mb), mod('2', 50 * mb, 50 * mb)],
      expect: { doneBytes: 110 * mb, totalBytes: 150 * mb, finished: 1, count: 2, allKnown: true },
    },
    {
      name: 'one size not known',
      mods: [mod('1', 60 * mb, 100 * mb), mod('2', 5 * mb, 0)],
      expect: { doneBytes: 60 * mb, totalBytes: 100 * mb, finished: 0, allKnown: false },
    },
    {
      name: 'done bytes beyond the total are capped',
      mods: [mod('1', 30, 20)],
      expect: { doneBytes: 20, totalBytes: 20, finished: 1, percent: 100 },
    },
    {
      name: 'nothing known',
      mods: [mod('1', 0, 0)],
      expect: { totalBytes: 0, percent: 0, finished: 0, allKnown: false },
    },
    { name: 'no mods', mods: [], expect: { count: 0, percent: 0, allKnown: true } },
  ];
  it.each(cases)('$name', ({ mods, expect: expected }) => {
    expect(downloadTotals(mods)).toMatchObject(expected);
  });

  it('rounds 110 of 150 to 73 percent', () => {
    expect(Math.round(downloadTotals([mod('1', 60 * mb, 100 * mb), mod('2', 50 * mb, 50 * mb)]).percent)).toBe(73);
    expect(formatBytes(110 * mb)).toBe('110 MB');
  });
});

const diff: ModDiff = {
  serverId: '1.2.3.4:2302',
  entries: [
    { workshopId: '1', name: 'CF', status: 'ok', sizeBytes: 3 * mb },
    { workshopId: '2', name: 'Trader', status: 'missing', sizeBytes: null },
    { workshopId: '3', name: 'Code Lock', status: 'outdated', sizeBytes: null },
  ],
  downloadBytes: null,
  ready: false,
};

const op = (over: Partial<OperationStatus>): OperationStatus => ({
  operationId: '7',
  kind: 'join',
  serverId: diff.serverId,
  workshopIds: [],
  state: 'running',
  stage: 'checking',
  message: '',
  cancellable: true,
  progress: [],
  error: null,
  ...over,
});

describe('followOperation', () => {
  it('keeps every passed step passed through the desktop order of stages', () => {
    const events: Partial<OperationStatus>[] = [
      { stage: 'checking', message: 'Querying server' },
      { stage: 'downloading', message: 'Downloading 2 mods' },
      { stage: 'downloading', progress: [{ workshopId: '2', bytesDone: 5, bytesTotal: 10 }] },
      {
        stage: 'downloading',
        progress: [
          { workshopId: '2', bytesDone: 10, bytesTotal: 10 },
          { workshopId: '3', bytesDone: 4, bytesTotal: 4 },
        ],
      },
      {
        stage: 'checking',
        message: 'Checking downloaded mods',
        progress: [
          { workshopId: '2', bytesDone: 10, bytesTotal: 10 },
          { workshopId: '3', bytesDone: 4, bytesTotal: 4 },
        ],
      },
      { stage: 'linking', message: 'Linking 3 mods' },
      { stage: 'launching', message: 'Starting DayZ', cancellable: false },
      { stage: 'gameRunning', state: 'done', message: 'DayZ is running' },
    ];
    let view: JoinView = {
      phase: 'running',
      stage: 'checking',
      message: 'Querying server',
      mods: modsToDownload(diff),
    };
    const seen: { states: string[]; recheck: boolean }[] = [];
    for (const event of events) {
      view = followOperation(view, op(event), diff);
      seen.push({ states: stepStates(view), recheck: view.phase === 'running' && view.recheck === true });
    }
    expect(seen.map((entry) => entry.states.join(' '))).toEqual([
      'active pending pending pending',
      'done active pending pending',
      'done active pending pending',
      'done active pending pending',
      'done active pending pending',
      'done done active pending',
      'done done done active',
      'done done done done',
    ]);
    expect(seen.map((entry) => entry.recheck)).toEqual([false, false, false, false, true, false, false, false]);
    expect(view.phase === 'done' && view.mods.map((m) => [m.name, m.done, m.total])).toEqual([
      ['Trader', 10, 10],
      ['Code Lock', 4, 4],
    ]);
  });

  it('shows a failed recheck on the download step', () => {
    let view: JoinView = followOperation(idleView, op({ stage: 'downloading' }), diff);
    view = followOperation(view, op({ stage: 'checking', state: 'error', message: 'Mods changed' }), diff);
    expect(stepStates(view)).toEqual(['done', 'error', 'unreached', 'unreached']);
  });

  it('stays finished when a late running event of the same join arrives', () => {
    const done: JoinView = { phase: 'done', message: 'DayZ is running', mods: [] };
    expect(followOperation(done, op({ stage: 'launching' }), diff)).toBe(done);
    const failed: JoinView = { phase: 'error', stage: 'checking', message: 'No answer', mods: [], operationId: '7' };
    expect(followOperation(failed, op({ stage: 'downloading' }), diff)).toBe(failed);
  });

  it('starts over for another operation', () => {
    const earlier = followOperation(idleView, op({ operationId: '3', stage: 'linking' }), diff);
    const next = followOperation(earlier, op({ operationId: '4', stage: 'checking' }), diff);
    expect(stepStates(next)[0]).toBe('active');
    expect(next.phase !== 'idle' && next.mods).toEqual([]);
  });

  it('names mods missing from the comparison by their id, and shows installing as the last step', () => {
    const view = followOperation(
      idleView,
      op({ stage: 'installing', progress: [{ workshopId: '99', bytesDone: 0, bytesTotal: 0 }] }),
      diff,
    );
    expect(view.phase === 'running' && [view.stage, view.mods[0]?.name]).toEqual(['launching', '99']);
  });

  it('ends in error for a cancelled join, at the stage it reached', () => {
    const view = followOperation(
      idleView,
      op({ stage: 'downloading', state: 'cancelled', message: 'Preparation cancelled.' }),
      diff,
    );
    expect(view).toMatchObject({ phase: 'error', stage: 'downloading', message: 'Preparation cancelled.' });
  });
});

// A step is marked failed only when its own work failed: the back end's checking stage also covers
// the checks before the server is asked and Steam's answer about the mods after it answered.
describe('the step a failed join stopped at', () => {
  const failedAtChecking = (code: string, message: string, mods = modsToDownload(diff)) =>
    stepStates(
      followOperation(
        { phase: 'running', stage: 'checking', message: '', mods },
        op({ state: 'error', stage: 'checking', message, error: { code, message, retryable: true } }),
        diff,
      ),
    ).join(' ');
  it.each([
    ['live_check_failed', 'Server did not answer within 2.5 s', 'error unreached unreached unreached'],
    [
      'mods_unverified',
      'The server’s current mod list could not be verified. Try again.',
      'error unreached unreached unreached',
    ],
    ['operation_failed', 'unknown server 1.2.3.4:2302', 'error unreached unreached unreached'],
    // Refused before the server was asked: no step ran.
    [
      'game_running',
      'Close DayZ before changing mods or starting another game.',
      'unreached unreached unreached unreached',
    ],
    ['dayz_missing', 'The DayZ executables are missing.', 'unreached unreached unreached unreached'],
    [
      'operation_failed',
      'DayZ installation not found. Choose the game folder in Settings.',
      'unreached unreached unreached unreached',
    ],
    // The server answered; Steam could not be asked about its mods.
    ['unknown', 'Could not load the Steamworks API', 'done error unreached unreached'],
    ['helper_no_library', 'Steam’s library is missing', 'done error unreached unreached'],
    ['steam_not_running', 'Start Steam and sign in.', 'done error unreached unreached'],
    ['helper_timeout', 'Steam helper did not send ready.', 'done error unreached unreached'],
    ['mods_unverified', 'Steam has not confirmed that all required mods are ready.', 'done error unreached unreached'],
    // The game's start was planned and refused before anything was downloaded or linked.
    ['launch_failed', 'Could not start DayZ: the command line is too long', 'done unreached unreached error'],
  ])('%s (%s): %s', (code, message, states) => {
    expect(failedAtChecking(code, message)).toBe(states);
  });

  // No step ran: the panel shows none, rather than four "waiting" for a join that will not go on.
  it.each([
    ['game_running', 'Close DayZ before changing mods or starting another game.', false],
    ['dayz_missing', 'The DayZ executables are missing.', false],
    ['live_check_failed', 'Server did not answer within 2.5 s', true],
    ['helper_no_library', 'Steam’s library is missing', true],
  ])('shows the steps of a join refused with %s: %s', (code, message, shown) => {
    const view = followOperation(
      { phase: 'running', stage: 'checking', message: '', mods: [] },
      op({ state: 'error', stage: 'checking', message, error: { code, message, retryable: true } }),
      diff,
    );
    expect(view.phase === 'error' && showsSteps(view)).toBe(shown);
    expect(refusedForGame(view)).toBe(code === 'game_running');
  });

  it('keeps the stage reached for failures of the later steps, and a vanilla download step skipped', () => {
    const timedOut = { code: 'launch_timeout', message: 'The DayZ game process did not appear.', retryable: true };
    expect(
      stepStates(
        followOperation(idleView, op({ state: 'error', stage: 'launching', message: '', error: timedOut }), null),
      ),
    ).toEqual(['done', 'skipped', 'done', 'error']);
    expect(failedAt('linking', { code: 'operation_failed', message: 'x', retryable: true })).toEqual({
      step: 'linking',
      passed: 2,
    });
  });
});

describe('joinButtonLabel', () => {
  const base: LabelInput = {
    diff,
    view: idleView,
    joinRunsHere: false,
    otherOperationRuns: false,
    lastJoin: 'none',
    formatBytes,
  };
  const ready: ModDiff = { ...diff, entries: [], ready: true, downloadBytes: 0 };
  const cases: { name: string; input: Partial<LabelInput>; expect: string }[] = [
    {
      name: 'diff not known, even while another operation runs',
      input: { diff: null, otherOperationRuns: true },
      expect: 'Checking mods…',
    },
    {
      name: 'join running here',
      input: { joinRunsHere: true, view: { phase: 'running', stage: 'linking', message: '', mods: [] } },
      expect: 'Linking mods…',
    },
    {
      name: 'join rechecking its downloads',
      input: {
        joinRunsHere: true,
        view: { phase: 'running', stage: 'downloading', message: '', mods: [], recheck: true },
      },
      expect: 'Checking downloaded mods…',
    },
    {
      name: 'another operation',
      input: { otherOperationRuns: true, lastJoin: 'failed' },
      expect: 'Another operation is running',
    },
    // While DayZ runs a join can only be refused: after a join, after a refusal, or on its own.
    { name: 'DayZ runs', input: { gameRuns: true, diff: ready }, expect: 'DayZ is running' },
    { name: 'DayZ runs after a refusal', input: { gameRuns: true, lastJoin: 'failed' }, expect: 'DayZ is running' },
    {
      name: 'DayZ runs after this join started it',
      input: { gameRuns: true, lastJoin: 'succeeded', diff: ready },
      expect: 'DayZ is running',
    },
    {
      name: 'another operation before DayZ',
      input: { gameRuns: true, otherOperationRuns: true },
      expect: 'Another operation is running',
    },
    { name: 'last join failed', input: { lastJoin: 'failed', diff: ready }, expect: 'Retry join' },
    { name: 'ready after a join', input: { lastJoin: 'succeeded', diff: ready }, expect: 'Join again' },
    { name: 'ready', input: { diff: ready }, expect: 'Join' },
    { name: 'size unknown', input: {}, expect: 'Verify & prepare mods' },
    { name: 'size known', input: { diff: { ...diff, downloadBytes: 1536 * mb } }, expect: 'Download 1.5 GB & join' },
  ];
  it.each(cases)('$name', ({ input, expect: expected }) => {
    expect(joinButtonLabel({ ...base, ...input })).toBe(expected);
  });

  it('announces nothing when no join runs', () => {
    expect(runningText({ phase: 'done', message: '', mods: [] })).toBe('');
  });
});
