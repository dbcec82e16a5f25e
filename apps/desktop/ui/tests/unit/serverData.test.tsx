import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BackendHandle } from '../../src/api/bridge';
import { nextPaint } from '../../src/components/afterPaint';
import type { ServerPage, ServerQuery, ServerRow, SnapshotStatus } from '../../src/api/types';
import {
  buildServerQuery,
  countActiveFilters,
  requestFirstPageEarly,
  useDebounced,
  useServerPages,
  useSnapshotInfo,
} from '../../src/servers/serverData';
import { defaultFilters, defaultSort, emptyChips, type ModChips, type ServerFilters } from '../../src/stores/persisted';

const chip = (workshopId: string) => ({ workshopId, name: `Mod ${workshopId}` });

describe('buildServerQuery', () => {
  const sort = defaultSort();
  const cases: { name: string; filters?: Partial<ServerFilters>; chips?: ModChips; expected: ServerQuery }[] = [
    { name: 'defaults send only the sort', expected: { sort } },
    { name: 'blank text is left out', filters: { text: '   ' }, expected: { sort } },
    { name: 'text is trimmed', filters: { text: '  dayz ' }, expected: { sort, text: 'dayz' } },
    { name: 'minPlayers is sent whole', filters: { minPlayers: 2.7 }, expected: { sort, minPlayers: 2 } },
    { name: 'minPlayers below one is left out', filters: { minPlayers: 0.5 }, expected: { sort } },
    { name: 'minPlayers is at most 65,535', filters: { minPlayers: 70_000 }, expected: { sort, minPlayers: 65_535 } },
    {
      name: 'switched-off flags are left out, never false',
      filters: { battlEye: false, hideFull: false },
      expected: { sort },
    },
    {
      name: 'every filter in order',
      filters: {
        maps: ['namalsk', 'chernarusplus'],
        minPlayers: 10,
        maxPingMs: 80,
        perspective: 'fpp',
        battlEye: true,
        hidePassworded: true,
        modded: 'vanilla',
        hideFull: true,
        playableNow: true,
        favoritesOnly: true,
      },
      expected: {
        sort,
        maps: ['namalsk', 'chernarusplus'],
        minPlayers: 10,
        perspective: 'fpp',
        battlEye: true,
        hidePassworded: true,
        modded: 'vanilla',
        hideFull: true,
        playableNow: true,
        favoritesOnly: true,
      },
    },
    {
      name: 'one chip sends all three buckets',
      chips: { all: [], any: [], none: [chip('7')] },
      expected: { sort, mods: { all: [], any: [], none: ['7'] } },
    },
  ];
  it.each(cases)('$name', ({ filters, chips, expected }) => {
    const query = buildServerQuery({ ...defaultFilters(), ...filters }, chips ?? emptyChips(), sort);
    expect(query).toEqual(expected);
    expect(Object.keys(query)).toEqual(Object.keys(expected));
  });
});

describe('countActiveFilters', () => {
  const cases: { name: string; filters: Partial<ServerFilters>; chips?: ModChips; count: number }[] = [
    { name: 'defaults', filters: {}, count: 0 },
    { name: 'text does not count', filters: { text: 'abc' }, count: 0 },
    {
      name: 'each changed key counts once',
      filters: { maps: ['sakhal'], battlEye: true, perspective: 'tpp' },
      count: 3,
    },
    {
      name: 'chips of every bucket add up',
      filters: { hideFull: true },
      chips: { all: [chip('1')], any: [chip('2'), chip('3')], none: [chip('4')] },
      count: 5,
    },
  ];
  it.each(cases)('$name', ({ filters, chips, count }) => {
    expect(countActiveFilters({ ...defaultFilters(), ...filters }, chips ?? emptyChips())).toBe(count);
  });
});

describe('useDebounced', () => {
  afterEach(() => vi.useRealTimers());

  it('gives the first value at once and a new one after a quiet delay; an equal object is no change', () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ value }) => useDebounced(value, 150), {
      initialProps: { value: { text: 'a' } },
    });
    expect(result.current).toEqual({ text: 'a' });
    rerender({ value: { text: 'd' } });
    act(() => vi.advanceTimersByTime(100));
    rerender({ value: { text: 'da' } });
    act(() => vi.advanceTimersByTime(100));
    expect(result.current).toEqual({ text: 'a' });
    const before = result.current;
    act(() => vi.advanceTimersByTime(50));
    expect(result.current).toEqual({ text: 'da' });
    expect(result.current).not.toBe(before);
    const settled = result.current;
    rerender({ value: { text: 'da' } });
    act(() => vi.advanceTimersByTime(200));
    expect(result.current).toBe(settled);
  });
});

