import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OperationStatus, Progression, UpdateStatus } from '../../src/api/types';
import { defaultFilters, sanitizePersisted, storageKey } from '../../src/stores/persisted';
import { memoryStorage, pageStorage } from '../../src/stores/storage';
import { createUiStore, effectiveSkin } from '../../src/stores/uiStore';
import { createUpdateStatusStore } from '../../src/stores/updateStatusStore';

const chip = (workshopId: unknown, name: unknown = 'Mod') => ({ workshopId, name });

describe('sanitizePersisted', () => {
  const cases: { name: string; stored: unknown; expect: Record<string, unknown> }[] = [
    {
      name: 'not an object gives the defaults',
      stored: 'junk',
      expect: { theme: 'system', skin: 'field', seenUnlocks: [] },
    },
    {
      name: 'minPlayers above the bound',
      stored: { filters: { minPlayers: 5000 } },
      expect: { filters: { ...defaultFilters(), minPlayers: 1000 } },
    },
    {
      name: 'minPlayers below zero',
      stored: { filters: { minPlayers: -3 } },
      expect: { filters: { ...defaultFilters(), minPlayers: 0 } },
    },
    {
      name: 'minPlayers as a text is ignored',
      stored: { filters: { minPlayers: '20' } },
      expect: { filters: defaultFilters() },
    },
    {
      name: 'minPlayers is not rounded',
      stored: { filters: { minPlayers: 12.5 } },
      expect: { filters: { ...defaultFilters(), minPlayers: 12.5 } },
    },
    {
      name: 'minPlayers infinite is ignored',
      stored: { filters: { minPlayers: Infinity } },
      expect: { filters: defaultFilters() },
    },
    {
      name: 'text cut to 1,000 characters and maps to their first 100 texts',
      stored: {
        filters: { text: 'x'.repeat(1500), maps: [1, 'enoch', ...Array.from({ length: 120 }, (_, i) => `m${i}`)] },
      },
      expect: {
        filters: {
          ...defaultFilters(),
          text: 'x'.repeat(1000),
          maps: ['enoch', ...Array.from({ length: 99 }, (_, i) => `m${i}`)],
        },
      },
    },
    {
      name: 'maxPingMs is never taken; unknown choices fall back',
      stored: { filters: { maxPingMs: 80, perspective: 'vr', modded: 'vanilla', battlEye: 'yes', hideFull: true } },
      expect: { filters: { ...defaultFilters(), modded: 'vanilla', hideFull: true } },
    },
    {
      name: 'chips: leading zero, number id, missing name dropped; same id kept only in the first bucket',
      stored: {
        modChips: {
          all: [chip('0123'), chip(1559212036), chip('1559212036', 'CF'), chip('42', 7)],
          any: [chip('1559212036', 'CF again'), chip('7', 'n'.repeat(300))],
          none: 'not a list',
        },
      },
      expect: {
        modChips: {
          all: [{ workshopId: '1559212036', name: 'CF' }],
          any: [{ workshopId: '7', name: 'n'.repeat(200) }],
          none: [],
        },
      },
    },
    {
      name: 'only the first 100 stored chips of a bucket are examined',
      stored: {
        modChips: {
          all: Array.from({ length: 150 }, (_, i) => (i % 2 === 0 ? chip(String(i + 1)) : chip('0'))),
        },
      },
      expect: {
        modChips: {
          all: Array.from({ length: 50 }, (_, i) => ({ workshopId: String(2 * i + 1), name: 'Mod' })),
          any: [],
          none: [],
        },
      },
    },
    {
      name: 'sort with a known key',
      stored: { sort: { key: 'map', desc: false } },
      expect: { sort: { key: 'map', desc: false } },
    },
    {
      name: 'sort by ping is not a stored choice',
      stored: { sort: { key: 'ping', desc: false } },
      expect: { sort: { key: 'players', desc: true } },
    },
    {
      name: 'sort without a boolean',
      stored: { sort: { key: 'name', desc: 1 } },
      expect: { sort: { key: 'players', desc: true } },
    },
    { name: 'known theme', stored: { theme: 'light' }, expect: { theme: 'light' } },
    { name: 'unknown theme', stored: { theme: 'sepia' }, expect: { theme: 'system' } },
    { name: 'locked but known skin is kept', stored: { skin: 'cinematic' }, expect: { skin: 'cinematic' } },
    { name: 'unknown skin', stored: { skin: 'neon' }, expect: { skin: 'field' } },
    {
      name: 'seen unlocks keep known ids only',
      stored: { seenUnlocks: ['clean', 'neon', 3, 'field'] },
      expect: { seenUnlocks: ['clean', 'field'] },
    },
  ];

  it.each(cases)('$name', ({ stored, expect: expected }) => {
    expect(sanitizePersisted(stored)).toMatchObject(expected);
  });
});

