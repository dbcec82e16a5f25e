import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { CommandError } from '../../src/api/errors';
import type { ServerPage, ServerQuery, ServerRow, SnapshotStatus } from '../../src/api/types';
import {
  buildServerQuery,
  countActiveFilters,
  useServerPages,
  useSnapshotInfo,
} from '../../src/data/serverList';
import { defaultFilters, defaultSort, emptyChips, type ModChips, type ServerFilters } from '../../src/stores/persisted';

const chip = (workshopId: string) => ({ workshopId, name: `Mod ${workshopId}` });

describe('buildServerQuery', () => {
  const cases: { name: string; filters?: Partial<ServerFilters>; chips?: Partial<ModChips>; expect: ServerQuery }[] = [
    { name: 'defaults send the sort alone', expect: { sort: { key: 'players', desc: true } } },
    { name: 'spaces only send no text', filters: { text: '   ' }, expect: { sort: { key: 'players', desc: true } } },
    {
      name: 'every narrowing filter, in order; battlEye only when on; maxPingMs never',
      filters: {
        text: '  eu ',
        maps: ['enoch', 'chernarusplus'],
        minPlayers: 12.5,
        maxPingMs: 80,
        perspective: 'fpp',
        battlEye: true,
        hidePassworded: true,
        modded: 'vanilla',
        hideFull: true,
        playableNow: true,
        favoritesOnly: true,
      },
      expect: {
        sort: { key: 'players', desc: true },
        text: 'eu',
        maps: ['enoch', 'chernarusplus'],
        minPlayers: 12.5,
        perspective: 'fpp',
        battlEye: true,
        hidePassworded: true,
        modded: 'vanilla',
        hideFull: true,
        playableNow: true,
        favoritesOnly: true,
      },
    },
    { name: 'BattlEye off is no key', filters: { battlEye: false }, expect: { sort: { key: 'players', desc: true } } },
    {
      name: 'one chip in none sends all three buckets',
      chips: { none: [chip('7')] },
      expect: { sort: { key: 'players', desc: true }, mods: { all: [], any: [], none: ['7'] } },
    },
  ];
  it.each(cases)('$name', ({ filters, chips, expect: expected }) => {
    const query = buildServerQuery({ ...defaultFilters(), ...filters }, { ...emptyChips(), ...chips }, defaultSort());
    expect(JSON.stringify(query)).toBe(JSON.stringify(expected));
  });
});

describe('countActiveFilters', () => {
  it('leaves the text out and counts every chip', () => {
    expect(countActiveFilters({ ...defaultFilters(), text: 'dayz' }, emptyChips())).toBe(0);
    expect(
      countActiveFilters(
        { ...defaultFilters(), maps: ['enoch'], hideFull: true },
        { all: [chip('1')], any: [chip('2'), chip('3')], none: [] },
      ),
    ).toBe(5);
  });
});

const row = (id: string): ServerRow =>
  ({ id, name: id, favorite: false }) as unknown as ServerRow;

// query_servers answered by hand: each call waits until the test settles it.
function pagedApi() {
  const calls: { query: ServerQuery; resolve(page: ServerPage): void; reject(error: unknown): void }[] = [];
  const queryServers = vi.fn(
    (query: ServerQuery) =>
      new Promise<ServerPage>((resolve, reject) => {
        calls.push({ query, resolve, reject });
      }),
  );
  const page = (revision: number, total: number, offset: number, count: number): ServerPage => ({
    revision,
    total,
    rows: Array.from({ length: count }, (_, i) => row(`s${offset + i}`)),
    snapshotAgeSecs: 0,
  });
  return { api: { queryServers }, calls, page };
}

