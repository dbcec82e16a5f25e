// The servers screen's data: the query built from the stored filters, the paged result for the
// virtualised grid, and the snapshot status with its single-flight refresh.
import { startTransition, useCallback, useEffect, useRef, useState } from 'react';
import type { BackendHandle } from '../api/bridge';
import { client, type BackendClient } from '../api/commands';
import { errorCode, errorText } from '../api/errors';
import { listenFor } from '../api/events';
import type { ServerPage, ServerQuery, ServerRow, ServerSort, SnapshotStatus } from '../api/types';
import { afterNextPaint } from '../components/afterPaint';
import { useLatest } from '../components/useLatest';
import { defaultFilters, type ModChips, type ServerFilters } from '../stores/persisted';

export const pageSize = 200;

// The back end reads minPlayers as an unsigned 16-bit integer and refuses any other number.
const maxMinPlayers = 65_535;

export function buildServerQuery(filters: ServerFilters, chips: ModChips, sort: ServerSort): ServerQuery {
  const query: ServerQuery = { sort: { key: sort.key, desc: sort.desc } };
  const text = filters.text.trim();
  if (text !== '') query.text = text;
  if (filters.maps.length > 0) query.maps = [...filters.maps];
  const minPlayers = Math.min(maxMinPlayers, Math.floor(filters.minPlayers));
  if (minPlayers > 0) query.minPlayers = minPlayers;
  if (filters.perspective !== 'any') query.perspective = filters.perspective;
  if (filters.battlEye) query.battlEye = true;
  if (filters.hidePassworded) query.hidePassworded = true;
  if (filters.modded !== 'any') query.modded = filters.modded;
  if (filters.hideFull) query.hideFull = true;
  if (filters.playableNow) query.playableNow = true;
  if (filters.favoritesOnly) query.favoritesOnly = true;
  if (chips.all.length + chips.any.length + chips.none.length > 0) {
    const ids = (bucket: keyof ModChips) => chips[bucket].map((chip) => chip.workshopId);
    query.mods = { all: ids('all'), any: ids('any'), none: ids('none') };
  }
  return query;
}

export function countActiveFilters(filters: ServerFilters, chips: ModChips): number {
  const defaults = defaultFilters();
  let count = 0;
  for (const key of Object.keys(defaults) as (keyof ServerFilters)[]) {
    if (key === 'text') continue;
    if (JSON.stringify(filters[key]) !== JSON.stringify(defaults[key])) count += 1;
  }
  return count + chips.all.length + chips.any.length + chips.none.length;
}

// An object is compared by its JSON text, so an equal value built anew on each render neither
// restarts the wait nor counts as a change.
export function useDebounced<T>(value: T, delayMs: number): T {
  const [settled, setSettled] = useState(value);
  const latest = useLatest(value);
  const key = typeof value === 'object' && value !== null ? JSON.stringify(value) : value;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return undefined;
    }
    const timer = setTimeout(() => setSettled(latest.current), delayMs);
    return () => clearTimeout(timer);
  }, [key, delayMs, latest]);
  return settled;
}

// The first page asked for as soon as the page's script runs, before React has drawn anything: the
// answer travels while the shell renders for the first time. The grid's first request takes it over
// when it asks the same of the same back end; any other first request drops it, and so does a
// change of the list before it is taken (the grid would otherwise miss that change's event). An
// answer already in when the grid first renders goes into that render, so the first painted frame
// holds the rows instead of an empty grid followed by another render and frame.
interface EarlyFirstPage {
  api: Pick<BackendClient, 'queryServers'>;
  args: string;
  answer: Promise<ServerPage>;
  settled: ServerPage | null;
  stopListening: () => void;
}
let earlyFirstPage: EarlyFirstPage | null = null;

function dropEarlyFirstPage(): EarlyFirstPage | null {
  const early = earlyFirstPage;
  earlyFirstPage = null;
  early?.stopListening();
  return early;
}

export function requestFirstPageEarly(
  query: ServerQuery,
  size: number = pageSize,
  api: Pick<BackendClient, 'queryServers'> = client,
  handle?: () => Promise<BackendHandle>,
): Promise<void> {
  dropEarlyFirstPage();
  const args: ServerQuery = { ...query, offset: 0, limit: size };
  const answer = api.queryServers(args);
  // Left untaken, a failure must not surface as an unhandled rejection.
  answer.catch(() => undefined);
  const early: EarlyFirstPage = {
    api,
    args: JSON.stringify(args),
    answer,
    settled: null,
    stopListening: () => undefined,
  };
  answer.then(
    (page) => {
      early.settled = page;
    },
    () => undefined,
  );
  early.stopListening = listenFor(
    'snapshot-updated',
    () => {
      if (earlyFirstPage === early) dropEarlyFirstPage();
    },
    handle ? { handle } : {},
  );
  earlyFirstPage = early;
  // Settles once the answer is in and noted (the note above runs first), whether it failed or not.
  return answer.then(
    () => undefined,
    () => undefined,
  );
}