const progressionOf = (unlockedSkins: string[]): Progression => ({
  totalSecs: 0,
  level: 1,
  xpIntoLevel: 0,
  xpForNext: 7200,
  unlockedSkins,
  nextUnlock: null,
});

function storeWith(stored: string | null, answers: (() => Promise<Progression>)[] = []) {
  const storage = memoryStorage();
  if (stored !== null) storage.setItem(storageKey, stored);
  let call = 0;
  const progression = vi.fn(() => {
    const next = answers[Math.min(call, answers.length - 1)];
    call += 1;
    return next ? next() : Promise.reject(new Error('no answer'));
  });
  const store = createUiStore({ storage: () => storage, progression });
  const saved = () =>
    JSON.parse(storage.getItem(storageKey) as string) as { state: Record<string, unknown>; version: number };
  return { store, storage, saved, progression };
}

describe('UiStore persistence', () => {
  it('loads a stored record synchronously, before any render', () => {
    const { store } = storeWith(
      JSON.stringify({ state: { theme: 'dark', filters: { minPlayers: 5000 } }, version: 1 }),
    );
    expect(store.getState().theme).toBe('dark');
    expect(store.getState().filters.minPlayers).toBe(1000);
  });

  it('drops a record of another version and writes version 1 on the next change', () => {
    const stored = JSON.stringify({ state: { theme: 'dark' }, version: 2 });
    const { store, saved, storage } = storeWith(stored);
    expect(store.getState().theme).toBe('system');
    // Left as it is until something changes.
    expect(storage.getItem(storageKey)).toBe(stored);
    store.getState().setScreen('mods');
    expect(saved()).toMatchObject({ version: 1, state: { theme: 'system' } });
  });

  it('sanitises a record without a version number', () => {
    const { store } = storeWith(JSON.stringify({ state: { theme: 'light' } }));
    expect(store.getState().theme).toBe('light');
  });

  it('keeps every default when the stored text is not JSON', () => {
    const { store } = storeWith('{"state": {"theme": "dark"');
    expect(store.getState()).toMatchObject({ theme: 'system', skin: 'field', filters: defaultFilters() });
  });

  it('writes the persisted keys, in order, after any change', () => {
    const { store, saved } = storeWith(null);
    store.getState().pushInfoToast('Saved');
    const record = saved();
    expect(record.version).toBe(1);
    expect(Object.keys(record.state)).toEqual(['theme', 'skin', 'seenUnlocks', 'filters', 'modChips', 'sort']);
    expect(record.state.filters).toHaveProperty('maxPingMs', null);
  });
});

describe('page storage', () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('falls back to memory when reaching local storage throws', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const storage = pageStorage();
    storage.setItem('k', 'v');
    expect(storage.getItem('k')).toBe('v');
  });

  it('keeps working when a write is refused', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const { store } = storeWith(null);
    const storage = pageStorage();
    expect(() => storage.setItem('k', 'v')).not.toThrow();
    store.getState().setTheme('dark');
    expect(store.getState().theme).toBe('dark');
  });
});

