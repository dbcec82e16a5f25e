// A desktop bridge over a generated server list of any size, for the grid's browser tests and the
// grid benchmark: query_servers pages, filters by text and by favourites and answers totals as the
// back end does, toggle_favorite flips the server's flag and answers the new one, and
// every call is recorded with its time so a test can count pages and measure debounces. Answers of
// query_servers can be delayed or held page by page.
import type { Page } from 'playwright-core';
import type { ServerRow } from '../../src/api/types';

export interface ListOptions {
  count: number;
  // Milliseconds before each query_servers answer.
  delayMs?: number;
}

export interface ListCall {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

type ListState = {
  calls: ListCall[];
  rows: ServerRow[];
  revision: number;
  held: number[];
  releases: (() => void)[];
  holdOffsets: Set<number>;
  listeners: Map<string, Set<(payload: unknown) => void>>;
  // A new list: every server's players move by `shift`, the revision and the list's date move on.
  publish(shift: number): { total: number; generatedAt: number };
};

// Runs in the page before its scripts; it can use nothing from this module's scope.
function installInPage(options: ListOptions) {
  const maps = ['chernarusplus', 'enoch', 'namalsk', 'deerisle', 'sakhal', 'banov'];
  const rows = Array.from({ length: options.count }, (_, i) => ({
    id: `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}:2302`,
    name: `Server ${String(i).padStart(5, '0')} ${i % 7 === 0 ? 'Hardcore' : 'PvE'} ${i % 11 === 0 ? 'Trader' : 'Loot'}`,
    map: maps[i % maps.length] as string,
    players: 100 - (i % 100),
    maxPlayers: 100,
    queue: i % 13 === 0 ? 3 : 0,
    pingMs: i % 17 === 0 ? null : 20 + (i % 180),
    pingEstimated: i % 3 === 0,
    firstPersonOnly: i % 4 === 0,
    battlEye: i % 9 !== 0,
    password: i % 10 === 0,
    version: '1.28.161464',
    timeOfDay: '12:00',
    country: i % 5 === 0 ? null : 'DE',
    modCount: i % 6,
    modsComplete: i % 23 !== 0,
    missingModCount: i % 6 === 0 ? 0 : i % 3,
    favorite: i % 50 === 0,
    trust: 'ok',
  }));
  const favorites = new Set(rows.filter((row) => row.favorite).map((row) => row.id));
  const state: ListState = {
    calls: [],
    rows,
    revision: 1,
    held: [],
    releases: [],
    holdOffsets: new Set(),
    listeners: new Map(),
    publish(shift) {
      for (const row of rows) row.players = (row.players + shift) % (row.maxPlayers + 1);
      state.revision += 1;
      status.generatedAt += 60;
      return { total: rows.length, generatedAt: status.generatedAt };
    },
  };
  (window as unknown as { __list: ListState }).__list = state;
  const status = {
    scope: 'all',
    total: rows.length,
    generatedAt: Math.floor(Date.now() / 1000) - 30,
    source: 'network',
    lastCheckedAt: null,
    nextCheckAt: null,
    error: null,
  };
  const answers: Record<string, unknown> = {
    snapshot_info: status,
    refresh_servers: status,
    progression: {
      totalSecs: 0,
      level: 1,
      xpIntoLevel: 0,
      xpForNext: 7200,
      unlockedSkins: ['field', 'clean', 'cinematic'],
      nextUnlock: null,
    },
    get_update_status: {
      revision: 1,
      updateId: '0',
      state: 'idle',
      currentVersion: '0.1.4',
      channel: 'beta',
      enabled: true,
      release: null,
      downloadedBytes: 0,
      cancellable: false,
      lastCheckedAt: null,
      message: '',
      error: null,
    },
    get_operation_status: null,
    get_startup_warnings: [],
    take_pending_deep_link: null,
    get_sponsorship: null,
    search_mods: [],
  };
  const query = (q: Record<string, unknown>) => {
    const text = typeof q.text === 'string' ? q.text.toLowerCase() : '';
    const matching = rows.filter(
      (row) => (!text || row.name.toLowerCase().includes(text)) && (q.favoritesOnly !== true || row.favorite),
    );
    const offset = typeof q.offset === 'number' ? q.offset : 0;
    const limit = typeof q.limit === 'number' ? q.limit : 200;
    return {
      revision: state.revision,
      total: matching.length,
      // Copies, as the back end's answers are: the page must not see a later list change its rows.
      rows: matching.slice(offset, offset + limit).map((row) => ({ ...row })),
      snapshotAgeSecs: 30,
    };
  };
  (window as unknown as { __SKELVANE__: unknown }).__SKELVANE__ = {
    invoke(cmd: string, args: Record<string, unknown>) {
      state.calls.push({
        cmd,
        args: JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>,
        at: performance.now(),
      });
      if (cmd === 'query_servers') {
        const q = (args.query ?? {}) as Record<string, unknown>;
        const answer = () => query(q);
        const offset = typeof q.offset === 'number' ? q.offset : 0;
        if (state.holdOffsets.has(offset)) {
          return new Promise((resolve) => {
            state.held.push(offset);
            state.releases.push(() => resolve(answer()));
          });
        }
        if (!options.delayMs) return Promise.resolve(answer());
        return new Promise((resolve) => setTimeout(() => resolve(answer()), options.delayMs));
      }
      if (cmd === 'toggle_favorite') {
        // As the back end: any server id may be marked, listed now or not.
        const id = String(args.serverId);
        const favorite = !favorites.has(id);
        if (favorite) favorites.add(id);
        else favorites.delete(id);
        const row = rows.find((candidate) => candidate.id === id);
        if (row) row.favorite = favorite;
        return Promise.resolve(favorite);
      }
      if (cmd in answers) return Promise.resolve(answers[cmd]);
      return Promise.reject({ code: 'unscripted', message: `No answer for ${cmd}`, retryable: false });
    },
    listen(event: string, handler: (payload: unknown) => void) {
      const handlers = state.listeners.get(event) ?? new Set();
      handlers.add(handler);
      state.listeners.set(event, handlers);
      return Promise.resolve(() => {
        handlers.delete(handler);
      });
    },
    pickFolder: () => Promise.resolve(null),
  };
}

export interface ServerListBridge {
  calls(cmd?: string): Promise<ListCall[]>;
  // The service published a newer list and the back end took it: the rows change, and the page
  // hears "snapshot-updated".
  publishNewList(shift: number): Promise<void>;
  // Offsets of the query_servers pages asked for, in order.
  pageOffsets(): Promise<number[]>;
  holdOffset(offset: number): Promise<void>;
  releaseHeld(): Promise<void>;
}

export async function installServerListBridge(page: Page, options: ListOptions): Promise<ServerListBridge> {
  await page.addInitScript(installInPage, options);
  const calls = (cmd?: string) =>
    page.evaluate(
      (name) =>
        (window as unknown as { __list: ListState }).__list.calls.filter(
          (call) => name === undefined || call.cmd === name,
        ),
      cmd,
    );
  return {
    calls,
    publishNewList: (shift) =>
      page.evaluate((by) => {
        const state = (window as unknown as { __list: ListState }).__list;
        const payload = state.publish(by);
        for (const handler of state.listeners.get('snapshot-updated') ?? []) handler(payload);
      }, shift),
    pageOffsets: async () =>
      (await calls('query_servers')).map((call) => (call.args.query as { offset?: number }).offset ?? 0),
    holdOffset: (offset) =>
      page.evaluate((at) => {
        (window as unknown as { __list: ListState }).__list.holdOffsets.add(at);
      }, offset),
    releaseHeld: () =>
      page.evaluate(() => {
        const state = (window as unknown as { __list: ListState }).__list;
        state.holdOffsets.clear();
        for (const release of state.releases.splice(0)) release();
      }),
  };
}
