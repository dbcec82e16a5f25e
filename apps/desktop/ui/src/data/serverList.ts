// The servers screen's data: the query built from the stored filters, the paged and sparse server
// rows under a pinned list revision, and the snapshot status with its single-flight refresh.
import { useCallback, useEffect, useRef, useState } from 'react';
import { client as defaultClient, type BackendClient } from '../api/commands';
import { errorCode, errorText } from '../api/errors';
import { subscribe as defaultSubscribe } from '../api/events';
import type { ServerQuery, ServerRow, ServerSort, SnapshotStatus } from '../api/types';
import { defaultFilters, type ModChips, type ServerFilters } from '../stores/persisted';

export const pageSize = 200;
export const queryDebounceMs = 150;

// Keys appear only when they narrow the list, in a fixed order, so that equal filters give equal
// JSON text and the paging never restarts for nothing.
export function buildServerQuery(filters: ServerFilters, chips: ModChips, sort: ServerSort): ServerQuery {
  const query: ServerQuery = { sort: { key: sort.key, desc: sort.desc } };
  const text = filters.text.trim();
  if (text !== '') query.text = text;
  if (filters.maps.length > 0) query.maps = [...filters.maps];
  if (filters.minPlayers > 0) query.minPlayers = filters.minPlayers;
  if (filters.perspective !== 'any') query.perspective = filters.perspective;
  if (filters.battlEye) query.battlEye = true;
  if (filters.hidePassworded) query.hidePassworded = true;
  if (filters.modded !== 'any') query.modded = filters.modded;
  if (filters.hideFull) query.hideFull = true;
  if (filters.playableNow) query.playableNow = true;
  if (filters.favoritesOnly) query.favoritesOnly = true;
  if (chips.all.length + chips.any.length + chips.none.length > 0) {
    query.mods = {
      all: chips.all.map((chip) => chip.workshopId),
      any: chips.any.map((chip) => chip.workshopId),
      none: chips.none.map((chip) => chip.workshopId),
    };
  }
  return query;
}

// Filters other than the text that differ from their defaults, plus every chip.
export function countActiveFilters(filters: ServerFilters, chips: ModChips): number {
  const defaults = defaultFilters();
  let count = 0;
  for (const key of Object.keys(defaults) as (keyof ServerFilters)[]) {
    if (key === 'text') continue;
    if (JSON.stringify(filters[key]) !== JSON.stringify(defaults[key])) count += 1;
  }
  return count + chips.all.length + chips.any.length + chips.none.length;
}

export function useDebounced<T>(value: T, delayMs: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), delayMs);
    return () => clearTimeout(timer);
  }, [value, delayMs]);
  return settled;
}

export type SparseRows = (ServerRow | undefined)[];

export interface ServerPages {
  total: number | null;
  rows: SparseRows;
  loading: boolean;
  error: string | null;
  ensureRange(first: number, last: number): void;
  patchRow(serverId: string, fields: Partial<ServerRow>): void;
  reload(): void;
}

interface PagesState {
  total: number | null;
  rows: SparseRows;
  loading: boolean;
  error: string | null;
}