describe('UiStore actions', () => {
  it('toggles the sort: another key starts ascending except players; the same key flips', () => {
    const { store } = storeWith(null);
    const steps: [string, { key: string; desc: boolean }][] = [
      ['map', { key: 'map', desc: false }],
      ['map', { key: 'map', desc: true }],
      ['players', { key: 'players', desc: true }],
      ['players', { key: 'players', desc: false }],
      ['name', { key: 'name', desc: false }],
    ];
    for (const [key, sort] of steps) {
      store.getState().toggleSort(key as 'map');
      expect(store.getState().sort).toEqual(sort);
    }
  });

  it('keeps one status toast at a time and leaves unlock toasts alone', async () => {
    const { store } = storeWith(null, [async () => progressionOf(['field', 'clean'])]);
    await store.getState().refreshProgression();
    store.getState().pushInfoToast('First');
    store.getState().pushInfoToast('Second', 'error');
    const toasts = store.getState().toasts;
    expect(toasts.map((t) => t.kind)).toEqual(['unlock', 'info']);
    expect(toasts[1]).toMatchObject({ text: 'Second', tone: 'error' });
    expect(toasts[1]?.id).toBeGreaterThan(toasts[0]?.id ?? Infinity);
    store.getState().dismissToast(toasts[0]?.id as number);
    expect(store.getState().toasts).toHaveLength(1);
  });

  it.each([
    ['running join', { kind: 'join', state: 'running', serverId: 's' }, 's'],
    ['finished join', { kind: 'join', state: 'done', serverId: 's' }, null],
    ['running update', { kind: 'update', state: 'running', serverId: null }, null],
  ])('tracks the joining server: %s', (_name, op, joining) => {
    const { store } = storeWith(null);
    store.getState().setOperation(op as OperationStatus);
    expect(store.getState().joiningServerId).toBe(joining);
    store.getState().setOperation(null);
    expect(store.getState().joiningServerId).toBeNull();
  });

  // A join ends older open sessions before it finishes: their session-ended arrives while the new
  // join still runs, and must not mark the new game closed.
  it.each([
    ['the finished join’s server', { operationId: '5', kind: 'join', state: 'done', serverId: 's' }, 's', '5'],
    ['another server', { operationId: '5', kind: 'join', state: 'done', serverId: 's' }, 't', null],
    ['a join still running', { operationId: '5', kind: 'join', state: 'running', serverId: 's' }, 's', null],
    ['a failed join', { operationId: '5', kind: 'join', state: 'error', serverId: 's' }, 's', null],
    ['no operation', null, 's', null],
  ])('marks the game of a finished join closed when its session ends: %s', (_name, op, ended, closed) => {
    const { store } = storeWith(null);
    store.getState().setOperation(op as OperationStatus | null);
    store.getState().noteSessionEnded(ended);
    expect(store.getState().gameClosedJoinId).toBe(closed);
  });

  // What the page knows of DayZ: events tell it as they happen; the settings answer's probe counts
  // only when no event came after it was asked for.
  it.each([
    { name: 'nothing said yet', steps: [], running: null },
    { name: 'a join refused because DayZ runs', steps: ['refused'], running: true },
    { name: 'a join that started the game', steps: ['joined'], running: true },
    { name: 'a mod update that failed otherwise says nothing', steps: ['failedUpdate'], running: null },
    { name: 'the game ended after a refusal', steps: ['refused', 'ended'], running: false },
    { name: 'a game without a session ended', steps: ['joined', 'endedUnknown'], running: false },
    // An older session ended by the next join arrives while that join runs; its end says its game runs.
    { name: 'a new join after an older session ended', steps: ['ended', 'joined'], running: true },
    { name: 'the settings answer', steps: ['askRunning'], running: true },
    { name: 'a settings answer older than an end', steps: ['askRunningStale', 'ended'], running: false },
    { name: 'a settings answer older than a refusal', steps: ['askClosedStale', 'refused'], running: true },
    { name: 'a settings answer after the end', steps: ['refused', 'askClosed'], running: false },
  ])('knows whether DayZ runs: $name', ({ steps, running }) => {
    const { store } = storeWith(null);
    const s = () => store.getState();
    const failed = (kind: string, code: string): OperationStatus =>
      ({
        operationId: '9',
        kind,
        state: 'error',
        serverId: 's',
        error: { code, message: 'x', retryable: true },
      }) as OperationStatus;
    let stale: (() => void) | null = null;
    for (const step of steps) {
      if (step === 'refused') s().noteOperationEvent(failed('join', 'game_running'));
      if (step === 'failedUpdate') s().noteOperationEvent(failed('update', 'operation_failed'));
      if (step === 'joined')
        s().noteOperationEvent({ operationId: '8', kind: 'join', state: 'done', serverId: 's' } as OperationStatus);
      if (step === 'ended') s().noteSessionEnded('s');
      if (step === 'endedUnknown') s().noteSessionEnded(null);
      if (step === 'askRunning') s().noteGameAnswer(true, s().gameNews);
      if (step === 'askClosed') s().noteGameAnswer(false, s().gameNews);
      if (step === 'askRunningStale' || step === 'askClosedStale') {
        const askedAt = s().gameNews;
        stale = () => s().noteGameAnswer(step === 'askRunningStale', askedAt);
      }
    }
    // The answer asked for before the last event arrives after it.
    stale?.();
    expect(s().gameRunning).toBe(running);
  });

  it('moves a mod chip between buckets and resets filters and chips together', () => {
    const { store } = storeWith(null);
    const s = () => store.getState();
    s().addModChip('all', { workshopId: '1', name: 'A' });
    s().addModChip('any', { workshopId: '2', name: 'B' });
    s().addModChip('none', { workshopId: '1', name: 'A' });
    expect(s().modChips).toEqual({
      all: [],
      any: [{ workshopId: '2', name: 'B' }],
      none: [{ workshopId: '1', name: 'A' }],
    });
    s().setFilter('hideFull', true);
    s().resetFilters();
    expect(s().filters).toEqual(defaultFilters());
    expect(s().modChips).toEqual({ all: [], any: [], none: [] });
  });

  it('refuses a locked skin silently', async () => {
    const { store } = storeWith(null, [async () => progressionOf(['field', 'clean'])]);
    store.getState().setSkin('clean');
    expect(store.getState().skin).toBe('field');
    await store.getState().refreshProgression();
    store.getState().setSkin('cinematic');
    expect(store.getState().skin).toBe('field');
    store.getState().setSkin('clean');
    expect(store.getState().skin).toBe('clean');
  });
});