// A scripted queryServers: each call waits until the test answers it.
function pagedApi() {
  const calls: { args: ServerQuery; resolve: (page: ServerPage) => void; reject: (error: unknown) => void }[] = [];
  const api = {
    queryServers: vi.fn(
      (args: ServerQuery) =>
        new Promise<ServerPage>((resolve, reject) => {
          calls.push({ args, resolve, reject });
        }),
    ),
  };
  return { api, calls };
}

const row = (i: number): ServerRow => ({ id: `10.0.0.${i}:2302`, name: `Server ${i}` }) as ServerRow;

const page = (revision: number, total: number, from: number, count: number): ServerPage => ({
  revision,
  total,
  rows: Array.from({ length: count }, (_, i) => row(from + i)),
  snapshotAgeSecs: 0,
});

// Answers in, and a frame drawn: rows that come over rows already shown are taken after the next
// painted frame.
async function settle() {
  await act(async () => {
    await Promise.resolve();
    await nextPaint();
  });
}

describe('useServerPages', () => {
  const query: ServerQuery = { sort: { key: 'players', desc: true } };

  it('pins the revision of page 0, requests later pages once with it, and merges them', async () => {
    const { api, calls } = pagedApi();
    const { result } = renderHook(() => useServerPages(query, 200, api));
    // Nothing is requested before page 0 has answered, and an empty range asks for nothing.
    act(() => result.current.ensureRange(0, 900));
    expect(calls).toHaveLength(1);
    expect(calls[0]?.args).toEqual({ ...query, offset: 0, limit: 200 });
    calls[0]?.resolve(page(5, 900, 0, 200));
    await settle();
    expect(result.current).toMatchObject({ total: 900, loading: false, error: null });
    act(() => result.current.ensureRange(0, -1));
    expect(calls).toHaveLength(1);
    act(() => result.current.ensureRange(650, 700));
    act(() => result.current.ensureRange(600, 799));
    expect(calls.map((call) => call.args)).toEqual([
      { ...query, offset: 0, limit: 200 },
      { ...query, offset: 600, limit: 200, revision: 5 },
    ]);
    calls[1]?.resolve(page(5, 900, 600, 200));
    await settle();
    expect(result.current.rows[0]?.id).toBe(row(0).id);
    expect(result.current.rows[600]?.id).toBe(row(600).id);
    expect(result.current.rows[200]).toBeUndefined();
  });

  const restarts: {
    name: string;
    answer: (call: { resolve: (p: ServerPage) => void; reject: (e: unknown) => void }) => void;
  }[] = [
    { name: 'a later page cut from another revision', answer: (call) => call.resolve(page(6, 900, 200, 200)) },
    {
      name: 'a snapshot_changed error',
      answer: (call) =>
        call.reject({ code: 'snapshot_changed', message: 'Server data changed; reload the list.', retryable: true }),
    },
  ];
  it.each(restarts)(
    'restarts from page 0 without an error on $name, keeping the rows until then',
    async ({ answer }) => {
      const { api, calls } = pagedApi();
      const { result } = renderHook(() => useServerPages(query, 200, api));
      calls[0]?.resolve(page(5, 900, 0, 200));
      await settle();
      act(() => result.current.ensureRange(200, 250));
      answer(calls[1] as (typeof calls)[number]);
      await settle();
      expect(calls).toHaveLength(3);
      expect(calls[2]?.args).toEqual({ ...query, offset: 0, limit: 200 });
      expect(result.current).toMatchObject({ loading: true, error: null, total: 900 });
      expect(result.current.rows[0]?.id).toBe(row(0).id);
      calls[2]?.resolve(page(6, 300, 0, 200));
      await settle();
      expect(result.current.rows).toHaveLength(300);
    },
  );

  it('shows another failure, keeps the rows, and never asks for the failed page again', async () => {
    const { api, calls } = pagedApi();
    const { result } = renderHook(() => useServerPages(query, 200, api));
    calls[0]?.resolve(page(5, 900, 0, 200));
    await settle();
    act(() => result.current.ensureRange(200, 250));
    calls[1]?.reject({ code: 'storage_error', message: 'disk', retryable: true });
    await settle();
    expect(result.current).toMatchObject({ error: 'disk', loading: false, total: 900 });
    act(() => result.current.ensureRange(200, 250));
    expect(calls).toHaveLength(2);
  });

  it('drops answers of an older query and does not restart for an equal query object', async () => {
    const { api, calls } = pagedApi();
    const { result, rerender } = renderHook(({ q }) => useServerPages(q, 200, api), { initialProps: { q: query } });
    rerender({ q: { ...query } });
    expect(calls).toHaveLength(1);
    rerender({ q: { ...query, text: 'x' } });
    expect(calls).toHaveLength(2);
    calls[0]?.resolve(page(1, 50, 0, 50));
    await settle();
    expect(result.current.total).toBeNull();
    calls[1]?.resolve(page(1, 3, 0, 3));
    await settle();
    expect(result.current.total).toBe(3);
  });

  const early: { name: string; gridQuery: ServerQuery; listChanged: boolean; calls: number }[] = [
    { name: 'takes over the early answer of the same query', gridQuery: query, listChanged: false, calls: 1 },
    { name: 'asks again for another query', gridQuery: { ...query, text: 'x' }, listChanged: false, calls: 2 },
    {
      name: 'asks again when the list changed before it took the answer',
      gridQuery: query,
      listChanged: true,
      calls: 2,
    },
  ];
  it.each(early)(
    'first page asked before the first render: $name',
    async ({ gridQuery, listChanged, calls: expected }) => {
      const { api, calls } = pagedApi();
      const { handle, listeners } = eventHandle();
      requestFirstPageEarly(query, 200, api, handle);
      await settle();
      if (listChanged) act(() => listeners.get('snapshot-updated')?.({ total: 900, generatedAt: 7 }));
      calls[0]?.resolve(page(5, 900, 0, 200));
      const { result } = renderHook(() => useServerPages(gridQuery, 200, api));
      expect(calls).toHaveLength(expected);
      expect(calls[expected - 1]?.args).toEqual({ ...gridQuery, offset: 0, limit: 200 });
      calls[1]?.resolve(page(6, 300, 0, 200));
      await settle();
      expect(result.current.total).toBe(expected === 1 ? 900 : 300);
      // Taken or dropped, it is gone: the subscription ended and a restart asks the back end.
      expect(listeners.has('snapshot-updated')).toBe(false);
      act(() => result.current.reload());
      expect(calls).toHaveLength(expected + 1);
    },
  );

  const settledEarly: { name: string; gridQuery: ServerQuery; firstTotal: number | null; calls: number }[] = [
    { name: 'the same query renders its rows at once', gridQuery: query, firstTotal: 900, calls: 1 },
    { name: 'another query waits for its own answer', gridQuery: { ...query, text: 'x' }, firstTotal: null, calls: 2 },
  ];
  it.each(settledEarly)(
    'early page already in at the first render: $name',
    async ({ gridQuery, firstTotal, calls: expected }) => {
      const { api, calls } = pagedApi();
      const { handle, listeners } = eventHandle();
      requestFirstPageEarly(query, 200, api, handle);
      calls[0]?.resolve(page(5, 900, 0, 200));
      await settle();
      const { result } = renderHook(() => useServerPages(gridQuery, 200, api));
      expect(result.current.total).toBe(firstTotal);
      expect(calls).toHaveLength(expected);
      expect(listeners.has('snapshot-updated')).toBe(false);
      if (expected === 1) {
        expect(result.current).toMatchObject({ loading: false, error: null });
        expect(result.current.rows[0]?.id).toBe(row(0).id);
        // Later pages are cut from the revision of the rows shown.
        act(() => result.current.ensureRange(200, 250));
        expect(calls[1]?.args).toEqual({ ...query, offset: 200, limit: 200, revision: 5 });
      }
    },
  );

  // The page's first render waits on this promise: ending before the answer is noted would draw an
  // empty grid, and a rejection would keep the page from rendering at all.
  const waits: { name: string; fails: boolean; firstTotal: number | null }[] = [
    { name: 'an answer, already noted for the first render', fails: false, firstTotal: 900 },
    { name: 'a failure, without rejecting', fails: true, firstTotal: null },
  ];
  it.each(waits)('waiting for the early page ends on $name', async ({ fails, firstTotal }) => {
    const { api, calls } = pagedApi();
    const { handle } = eventHandle();
    const wait = requestFirstPageEarly(query, 200, api, handle);
    if (fails) calls[0]?.reject(new Error('back end down'));
    else calls[0]?.resolve(page(5, 900, 0, 200));
    await expect(wait).resolves.toBeUndefined();
    const { result } = renderHook(() => useServerPages(query, 200, api));
    expect(result.current.total).toBe(firstTotal);
  });

  it('patches loaded rows only', async () => {
    const { api, calls } = pagedApi();
    const { result } = renderHook(() => useServerPages(query, 200, api));
    calls[0]?.resolve(page(1, 500, 0, 200));
    await settle();
    const before = result.current.rows;
    act(() => result.current.patchRow('10.9.9.9:2302', { favorite: true }));
    expect(result.current.rows).toBe(before);
    act(() => result.current.patchRow(row(3).id, { favorite: true }));
    expect(result.current.rows[3]?.favorite).toBe(true);
    expect(result.current.rows[300]).toBeUndefined();
  });
});

