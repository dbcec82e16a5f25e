import { describe, expect, it } from 'vitest';
import type { OperationStatus, Progression, UpdateStatus } from '../../src/api/types';
import {
  bannerView,
  finishedToastText,
  progressSummary,
  campaignShowMs,
  createEventRace,
  levelFill,
  levelRemainder,
} from '../../src/shell/rules';
import { compactUpdateVisible } from '../../src/components/updateRules';
import { isRefreshKey } from '../../src/shell/useAppEvents';
import { updateStatus } from '../browser/scriptedBridge';

const op = (over: Partial<OperationStatus> = {}): OperationStatus => ({
  operationId: '4',
  kind: 'update',
  serverId: null,
  workshopIds: ['11'],
  state: 'running',
  stage: 'downloading',
  message: 'Downloading Workshop mods',
  cancellable: true,
  progress: [],
  error: null,
  ...over,
});

const retryable = { code: 'operation_failed', message: 'x', retryable: true };
const final = { code: 'operation_failed', message: 'x', retryable: false };

describe('operation banner', () => {
  const refused = {
    code: 'game_running',
    message: 'Close DayZ before changing mods or starting another game.',
    retryable: true,
  };
  const cases: {
    name: string;
    operation: OperationStatus | null;
    dismissed?: string;
    closed?: string;
    // Whether DayZ runs, as the back end last said.
    game?: boolean | null;
    expected: Partial<ReturnType<typeof bannerView>> | null;
  }[] = [
    { name: 'no operation', operation: null, expected: null },
    {
      name: 'an application update is the update panel’s',
      operation: op({ kind: 'applicationUpdate' }),
      expected: null,
    },
    {
      name: 'running and cancellable',
      operation: op(),
      expected: {
        title: 'Mod & game preparation · Downloading Workshop mods',
        buttons: ['cancel'],
        cancelNote: true,
        alert: false,
      },
    },
    {
      name: 'running past the point of no return',
      operation: op({ cancellable: false, stage: 'launching', kind: 'join' }),
      expected: { buttons: [], launching: true, cancelNote: false },
    },
    {
      name: 'dismissing a running one changes nothing',
      operation: op(),
      dismissed: '4',
      expected: { buttons: ['cancel'] },
    },
    {
      name: 'a finished join stays with Dismiss only',
      operation: op({ kind: 'join', state: 'done', message: 'DayZ is running.' }),
      expected: { title: 'Join · DayZ is running.', buttons: ['dismiss'] },
    },
    // What it said, that the game runs, no longer holds once the game of that join closed.
    {
      name: 'a finished join whose game closed goes',
      operation: op({ kind: 'join', state: 'done', message: 'DayZ is running.' }),
      closed: '4',
      expected: null,
    },
    {
      name: 'the game of an earlier join closing keeps this one',
      operation: op({ kind: 'join', state: 'done', message: 'DayZ is running.' }),
      closed: '3',
      expected: { buttons: ['dismiss'] },
    },
    {
      name: 'a failed join stays when its game is said closed',
      operation: op({ kind: 'join', state: 'error', error: retryable }),
      closed: '4',
      expected: { buttons: ['reviewJoin', 'dismiss'] },
    },
    // A join that timed out waiting for the game says that it failed, not that it waits.
    {
      name: 'a join that failed while waiting for the game',
      operation: op({
        kind: 'join',
        state: 'error',
        stage: 'launching',
        cancellable: false,
        error: { code: 'launch_timeout', message: 'The DayZ game process did not appear.', retryable: true },
      }),
      expected: { launching: false, alert: true, buttons: ['reviewJoin', 'dismiss'] },
    },
    {
      name: 'a dismissed ended operation is hidden',
      operation: op({ state: 'error', error: final }),
      dismissed: '4',
      expected: null,
    },
    {
      name: 'another id dismissed keeps it',
      operation: op({ state: 'error', error: final }),
      dismissed: '3',
      expected: { buttons: ['dismiss'] },
    },
    // A background operation that ended well is a toast, not a banner left until dismissed.
    { name: 'a finished mod check leaves no banner', operation: op({ kind: 'verify', state: 'done' }), expected: null },
    {
      name: 'a finished settings change leaves no banner',
      operation: op({ kind: 'settings', state: 'done' }),
      expected: null,
    },
    // The settings screen shows the refusal under its field.
    {
      name: 'a refused settings change is no banner',
      operation: op({ kind: 'settings', state: 'error', error: retryable }),
      expected: null,
    },
    {
      name: 'a running settings change shows',
      operation: op({ kind: 'settings', cancellable: false }),
      expected: { buttons: [] },
    },
    {
      name: 'a retryable failed update',
      operation: op({ state: 'error', error: retryable }),
      expected: { buttons: ['retry', 'dismiss'], alert: true },
    },
    {
      name: 'a retryable failed join',
      operation: op({ kind: 'join', state: 'error', error: retryable }),
      expected: { buttons: ['reviewJoin', 'dismiss'] },
    },
    { name: 'a final failure', operation: op({ state: 'error', error: final }), expected: { buttons: ['dismiss'] } },
    // The helper's own text (here a loader's) stays out of the title, behind the details.
    {
      name: 'a helper that could not start',
      operation: op({
        kind: 'verify',
        state: 'error',
        message: 'libsteam_api.so: invalid ELF header',
        error: { code: 'unknown', message: 'libsteam_api.so: invalid ELF header', retryable: true },
      }),
      expected: {
        title: 'Mod & game preparation · The Steam helper could not start.',
        todo: expect.stringMatching(/^Make sure Steam is running and signed in\./) as unknown as string,
        detail: 'libsteam_api.so: invalid ELF header',
        buttons: ['retry', 'dismiss'],
      },
    },
    // A refusal because DayZ runs holds while it runs, with nothing to retry, and goes with the game.
    {
      name: 'a join refused while DayZ runs',
      operation: op({ kind: 'join', state: 'error', error: refused }),
      game: true,
      expected: { title: `Join · ${refused.message}`, buttons: ['dismiss'], alert: true },
    },
    {
      name: 'a mod update refused while DayZ runs',
      operation: op({ state: 'error', error: refused }),
      game: true,
      expected: { buttons: ['dismiss'] },
    },
    {
      name: 'a refusal before anything was said of the game',
      operation: op({ kind: 'join', state: 'error', error: refused }),
      game: null,
      expected: { buttons: ['dismiss'] },
    },
    {
      name: 'a join refused while DayZ ran, the game gone',
      operation: op({ kind: 'join', state: 'error', error: refused }),
      game: false,
      expected: null,
    },
    {
      name: 'a mod repair refused while DayZ ran, the game gone',
      operation: op({ kind: 'repair', state: 'error', error: refused }),
      game: false,
      expected: null,
    },
    {
      name: 'another failure stays when the game is gone',
      operation: op({ kind: 'join', state: 'error', error: retryable }),
      game: false,
      expected: { buttons: ['reviewJoin', 'dismiss'] },
    },
    // What this machine lacks is said above the list, on the Mods screen and in Settings.
    {
      name: 'the start-up check without Steam’s library',
      operation: op({
        kind: 'verify',
        state: 'error',
        error: { code: 'helper_no_library', message: 'Steam’s library is missing', retryable: false },
      }),
      expected: null,
    },
    {
      name: 'a mod update without the Steam helper',
      operation: op({ state: 'error', error: { code: 'helper_missing', message: 'missing', retryable: true } }),
      expected: null,
    },
    {
      name: 'cancelled, retryable',
      operation: op({ state: 'cancelled', error: retryable }),
      expected: { buttons: ['retry', 'dismiss'], alert: false },
    },
    {
      name: 'progress only while running',
      operation: op({ progress: [{ workshopId: '11', bytesDone: 1, bytesTotal: 0 }] }),
      expected: { showProgress: true },
    },
    {
      name: 'no progress list once ended',
      operation: op({ state: 'error', error: final, progress: [{ workshopId: '11', bytesDone: 1, bytesTotal: 2 }] }),
      expected: { showProgress: false },
    },
  ];
  it.each(cases)('$name', ({ operation, dismissed, closed, game, expected }) => {
    const view = bannerView(operation, dismissed ?? null, null, closed ?? null, game ?? null);
    if (expected === null) expect(view).toBeNull();
    else expect(view).toMatchObject(expected);
  });

  // The open detail panel of the joined server shows that join itself.
  it.each([
    { name: 'the joined server in the panel', drawer: '10.0.0.1:2302', shown: false },
    { name: 'another server in the panel', drawer: '10.0.0.2:2302', shown: true },
    { name: 'no panel', drawer: null, shown: true },
  ])('a running join with $name', ({ drawer, shown }) => {
    const join = op({ kind: 'join', serverId: '10.0.0.1:2302' });
    expect(bannerView(join, null, drawer) !== null).toBe(shown);
    expect(bannerView(op(), null, '10.0.0.1:2302')).not.toBeNull();
  });
});