describe('useServerPages', () => {
  const query: ServerQuery = { sort: { key: 'players', desc: true } };

  it('pins the revision of page 0 and asks later pages with it, each once', async () => {
    const { api, calls, page } = pagedApi();
    const { result } = renderHook(() => useServerPages(query, 200, api));
    // Before page 0 answers nothing else is asked.
    act(() => result.current.ensureRange(0, 900));
    expect(calls.map((call) => call.query)).toEqual([{ ...query, offset: 0, limit: 200 }]);
    await act(async () => calls[0]!.resolve(page(5, 3000, 0, 200)));
    expect(result.current.total).toBe(3000);
    expect(result.current.rows[199]?.id).toBe('s199');
    expect(result.current.rows[200]).toBeUndefined();
    act(() => {
      result.current.ensureRange(600, 799);
      result.current.ensureRange(650, 700);
      result.current.ensureRange(0, -1);
    });
    expect(calls.slice(1).map((call) => call.query)).toEqual([{ ...query, offset: 600, limit: 200, revision: 5 }]);
    await act(async () => calls[1]!.resolve(page(5, 3000, 600, 200)));
    expect(result.current.rows[600]?.id).toBe('s600');
    expect(result.current.rows[0]?.id).toBe('s0');
  });

  it('restarts silently on another revision or snapshot_changed, keeping the rows until page 0 answers', async () => {
    const { api, calls, page } = pagedApi();
    const { result } = renderHook(() => useServerPages(query, 200, api));
    await act(async () => calls[0]!.resolve(page(5, 3000, 0, 200)));
    act(() => result.current.ensureRange(200, 450));
    await act(async () => calls[1]!.resolve(page(6, 3000, 200, 200)));
    expect(calls[3]?.query).toEqual({ ...query, offset: 0, limit: 200 });
    expect(result.current.rows[0]?.id).toBe('s0');
    expect(result.current.rows[200]).toBeUndefined();
    const changed: CommandError = { code: 'snapshot_changed', message: 'changed', retryable: true };
    // The page of the ended generation answers late and is dropped.
    await act(async () => calls[2]!.resolve(page(5, 3000, 400, 200)));
    expect(result.current.rows[400]).toBeUndefined();
    await act(async () => calls[3]!.resolve(page(6, 2000, 0, 200)));
    act(() => result.current.ensureRange(1000, 1000));
    await act(async () => calls[4]!.reject(changed));
    expect(result.current.error).toBeNull();
    expect(calls[5]?.query).toEqual({ ...query, offset: 0, limit: 200 });
    expect(result.current.total).toBe(2000);
  });

  it('shows a failed page, keeps the rows and does not ask that page again', async () => {
    const { api, calls, page } = pagedApi();
    const { result } = renderHook(() => useServerPages(query, 200, api));
    await act(async () => calls[0]!.resolve(page(1, 500, 0, 200)));
    act(() => result.current.ensureRange(200, 399));
    await act(async () => calls[1]!.reject({ code: 'io', message: 'disk on fire', retryable: true }));
    expect(result.current.error).toBe('disk on fire');
    act(() => result.current.ensureRange(200, 399));
    expect(calls).toHaveLength(2);
    expect(result.current.rows[0]?.id).toBe('s0');
    act(() => result.current.reload());
    expect(calls).toHaveLength(3);
    expect(result.current.loading).toBe(true);
    expect(result.current.error).toBeNull();
  });

  it('patches loaded rows only, and ignores an equal query given anew', async () => {
    const { api, calls, page } = pagedApi();
    const { result, rerender } = renderHook(({ q }) => useServerPages(q, 200, api), { initialProps: { q: query } });
    await act(async () => calls[0]!.resolve(page(1, 500, 0, 200)));
    const before = result.current.rows;
    act(() => result.current.patchRow('s450', { favorite: true }));
    expect(result.current.rows).toBe(before);
    act(() => result.current.patchRow('s3', { favorite: true }));
    expect(result.current.rows[3]?.favorite).toBe(true);
    rerender({ q: { sort: { key: 'players', desc: true } } });
    expect(calls).toHaveLength(1);
  });
});

const status = (over: Partial<SnapshotStatus> = {}): SnapshotStatus => ({
  scope: 'all',
  total: 10,
  generatedAt: 100,
  source: 'network',
  lastCheckedAt: 100,
  nextCheckAt: 220,
  error: null,
  ...over,
});

describe('useSnapshotInfo', () => {
  function setup(refreshServers: () => Promise<SnapshotStatus>, snapshotInfo = async () => status()) {
    const handlers: Record<string, (payload: never) => void> = {};
    const listen = vi.fn((event: string, handler: (payload: never) => void) => {
      handlers[event] = handler;
      return () => undefined;
    });
    const api = { snapshotInfo: vi.fn(snapshotInfo), refreshServers: vi.fn(refreshServers) };
    const onUpdated = vi.fn();
    const hook = renderHook(() => useSnapshotInfo(onUpdated, api, listen as never));
    return { ...hook, api, handlers, onUpdated };
  }

  it('shares one refresh between callers and tells a changed list', async () => {
    let finish: (value: SnapshotStatus) => void = () => undefined;
    const { result, api } = setup(() => new Promise((resolve) => (finish = resolve)));
    await act(async () => undefined);
    let first!: Promise<unknown>;
    let second!: Promise<unknown>;
    act(() => {
      first = result.current.refresh();
      second = result.current.refresh();
    });
    expect(api.refreshServers).toHaveBeenCalledTimes(1);
    expect(result.current.refreshing).toBe(true);
    await act(async () => finish(status({ generatedAt: 130, total: 12 })));
    expect(await first).toEqual({ info: status({ generatedAt: 130, total: 12 }), changed: true });
    expect(await second).toBe(await first);
    expect(result.current.refreshing).toBe(false);
  });

  it('resolves with nothing and shows the answer error of a refresh whose cache could not be saved', async () => {
    const text = 'Server list loaded, but offline cache could not be saved: disk full';
    const { result } = setup(async () => status({ error: text }));
    await act(async () => undefined);
    let outcome: unknown;
    await act(async () => {
      outcome = await result.current.refresh();
    });
    expect(outcome).toBeNull();
    expect(result.current.error).toBe(text);
    expect(result.current.info?.error).toBe(text);
  });

  it('clears the error and reloads on snapshot-updated even before any status is held', async () => {
    const { result, handlers, onUpdated, api } = setup(
      async () => {
        throw { code: 'refresh_failed', message: 'offline', retryable: true };
      },
      async () => {
        throw new Error('no status yet');
      },
    );
    await act(async () => {
      await result.current.refresh();
    });
    expect(result.current.error).toBe('offline');
    await act(async () => handlers['snapshot-updated']!({ total: 9, generatedAt: 200 } as never));
    expect(result.current.error).toBeNull();
    expect(onUpdated).toHaveBeenCalledTimes(1);
    expect(result.current.info).toBeNull();
    expect(api.snapshotInfo).toHaveBeenCalledTimes(3);
  });
});