function takeEarlyFirstPage(
  api: Pick<BackendClient, 'queryServers'>,
  args: ServerQuery,
): Promise<ServerPage> | undefined {
  const early = dropEarlyFirstPage();
  return early !== null && early.api === api && early.args === JSON.stringify(args) ? early.answer : undefined;
}

// Looks without taking: a render must not change what the effect after it will find.
function settledEarlyFirstPage(api: Pick<BackendClient, 'queryServers'>, args: ServerQuery): ServerPage | null {
  const early = earlyFirstPage;
  return early !== null && early.api === api && early.args === JSON.stringify(args) ? early.settled : null;
}

function firstPageState(answer: ServerPage): PagingState {
  const rows = new Array<ServerRow | undefined>(answer.total);
  answer.rows.forEach((row, i) => {
    if (i < answer.total) rows[i] = row;
  });
  return { total: answer.total, rows, loading: false, error: null };
}

// Whether two rows say the same in every field (rows are flat records of plain values).
function sameRow(a: ServerRow, b: ServerRow): boolean {
  for (const key of Object.keys(b) as (keyof ServerRow)[]) if (a[key] !== b[key]) return false;
  return Object.keys(a).length === Object.keys(b).length;
}

// An answered row that says the same as the row held in its slot is the held row: the grid then
// draws again only the rows a new list, a reload or a patch really changed.
export function keepUnchangedRow(held: ServerRow | undefined, row: ServerRow): ServerRow {
  return held !== undefined && held.id === row.id && sameRow(held, row) ? held : row;
}

export interface ServerPages {
  total: number | null;
  rows: (ServerRow | undefined)[];
  loading: boolean;
  error: string | null;
  ensureRange(first: number, last: number): void;
  patchRow(serverId: string, fields: Partial<ServerRow>): void;
  reload(): void;
}

interface PagingState {
  total: number | null;
  rows: (ServerRow | undefined)[];
  loading: boolean;
  error: string | null;
}

export function useServerPages(
  query: ServerQuery,
  size: number = pageSize,
  api: Pick<BackendClient, 'queryServers'> = client,
): ServerPages {
  const [seeded] = useState(() => settledEarlyFirstPage(api, { ...query, offset: 0, limit: size }));
  const [state, setState] = useState<PagingState>(() =>
    seeded !== null ? firstPageState(seeded) : { total: null, rows: [], loading: true, error: null },
  );
  const seedPending = useRef(seeded !== null);
  const shown = useRef(seeded !== null);
  const generation = useRef(0);
  const pinned = useRef<number | null>(null);
  const requested = useRef(new Set<number>());
  const current = useLatest(query);
  const [tick, setTick] = useState(0);
  const queryText = JSON.stringify(query);

  const restart = useCallback(() => setTick((value) => value + 1), []);

  const request = useCallback(
    (page: number) => {
      if (requested.current.has(page)) return;
      requested.current.add(page);
      const gen = generation.current;
      const args: ServerQuery = { ...current.current, offset: page * size, limit: size };
      if (page > 0 && pinned.current !== null) args.revision = pinned.current;
      const early = page === 0 ? takeEarlyFirstPage(api, args) : undefined;
      (early ?? api.queryServers(args)).then(
        (answer) => {
          if (gen !== generation.current) return;
          if (page > 0 && answer.revision !== pinned.current) {
            restart();
            return;
          }
          if (page === 0) pinned.current = answer.revision;
          // Drawn as a transition: the rows of a new list or page are rendered in slices that
          // leave the window free to draw its frames, never in one block.
          const take = () =>
            startTransition(() => {
              setState((held) => {
                const rows: (ServerRow | undefined)[] =
                  page === 0 ? new Array<ServerRow | undefined>(answer.total) : [...held.rows];
                rows.length = answer.total;
                answer.rows.forEach((row, i) => {
                  const at = page * size + i;
                  if (at < answer.total) rows[at] = keepUnchangedRow(held.rows[at], row);
                });
                return { total: answer.total, rows, loading: false, error: null };
              });
            });
          // Over rows already shown (a reload, a new list), the answer's rows are drawn after the
          // next frame: the frame that parsed the answer does not draw it too. The first rows of
          // the screen are drawn at once.
          if (!shown.current) {
            shown.current = true;
            take();
            return;
          }
          afterNextPaint(() => {
            if (gen === generation.current) take();
          });
        },
        (failure: unknown) => {
          if (gen !== generation.current) return;
          if (errorCode(failure) === 'snapshot_changed') {
            restart();
            return;
          }
          setState((held) => ({ ...held, loading: false, error: errorText(failure) }));
        },
      );
    },
    [api, size, restart, current],
  );

  useEffect(() => {
    generation.current += 1;
    pinned.current = null;
    requested.current = new Set();
    // The first render already shows the early page; it stands unless the list changed since.
    const seededPage = seedPending.current ? seeded : null;
    seedPending.current = false;
    if (seededPage !== null && takeEarlyFirstPage(api, { ...current.current, offset: 0, limit: size }) !== undefined) {
      pinned.current = seededPage.revision;
      requested.current.add(0);
    } else {
      setState((held) => ({ ...held, loading: true, error: null }));
      request(0);
    }
    return () => {
      // Unmount, or the next restart: answers still under way are dropped.
      generation.current += 1;
    };
    // The query is compared by its JSON text; `tick` forces a restart with an unchanged query.
  }, [queryText, tick, request, seeded, api, size, current]);

  const ensureRange = useCallback(
    (first: number, last: number) => {
      if (pinned.current === null || last < first) return;
      for (let page = Math.floor(Math.max(0, first) / size); page <= Math.floor(last / size); page += 1) request(page);
    },
    [request, size],
  );

  const patchRow = useCallback((serverId: string, fields: Partial<ServerRow>) => {
    setState((held) => {
      if (!held.rows.some((row) => row?.id === serverId)) return held;
      return { ...held, rows: held.rows.map((row) => (row && row.id === serverId ? { ...row, ...fields } : row)) };
    });
  }, []);

  return { ...state, ensureRange, patchRow, reload: restart };
}