describe('finished operation toast', () => {
  it.each([
    {
      name: 'a finished check',
      operation: op({ kind: 'verify', state: 'done', message: 'Installed mods checked' }),
      text: 'Mod & game preparation · Installed mods checked',
    },
    {
      name: 'a finished update',
      operation: op({ state: 'done', message: 'Mods updated' }),
      text: 'Mod & game preparation · Mods updated',
    },
    { name: 'a finished join keeps its banner', operation: op({ kind: 'join', state: 'done' }), text: null },
    // Whatever was saved, the settings operation says "Game folder updated"; the field says "Saved".
    {
      name: 'a saved setting is its field’s',
      operation: op({
        kind: 'settings',
        state: 'done',
        message: 'Game folder updated. Mods will be verified before joining.',
      }),
      text: null,
    },
    { name: 'a failure keeps its banner', operation: op({ state: 'error', error: retryable }), text: null },
    { name: 'a cancellation keeps its banner', operation: op({ state: 'cancelled', error: retryable }), text: null },
    { name: 'running work', operation: op(), text: null },
    { name: 'nothing', operation: null, text: null },
  ])('$name', ({ operation, text }) => {
    expect(finishedToastText(operation)).toBe(text);
  });
});

describe('banner progress summary', () => {
  const bytes = (n: number) => `${n} B`;
  it.each([
    {
      name: 'one finished of two, sizes known',
      progress: [
        { workshopId: '1', bytesDone: 50, bytesTotal: 50 },
        { workshopId: '2', bytesDone: 10, bytesTotal: 40 },
      ],
      text: '1 of 2 mods · 60 B / 90 B',
    },
    // Done bytes are capped at each total, so a late figure never shows more than the whole.
    {
      name: 'done beyond a total',
      progress: [{ workshopId: '1', bytesDone: 70, bytesTotal: 50 }],
      text: '1 of 1 mod · 50 B / 50 B',
    },
    {
      name: 'a size not known',
      progress: [
        { workshopId: '1', bytesDone: 5, bytesTotal: 0 },
        { workshopId: '2', bytesDone: 0, bytesTotal: 8 },
      ],
      text: '0 of 2 mods · 5 B / size not known yet',
    },
  ])('$name', ({ progress, text }) => {
    expect(progressSummary(progress, bytes)).toBe(text);
  });
});

