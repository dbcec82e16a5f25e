import { describe, expect, it } from 'vitest';
import type { OperationStatus, Progression, UpdateStatus } from '../../src/api/types';
import {
  bannerView,
  campaignShowMs,
  compactUpdateVisible,
  createEventRace,
  levelFill,
  levelRemainder,
} from '../../src/shell/rules';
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
  const cases: { name: string; operation: OperationStatus | null; dismissed?: string; expected: Partial<ReturnType<typeof bannerView>> | null }[] = [
    { name: 'no operation', operation: null, expected: null },
    { name: 'an application update is the update panel’s', operation: op({ kind: 'applicationUpdate' }), expected: null },
    {
      name: 'running and cancellable',
      operation: op(),
      expected: { title: 'Mod & game preparation · Downloading Workshop mods', buttons: ['cancel'], cancelNote: true, alert: false },
    },
    { name: 'running past the point of no return', operation: op({ cancellable: false, stage: 'launching', kind: 'join' }), expected: { buttons: [], launching: true, cancelNote: false } },
    { name: 'dismissing a running one changes nothing', operation: op(), dismissed: '4', expected: { buttons: ['cancel'] } },
    {
      name: 'a finished join stays with Dismiss only',
      operation: op({ kind: 'join', state: 'done', message: 'DayZ is running.' }),
      expected: { title: 'Join · DayZ is running.', buttons: ['dismiss'] },
    },
    { name: 'a dismissed ended operation is hidden', operation: op({ state: 'done' }), dismissed: '4', expected: null },
    { name: 'another id dismissed keeps it', operation: op({ state: 'done' }), dismissed: '3', expected: { buttons: ['dismiss'] } },
    { name: 'a retryable failed update', operation: op({ state: 'error', error: retryable }), expected: { buttons: ['retry', 'dismiss'], alert: true } },
    { name: 'a retryable failed join', operation: op({ kind: 'join', state: 'error', error: retryable }), expected: { buttons: ['reviewJoin', 'dismiss'] } },
    { name: 'a final failure', operation: op({ state: 'error', error: final }), expected: { buttons: ['dismiss'] } },
    { name: 'cancelled, retryable', operation: op({ state: 'cancelled', error: retryable }), expected: { buttons: ['retry', 'dismiss'], alert: false } },
    {
      name: 'progress only while running',
      operation: op({ progress: [{ workshopId: '11', bytesDone: 1, bytesTotal: 0 }] }),
      expected: { showProgress: true },
    },
    {
      name: 'no progress list once ended',
      operation: op({ state: 'done', progress: [{ workshopId: '11', bytesDone: 1, bytesTotal: 2 }] }),
      expected: { showProgress: false },
    },
  ];
  it.each(cases)('$name', ({ operation, dismissed, expected }) => {
    const view = bannerView(operation, dismissed ?? null);
    if (expected === null) expect(view).toBeNull();
    else expect(view).toMatchObject(expected);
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
    { name: 'half way', p: prog({ xpIntoLevel: 3600, xpForNext: 16_200 }), remainder: '3.5 h to level 4', fill: (3600 / 16_200) * 100 },
    { name: 'just started', p: prog({ xpIntoLevel: 0 }), remainder: '2 h to level 4', fill: 0 },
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
    { name: 'another release than the one put off', status: upd({ state: 'available', release }), later: 'r1', shown: true },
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
  });
});