describe('progression and the effective skin', () => {
  it('shows a stored locked skin until the first answer, then falls back and stores field', async () => {
    const { store, saved } = storeWith(JSON.stringify({ state: { skin: 'cinematic' }, version: 1 }), [
      async () => progressionOf(['field', 'clean']),
    ]);
    expect(effectiveSkin(store.getState())).toBe('cinematic');
    await store.getState().refreshProgression();
    expect(effectiveSkin(store.getState())).toBe('field');
    expect(saved().state.skin).toBe('field');
  });

  it('lets the query switch win over everything', () => {
    const { store } = storeWith(null);
    expect(effectiveSkin(store.getState(), 'cinematic')).toBe('cinematic');
  });

  it('draws the free skin after a failed first fetch and keeps the error text', async () => {
    const { store } = storeWith(JSON.stringify({ state: { skin: 'clean' }, version: 1 }), [
      () => Promise.reject({ code: 'storage_error', message: 'Disk gone', retryable: true }),
    ]);
    await store.getState().refreshProgression();
    expect(store.getState().progressionError).toBe('Disk gone');
    expect(effectiveSkin(store.getState())).toBe('field');
    expect(store.getState().skin).toBe('clean');
  });

  it('announces each unlock once, even for overlapping refreshes', async () => {
    let release: (() => void) | undefined;
    const slow = () =>
      new Promise<Progression>((resolve) => (release = () => resolve(progressionOf(['field', 'clean', 'cinematic']))));
    const { store } = storeWith(JSON.stringify({ state: { seenUnlocks: ['field'] }, version: 1 }), [
      slow,
      async () => progressionOf(['field', 'clean', 'cinematic']),
    ]);
    const first = store.getState().refreshProgression();
    await store.getState().refreshProgression();
    release?.();
    await first;
    const unlocks = store.getState().toasts.filter((t) => t.kind === 'unlock');
    expect(unlocks.flatMap((t) => (t.kind === 'unlock' ? t.skins : []))).toEqual(['clean', 'cinematic']);
    expect(store.getState().seenUnlocks).toEqual(['field', 'clean', 'cinematic']);
  });

  it('on a first run announces a skin beyond field once, and ignores unknown ids in toasts', async () => {
    const { store } = storeWith(null, [async () => progressionOf(['field', 'clean', 'neon'])]);
    await store.getState().refreshProgression();
    const unlocks = store.getState().toasts.filter((t) => t.kind === 'unlock');
    expect(unlocks).toHaveLength(1);
    expect(store.getState().seenUnlocks).toEqual(['field', 'clean', 'neon']);
  });
});

describe('UpdateStatusStore', () => {
  const status = (revision: number, state = 'idle') => ({ revision, state }) as UpdateStatus;

  it.each([
    ['older revision is ignored', 5, 7],
    ['equal revision replaces', 7, 7],
    ['newer revision replaces', 8, 8],
  ])('%s', (_name, incoming, kept) => {
    const store = createUpdateStatusStore();
    store.getState().accept(status(7, 'held'));
    store.getState().accept(status(incoming, 'incoming'));
    expect(store.getState().status?.revision).toBe(kept);
    expect(store.getState().status?.state).toBe(incoming >= 7 ? 'incoming' : 'held');
  });
});