const prog = (over: Partial<Progression>): Progression => ({
  totalSecs: 0,
  level: 3,
  xpIntoLevel: 0,
  xpForNext: 7200,
  unlockedSkins: ['field'],
  nextUnlock: null,
  ...over,
});

describe('level badge remainder and fill', () => {
  const cases = [
    {
      name: 'half way',
      p: prog({ xpIntoLevel: 3600, xpForNext: 16_200 }),
      remainder: '3.5 h to level 4',
      fill: (3600 / 16_200) * 100,
    },
    { name: 'just started', p: prog({ xpIntoLevel: 0 }), remainder: '2 h to level 4', fill: 0 },
    // Under an hour left reads in minutes, as the Stats screen writes short times.
    { name: 'nearly there', p: prog({ xpIntoLevel: 6900 }), remainder: '5 min to level 4', fill: (6900 / 7200) * 100 },
    { name: 'maximum level', p: prog({ xpIntoLevel: 500, xpForNext: 0 }), remainder: 'max level', fill: 100 },
    { name: 'overshoot is capped', p: prog({ xpIntoLevel: 9000, xpForNext: 7200 }), remainder: null, fill: 100 },
  ];
  it.each(cases)('$name', ({ p, remainder, fill }) => {
    if (remainder !== null) expect(levelRemainder(p)).toBe(remainder);
    expect(levelFill(p)).toBeCloseTo(fill);
  });
});

const upd = (over: Partial<UpdateStatus>): UpdateStatus => updateStatus({ updateId: '1', ...over });
const release = { releaseId: 'r2', version: '0.2.0', publishedAt: null, notes: '', downloadBytes: null };