export function useServerPages(
  query: ServerQuery,
  size: number = pageSize,
  api: Pick<BackendClient, 'queryServers'> = defaultClient,
): ServerPages {
  const [state, setState] = useState<PagesState>({ total: null, rows: [], loading: true, error: null });
  const [reloadTick, setReloadTick] = useState(0);
  const queryText = JSON.stringify(query);
  // Paging bookkeeping is not rendered; it lives in a ref so that answers read the newest values.
  const paging = useRef({ generation: 0, revision: null as number | null, requested: new Set<number>(), query });

  const requestPage = useCallback(
    (page: number) => {
      const p = paging.current;
      if (p.requested.has(page)) return;
      p.requested.add(page);
      const generation = p.generation;
      const request: ServerQuery = { ...p.query, offset: page * size, limit: size };
      if (page > 0 && p.revision !== null) request.revision = p.revision;
      api.queryServers(request).then(
        (answer) => {
          if (paging.current.generation !== generation) return;
          if (page > 0 && answer.revision !== paging.current.revision) {
            setReloadTick((tick) => tick + 1);
            return;
          }
          if (page === 0) paging.current.revision = answer.revision;
          setState((current) => {
            const rows: SparseRows = page === 0 ? new Array(answer.total) : current.rows.slice();
            rows.length = answer.total;
            answer.rows.forEach((row, i) => {
              if (page * size + i < answer.total) rows[page * size + i] = row;
            });
            return { total: answer.total, rows, loading: false, error: null };
          });
        },
        (failure: unknown) => {
          if (paging.current.generation !== generation) return;
          if (errorCode(failure) === 'snapshot_changed') {
            setReloadTick((tick) => tick + 1);
            return;
          }
          setState((current) => ({ ...current, loading: false, error: errorText(failure) }));
        },
      );
    },
    [api, size],
  );

  useEffect(() => {
    const p = paging.current;
    p.generation += 1;
    p.revision = null;
    p.requested = new Set();
    p.query = JSON.parse(queryText) as ServerQuery;
    setState((current) => ({ ...current, loading: true, error: null }));
    requestPage(0);
    return () => {
      // Unmount and restart alike: answers still under way belong to an ended generation.
      paging.current.generation += 1;
    };
  }, [queryText, reloadTick, requestPage]);

  const ensureRange = useCallback(
    (first: number, last: number) => {
      if (paging.current.revision === null || last < first) return;
      const from = Math.floor(Math.max(0, first) / size);
      const to = Math.floor(last / size);
      for (let page = from; page <= to; page += 1) requestPage(page);
    },
    [requestPage, size],
  );

  const patchRow = useCallback((serverId: string, fields: Partial<ServerRow>) => {
    setState((current) => {
      let changed = false;
      const rows = current.rows.map((row) => {
        if (row === undefined || row.id !== serverId) return row;
        changed = true;
        return { ...row, ...fields };
      });
      return changed ? { ...current, rows } : current;
    });
  }, []);

  const reload = useCallback(() => setReloadTick((tick) => tick + 1), []);

  return { ...state, ensureRange, patchRow, reload };
}

export interface RefreshResult {
  info: SnapshotStatus;
  changed: boolean;
}

export interface SnapshotInfo {
  info: SnapshotStatus | null;
  refreshing: boolean;
  error: string | null;
  refresh(): Promise<RefreshResult | null>;
}

export function useSnapshotInfo(
  onUpdated: () => void,
  api: Pick<BackendClient, 'snapshotInfo' | 'refreshServers'> = defaultClient,
  listen: typeof defaultSubscribe = defaultSubscribe,
): SnapshotInfo {
  const [info, setInfo] = useState<SnapshotStatus | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const callback = useRef(onUpdated);
  callback.current = onUpdated;
  const inFlight = useRef<Promise<RefreshResult | null> | null>(null);
  const held = useRef<SnapshotStatus | null>(null);
  const alive = useRef(true);

  const accept = useCallback((status: SnapshotStatus) => {
    if (!alive.current) return;
    held.current = status;
    setInfo(status);
    setError(status.error);
  }, []);

  const fetchInfo = useCallback(() => {
    api.snapshotInfo().then(accept, () => undefined);
  }, [api, accept]);

  useEffect(() => {
    alive.current = true;
    fetchInfo();
    const offUpdated = listen('snapshot-updated', (payload) => {
      if (held.current) {
        held.current = { ...held.current, total: payload.total, generatedAt: payload.generatedAt };
        setInfo(held.current);
      }
      setError(null);
      callback.current();
      fetchInfo();
    });
    const offStatus = listen('snapshot-status', accept);
    return () => {
      alive.current = false;
      offUpdated();
      offStatus();
    };
  }, [fetchInfo, accept, listen]);

  const refresh = useCallback((): Promise<RefreshResult | null> => {
    if (inFlight.current) return inFlight.current;
    setRefreshing(true);
    const before = held.current?.generatedAt;
    const run = api.refreshServers().then(
      (answer): RefreshResult | null => {
        accept(answer);
        return answer.error ? null : { info: answer, changed: answer.generatedAt !== before };
      },
      (failure: unknown) => {
        if (alive.current) setError(errorText(failure));
        fetchInfo();
        return null;
      },
    );
    const settled = run.finally(() => {
      inFlight.current = null;
      if (alive.current) setRefreshing(false);
    });
    inFlight.current = settled;
    return settled;
  }, [api, accept, fetchInfo]);

  return { info, refreshing, error, refresh };
}