const status = (over: Partial<SnapshotStatus> = {}): SnapshotStatus => ({
  scope: 'all',
  total: 10,
  generatedAt: 100,
  source: 'network',
  lastCheckedAt: null,
  nextCheckAt: null,
  error: null,
  errorKind: null,
  ...over,
});

function eventHandle() {
  const listeners = new Map<string, (payload: unknown) => void>();
  const handle: BackendHandle = {
    invoke: async () => null,
    listen: async (event, cb) => {
      listeners.set(event, cb);
      return () => {
        listeners.delete(event);
      };
    },
  };
  return { handle: async () => handle, listeners };
}

describe('useSnapshotInfo', () => {
  it('shares one refresh among callers and reports whether the list changed', async () => {
    let answer: ((s: SnapshotStatus) => void) | undefined;
    const api = {
      snapshotInfo: vi.fn(async () => status()),
      refreshServers: vi.fn(() => new Promise<SnapshotStatus>((resolve) => (answer = resolve))),
    };
    const { handle } = eventHandle();
    const { result } = renderHook(() => useSnapshotInfo(() => undefined, api, handle));
    await settle();
    let first!: ReturnType<typeof result.current.refresh>;
    let second!: ReturnType<typeof result.current.refresh>;
    act(() => {
      first = result.current.refresh();
      second = result.current.refresh();
    });
    expect(second).toBe(first);
    expect(api.refreshServers).toHaveBeenCalledTimes(1);
    expect(result.current.refreshing).toBe(true);
    await act(async () => answer?.(status({ generatedAt: 200 })));
    expect(await first).toMatchObject({ changed: true, info: { generatedAt: 200 } });
    expect(result.current.refreshing).toBe(false);
  });

  it('resolves with nothing when the answer carries an error, and shows it', async () => {
    const error = 'Server list loaded, but offline cache could not be saved: disk full';
    const api = { snapshotInfo: vi.fn(async () => status()), refreshServers: vi.fn(async () => status({ error })) };
    const { handle } = eventHandle();
    const { result } = renderHook(() => useSnapshotInfo(() => undefined, api, handle));
    await settle();
    let outcome: unknown = 'pending';
    await act(async () => {
      outcome = await result.current.refresh();
    });
    expect(outcome).toBeUndefined();
    expect(result.current.error).toBe(error);
    expect(result.current.info?.error).toBe(error);
  });

  it('on snapshot-updated without any info clears the error, calls back and fetches', async () => {
    const api = {
      snapshotInfo: vi
        .fn()
        .mockRejectedValueOnce(new Error('not yet'))
        .mockRejectedValueOnce(new Error('still not'))
        .mockResolvedValue(status({ total: 11 })),
      refreshServers: vi.fn(async () => {
        throw { code: 'refresh_failed', message: 'offline', retryable: true };
      }),
    };
    const { handle, listeners } = eventHandle();
    const onUpdated = vi.fn();
    const { result } = renderHook(() => useSnapshotInfo(onUpdated, api, handle));
    await settle();
    await act(async () => {
      await result.current.refresh();
    });
    expect(result.current.error).toBe('offline');
    await act(async () => listeners.get('snapshot-updated')?.({ total: 11, generatedAt: 300 }));
    // The reload comes after the frame that shows the new list's time.
    expect(onUpdated).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(onUpdated).toHaveBeenCalledTimes(1));
    expect(result.current.error).toBeNull();
    expect(result.current.info?.total).toBe(11);
  });
});