describe('compact update panel', () => {
  const cases: { name: string; status: UpdateStatus | null; later?: string; shown: boolean }[] = [
    { name: 'no status yet', status: null, shown: false },
    { name: 'nothing offered', status: upd({ state: 'upToDate' }), shown: false },
    { name: 'a check alone', status: upd({ state: 'checking' }), shown: false },
    { name: 'offered', status: upd({ state: 'available', release }), shown: true },
    { name: 'offered, put off', status: upd({ state: 'available', release }), later: 'r2', shown: false },
    {
      name: 'another release than the one put off',
      status: upd({ state: 'available', release }),
      later: 'r1',
      shown: true,
    },
    { name: 'put off, but a download runs', status: upd({ state: 'downloading', release }), later: 'r2', shown: true },
    { name: 'a transfer without a release record', status: upd({ state: 'installing' }), shown: true },
  ];
  it.each(cases)('$name', ({ status, later, shown }) => {
    expect(compactUpdateVisible(status, later ?? null)).toBe(shown);
  });
});

describe('event before fetch', () => {
  const cases = [
    { name: 'answer with no event between', eventsBefore: 1, eventsDuring: 0, applies: true },
    { name: 'an event while the fetch is pending wins', eventsBefore: 0, eventsDuring: 1, applies: false },
    { name: 'events before the fetch started do not count', eventsBefore: 3, eventsDuring: 0, applies: true },
  ];
  it.each(cases)('$name', ({ eventsBefore, eventsDuring, applies }) => {
    const race = createEventRace();
    for (let i = 0; i < eventsBefore; i += 1) race.event();
    const current = race.fetch();
    for (let i = 0; i < eventsDuring; i += 1) race.event();
    expect(current()).toBe(applies);
  });
});

describe('campaign show time', () => {
  const now = 1_000_000_000;
  const cases = [
    { name: 'expired', validUntil: now / 1000 - 1, ms: 0 },
    { name: 'expires before the next poll', validUntil: now / 1000 + 60, ms: 60_000 },
    { name: 'valid for long: one poll period', validUntil: now / 1000 + 86_400, ms: 300_000 },
  ];
  it.each(cases)('$name', ({ validUntil, ms }) => expect(campaignShowMs(validUntil, now)).toBe(ms));
});

describe('refresh keys', () => {
  const cases = [
    { key: 'F5', ctrlKey: false, metaKey: false, altKey: false, blocked: true },
    { key: 'r', ctrlKey: true, metaKey: false, altKey: false, blocked: true },
    { key: 'R', ctrlKey: true, metaKey: false, altKey: false, blocked: true },
    { key: 'r', ctrlKey: false, metaKey: true, altKey: false, blocked: true },
    { key: 'r', ctrlKey: true, metaKey: false, altKey: true, blocked: false },
    { key: 'r', ctrlKey: false, metaKey: false, altKey: false, blocked: false },
  ];
  it.each(cases)('$key ctrl=$ctrlKey meta=$metaKey alt=$altKey', ({ blocked, ...event }) => {
    expect(isRefreshKey(event)).toBe(blocked);
  });
});

describe('shipped timings', () => {
  it('match the documented values', async () => {
    const { statusToastMs, unlockToastMs } = await import('../../src/shell/ToastStack');
    const { progressionRefreshMs } = await import('../../src/shell/AppShell');
    const { savedMarkMs } = await import('../../src/screens/SettingsField');
    const { sponsorPollMs } = await import('../../src/shell/rules');
    const { pageSize } = await import('../../src/servers/serverData');
    expect({
      ok: statusToastMs('ok'),
      warn: statusToastMs('warn'),
      error: statusToastMs('error'),
      unlockToastMs,
      progressionRefreshMs,
      savedMarkMs,
      sponsorPollMs,
      pageSize,
    }).toEqual({
      ok: 3_500,
      warn: 7_000,
      error: 7_000,
      unlockToastMs: 9_000,
      progressionRefreshMs: 60_000,
      savedMarkMs: 2_200,
      sponsorPollMs: 300_000,
      pageSize: 200,
    });
    // The imports transform the whole shell's module tree, which takes seconds on a loaded machine.
  }, 60_000);
});