export interface SnapshotInfo {
  info: SnapshotStatus | null;
  refreshing: boolean;
  error: string | null;
  refresh(): Promise<{ info: SnapshotStatus; changed: boolean } | undefined>;
}

export function useSnapshotInfo(
  onUpdated: () => void,
  api: Pick<BackendClient, 'snapshotInfo' | 'refreshServers'> = client,
  handle?: () => Promise<BackendHandle>,
): SnapshotInfo {
  const [info, setInfo] = useState<SnapshotStatus | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inFlight = useRef<Promise<{ info: SnapshotStatus; changed: boolean } | undefined> | null>(null);
  const latestInfo = useRef<SnapshotStatus | null>(null);
  const callback = useLatest(onUpdated);
  const alive = useRef(true);

  // A status equal to the one held changes nothing, so the screen is not drawn again for it (a new
  // list is followed by the status it already announced).
  const take = useCallback((status: SnapshotStatus) => {
    const held = latestInfo.current;
    if (held === null || JSON.stringify(held) !== JSON.stringify(status)) {
      latestInfo.current = status;
      setInfo(status);
    }
    setError(status.error);
  }, []);

  const fetchInfo = useCallback(() => {
    api.snapshotInfo().then(
      (status) => {
        if (alive.current) take(status);
      },
      () => undefined,
    );
  }, [api, take]);

  useEffect(() => {
    alive.current = true;
    fetchInfo();
    // The new list's time is drawn first, the list's reload (and its busy state) after that frame:
    // in the desktop window's web view the two in one frame, far apart on the screen, had the whole
    // screen laid out again instead of the two boxes.
    let stopReload: () => void = () => undefined;
    const offUpdated = listenFor(
      'snapshot-updated',
      (payload) => {
        if (latestInfo.current) {
          const next = { ...latestInfo.current, total: payload.total, generatedAt: payload.generatedAt };
          latestInfo.current = next;
          setInfo(next);
        }
        setError(null);
        stopReload();
        stopReload = afterNextPaint(() => callback.current());
        fetchInfo();
      },
      handle ? { handle } : {},
    );
    const offStatus = listenFor('snapshot-status', take, handle ? { handle } : {});
    return () => {
      alive.current = false;
      stopReload();
      offUpdated();
      offStatus();
    };
  }, [fetchInfo, take, handle, callback]);

  const refresh = useCallback(() => {
    if (inFlight.current) return inFlight.current;
    setRefreshing(true);
    const before = latestInfo.current?.generatedAt;
    const run = api
      .refreshServers()
      .then(
        (status) => {
          if (alive.current) take(status);
          if (status.error !== null) return undefined;
          return { info: status, changed: status.generatedAt !== before };
        },
        (failure: unknown) => {
          if (alive.current) {
            setError(errorText(failure));
            fetchInfo();
          }
          return undefined;
        },
      )
      .finally(() => {
        inFlight.current = null;
        if (alive.current) setRefreshing(false);
      });
    inFlight.current = run;
    return run;
  }, [api, fetchInfo, take]);

  return { info, refreshing, error, refresh };
}
