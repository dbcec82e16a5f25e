import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandError } from '../../src/api/errors';
import { createMockRuntime } from '../../src/api/fake/runtime';
import { mulberry32 } from '../../src/api/fake/random';
import type { OperationStatus, ServerPage, ServerQuery, ServerRow } from '../../src/api/types';
import { projectVersion } from '../../scripts/projectVersion';

type Outcome = { ok: true; value: unknown } | { ok: false; error: CommandError };

function start(search = '', gameRunningAtStart = false) {
  const runtime = createMockRuntime({ search, random: mulberry32(7), gameRunningAtStart });
  const events: { event: string; payload: unknown }[] = [];
  for (const event of [
    'operation-status',
    'mods-updated',
    'download-progress',
    'session-ended',
    'snapshot-status',
    'snapshot-updated',
    'deep-link-join',
    'update-status',
  ]) {
    void runtime.handle.listen(event, (payload) => events.push({ event, payload }));
  }
  // Starts a command and lets the fake clock run until it settles.
  const call = async (cmd: string, args: object = {}, ms = 10_000): Promise<Outcome> => {
    const outcome = runtime.handle.invoke(cmd, args).then(
      (value): Outcome => ({ ok: true, value }),
      (error: CommandError): Outcome => ({ ok: false, error }),
    );
    await vi.advanceTimersByTimeAsync(ms);
    return outcome;
  };
  const ok = async <T>(cmd: string, args: object = {}, ms?: number): Promise<T> => {
    const outcome = await call(cmd, args, ms);
    if (!outcome.ok) throw new Error(`${cmd} failed: ${JSON.stringify(outcome.error)}`);
    return outcome.value as T;
  };
  const failure = async (cmd: string, args: object = {}, ms?: number): Promise<CommandError> => {
    const outcome = await call(cmd, args, ms);
    if (outcome.ok) throw new Error(`${cmd} answered ${JSON.stringify(outcome.value)}`);
    return outcome.error;
  };
  const query = (q: ServerQuery) => ok<ServerPage>('query_servers', { query: q });
  const all = (q: ServerQuery) =>
    query({ ...q, limit: 1000 }).then(async (first) => {
      const rows = [...first.rows];
      for (let offset = 1000; offset < first.total; offset += 1000) {
        rows.push(...(await query({ ...q, limit: 1000, offset, revision: first.revision })).rows);
      }
      return rows;
    });
  return { runtime, events, call, ok, failure, query, all };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-03-01T12:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

describe('Fake back end progression', () => {
  it.each([
    [
      'no switch: 7.3 h',
      '',
      {
        totalSecs: 26_280,
        level: 4,
        unlockedSkins: ['field', 'clean'],
        nextUnlock: { skin: 'cinematic', atSecs: 72_000 },
      },
    ],
    [
      'hours=20',
      '?hours=20',
      { totalSecs: 72_000, level: 11, unlockedSkins: ['field', 'clean', 'cinematic'], nextUnlock: null },
    ],
    ['hours=200 caps the level', '?hours=200', { level: 50, xpIntoLevel: 0, xpForNext: 0 }],
    ['a negative switch is ignored', '?hours=-3', { totalSecs: 26_280 }],
    ['a non-number switch is ignored', '?hours=lots', { totalSecs: 26_280 }],
  ])('%s', async (_name, search, expected) => {
    const { ok } = start(search);
    expect(await ok('progression')).toMatchObject(expected);
  });

  it.each([
    ['no switch', '', 0],
    ['hours=20', '?hours=20', 0],
    ['a few seconds', '?hours=0.001', 0],
    ['hours added later', '', 1.5],
  ])('tells the same time played in the stats and the progression: %s', async (_name, search, added) => {
    const { runtime, ok } = start(search);
    if (added > 0) runtime.addPlayHours(added);
    const stats = await ok<{ totalSecs: number; sessions: number }[]>('play_stats');
    expect(stats.length).toBeGreaterThan(0);
    expect(stats.every((row) => row.totalSecs > 0 && row.sessions > 0)).toBe(true);
    const played = stats.reduce((sum, row) => sum + row.totalSecs, 0);
    expect(await ok('progression')).toMatchObject({ totalSecs: played });
  });

  it('adds played hours', async () => {
    const { runtime, ok } = start();
    runtime.addPlayHours(1.5);
    expect(await ok('progression')).toMatchObject({
      totalSecs: 26_280 + 5400,
      level: 5,
      xpIntoLevel: 26_280 + 5400 - 4 * 7200,
    });
  });
});

describe('Fake back end server query', () => {
  const filterCases: { name: string; query: ServerQuery; keep: (row: ServerRow) => boolean }[] = [
    { name: 'first person', query: { perspective: 'fpp' }, keep: (r) => r.firstPersonOnly },
    { name: 'third person', query: { perspective: 'tpp' }, keep: (r) => !r.firstPersonOnly },
    { name: 'vanilla', query: { modded: 'vanilla' }, keep: (r) => r.modCount === 0 },
    { name: 'modded', query: { modded: 'modded' }, keep: (r) => r.modCount > 0 },
    { name: 'no password', query: { hidePassworded: true }, keep: (r) => !r.password },
    { name: 'BattlEye off', query: { battlEye: false }, keep: (r) => !r.battlEye },
    { name: 'not full', query: { hideFull: true }, keep: (r) => r.players < r.maxPlayers },
    { name: 'min players', query: { minPlayers: 40 }, keep: (r) => r.players >= 40 },
    { name: 'max ping drops unmeasured', query: { maxPingMs: 50 }, keep: (r) => r.pingMs !== null && r.pingMs <= 50 },
    {
      name: 'maps, any case',
      query: { maps: ['Namalsk', 'banov'] },
      keep: (r) => r.map === 'namalsk' || r.map === 'banov',
    },
    { name: 'favourites', query: { favoritesOnly: true }, keep: (r) => r.favorite },
    { name: 'playable now', query: { playableNow: true }, keep: (r) => r.missingModCount === 0 && r.modsComplete },
    {
      name: 'text in the map',
      query: { text: '  SAKHAL ' },
      keep: (r) => r.map === 'sakhal' || r.name.toLowerCase().includes('sakhal'),
    },
  ];

  it.each(filterCases)('keeps exactly the matching servers: $name', async ({ query: q, keep }) => {
    const { all } = start();
    const everything = await all({});
    const kept = await all(q);
    expect(kept.length).toBeGreaterThan(0);
    expect(kept.length).toBeLessThan(everything.length);
    expect(kept.map((r) => r.id).sort()).toEqual(
      everything
        .filter(keep)
        .map((r) => r.id)
        .sort(),
    );
  });

  it('applies mod chips: all required, any one required, none required', async () => {
    const { all } = start();
    const cf = '1559212036';
    const cot = '1564026768';
    const everything = await all({});
    const cases = [
      { mods: { all: [cf, cot], any: [], none: [] }, keep: (ids: string[]) => ids.includes(cf) && ids.includes(cot) },
      { mods: { all: [], any: [cf, cot], none: [] }, keep: (ids: string[]) => ids.includes(cf) || ids.includes(cot) },
      { mods: { all: [], any: [], none: [cf] }, keep: (ids: string[]) => !ids.includes(cf) },
    ];
    const { runtime } = start();
    const modsOf = new Map(runtime.world.servers.map((s) => [s.id, s.modIds]));
    for (const { mods, keep } of cases) {
      const kept = await all({ mods });
      expect(kept.map((r) => r.id).sort()).toEqual(
        everything
          .filter((r) => keep(modsOf.get(r.id) ?? []))
          .map((r) => r.id)
          .sort(),
      );
    }
  });

  it.each([
    ['ascending', false],
    ['descending', true],
  ])('sorts by ping %s with unmeasured servers last and ties by id', async (_name, desc) => {
    const { all } = start();
    const rows = await all({ sort: { key: 'ping', desc } });
    const firstNull = rows.findIndex((r) => r.pingMs === null);
    expect(firstNull).toBeGreaterThan(0);
    expect(rows.slice(firstNull).every((r) => r.pingMs === null)).toBe(true);
    for (let i = 1; i < rows.length; i += 1) {
      const [p, q] = [rows[i - 1] as ServerRow, rows[i] as ServerRow];
      if (p.pingMs === q.pingMs) expect(p.id < q.id).toBe(true);
      else if (q.pingMs !== null)
        expect(desc ? (p.pingMs as number) > q.pingMs : (p.pingMs as number) < q.pingMs).toBe(true);
    }
  });

  it('sorts by players plus queue, descending, by default', async () => {
    const { query } = start();
    const { rows } = await query({ limit: 50 });
    const load = rows.map((r) => r.players + r.queue);
    expect(load).toEqual([...load].sort((x, y) => y - x));
  });

  it('fails an unknown sort key as operation_failed', async () => {
    const { failure } = start();
    const error = await failure('query_servers', { query: { sort: { key: 'country', desc: false } } });
    expect(error.code).toBe('operation_failed');
  });

  it.each([
    ['absent limit', undefined, 200],
    ['limit 0', 0, 200],
    ['limit 7', 7, 7],
    ['limit above 1000', 5000, 1000],
  ])('pages rows: %s', async (_name, limit, count) => {
    const { query } = start();
    const page = await query(limit === undefined ? {} : { limit });
    expect(page.total).toBe(3000);
    expect(page.rows).toHaveLength(count);
    expect(page.rows[0]).not.toHaveProperty('modIds');
  });

  it.each([
    ['a favourite toggle', { cmd: 'toggle_favorite', args: { serverId: 'x' } }],
    ['a refresh', { cmd: 'refresh_servers', args: {} }],
    ['an import', { cmd: 'import_servers', args: { text: '' } }],
  ])('fails with snapshot_changed for a page pinned before %s', async (_name, change) => {
    const { ok, failure, query } = start();
    const first = await query({});
    await ok(change.cmd, change.args);
    const error = await failure('query_servers', { query: { offset: 200, revision: first.revision } });
    expect(error).toEqual({
      code: 'snapshot_changed',
      message: 'Server list changed; reload from the first page.',
      retryable: true,
    });
  });
});

describe('Fake back end join', () => {
  it('refuses a passworded server without a password and proceeds with any password', async () => {
    const { runtime, failure, ok } = start();
    const server = runtime.world.servers.find((s) => s.password) as { id: string };
    for (const args of [{ serverId: server.id }, { serverId: server.id, password: '' }]) {
      expect(await failure('join_server', args)).toMatchObject({
        code: 'join_failed',
        message: 'This server requires a password',
      });
    }
    expect(await ok('join_server', { serverId: server.id, password: 'anything' }, 120_000)).toEqual({
      launched: true,
      message: `(mock) DayZ launched -connect=${server.id}`,
    });
  });

  it('downloads missing mods with progress, then the server has none missing and a session ends', async () => {
    const { runtime, events, ok, query } = start();
    const [before] = (await query({ text: '', playableNow: false, limit: 1000 })).rows.filter(
      (r) => r.missingModCount >= 2 && !r.password,
    );
    const target = before as ServerRow;
    const missing = runtime.world.servers
      .find((s) => s.id === target.id)
      ?.modIds.filter(
        (id) => !runtime.world.installs.get(id)?.installed || runtime.world.installs.get(id)?.outdated,
      ) as string[];
    const statsBefore = (await ok<{ serverId: string; totalSecs: number }[]>('play_stats')).find(
      (r) => r.serverId === target.id,
    );
    events.length = 0;

    await ok('join_server', { serverId: target.id }, 60_000);

    const stages = events
      .filter((e) => e.event === 'operation-status')
      .map((e) => (e.payload as OperationStatus).stage);
    expect(stages).toContain('downloading');
    expect(stages).toContain('linking');
    expect(stages).toContain('launching');
    const progressIds = new Set(
      events
        .filter((e) => e.event === 'download-progress')
        .map((e) => (e.payload as { workshopId: string }).workshopId),
    );
    expect([...progressIds].sort()).toEqual([...missing].sort());
    const last = events.filter((e) => e.event === 'operation-status').at(-1)?.payload as OperationStatus;
    expect(last).toMatchObject({ state: 'done', stage: 'gameRunning', cancellable: false });

    const after = (await query({ text: target.id })).rows.find((r) => r.id === target.id);
    expect(after?.missingModCount).toBe(0);
    expect(events.some((e) => e.event === 'session-ended')).toBe(true);
    expect(events.find((e) => e.event === 'session-ended')?.payload).toEqual({ serverId: target.id, secs: 2700 });
    const statsAfter = (await ok<{ serverId: string; totalSecs: number }[]>('play_stats')).find(
      (r) => r.serverId === target.id,
    );
    expect(statsAfter?.totalSecs).toBe((statsBefore?.totalSecs ?? 0) + 2700);
    const played = (await ok<{ totalSecs: number }[]>('play_stats')).reduce((sum, row) => sum + row.totalSecs, 0);
    expect(await ok('progression')).toMatchObject({ totalSecs: played });
  });

  // As the back end: the game a join started runs until its session ends, and meanwhile another
  // join is refused and the settings answer says it runs.
  it('refuses a join while the game it started runs, and says whether the game runs', async () => {
    const { runtime, events, call, ok, query } = start();
    const [ready, other] = (await query({ playableNow: true, hidePassworded: true, limit: 2 })).rows as ServerRow[];
    const joined = runtime.handle.invoke('join_server', { serverId: (ready as ServerRow).id });
    // Checking, linking and starting the game take 1.6 s; the session ends three seconds later.
    await vi.advanceTimersByTimeAsync(1_750);
    await expect(joined).resolves.toMatchObject({ launched: true });
    expect(await ok('get_settings', {}, 100)).toMatchObject({ gameRunning: true });
    events.length = 0;

    const refused = await call('join_server', { serverId: (other as ServerRow).id }, 100);
    expect(refused).toEqual({
      ok: false,
      error: {
        code: 'game_running',
        message: 'Close DayZ before changing mods or starting another game.',
        retryable: true,
      },
    });
    const last = events.filter((e) => e.event === 'operation-status').at(-1)?.payload as OperationStatus;
    expect(last).toMatchObject({ kind: 'join', serverId: (other as ServerRow).id, state: 'error' });

    // Mods and the game's folder are not changed under the running game either; other settings are.
    const installedBefore = await ok('list_installed_mods', {}, 100);
    const settingsBefore = await ok<{ dayzPath: string | null }>('get_settings', {}, 100);
    const someMod = (installedBefore as { workshopId: string }[])[0]?.workshopId ?? '1';
    for (const [cmd, args, kind] of [
      ['remove_mods', { workshopIds: [someMod] }, 'remove'],
      ['update_mods', { workshopIds: [someMod] }, 'update'],
      ['repair_mods', {}, 'repair'],
      ['verify_installed_mods', {}, 'verify'],
      ['save_settings', { patch: { dayzPath: '/games/DayZ' } }, 'settings'],
    ] as const) {
      events.length = 0;
      expect(await call(cmd, args, 100), cmd).toMatchObject({ ok: false, error: { code: 'game_running' } });
      const status = events.filter((e) => e.event === 'operation-status').at(-1)?.payload as OperationStatus;
      expect(status, cmd).toMatchObject({ kind, state: 'error', error: { code: 'game_running' } });
    }
    expect(await ok('list_installed_mods', {}, 100)).toEqual(installedBefore);
    expect(await ok('get_settings', {}, 100)).toMatchObject({ dayzPath: settingsBefore.dayzPath });
    expect(await ok('save_settings', { patch: { profileName: 'Survivor' } }, 300)).toMatchObject({
      profileName: 'Survivor',
    });

    await vi.advanceTimersByTimeAsync(3_000);
    expect(events.find((e) => e.event === 'session-ended')?.payload).toEqual({
      serverId: (ready as ServerRow).id,
      secs: 2700,
    });
    expect(await ok('get_settings', {}, 100)).toMatchObject({ gameRunning: false });
  });

  // As the back end: a start with DayZ running puts the check of the installed mods off, lists them
  // unconfirmed, and runs the check once the game has closed (its watcher says so first).
  it('runs the start-up check it put off once the game started outside has closed', async () => {
    const { runtime, events, ok } = start('', true);
    const unconfirmed = await ok<{ verified: boolean }[]>('list_installed_mods', {}, 100);
    expect(unconfirmed.length).toBeGreaterThan(0);
    expect(unconfirmed.every((mod) => !mod.verified)).toBe(true);
    expect(await ok('get_settings', {}, 100)).toMatchObject({ gameRunning: true });
    await vi.advanceTimersByTimeAsync(9_000);
    expect(await ok('get_operation_status', {}, 100)).toBeNull();

    events.length = 0;
    runtime.stopGame();
    expect(events).toEqual([{ event: 'session-ended', payload: { serverId: null, secs: 0 } }]);
    await vi.advanceTimersByTimeAsync(3_500);
    expect(await ok('get_operation_status', {}, 100)).toMatchObject({ kind: 'verify', state: 'done' });
    expect((await ok<{ verified: boolean }[]>('list_installed_mods', {}, 100)).every((mod) => mod.verified)).toBe(true);
  });

  it('refuses a second operation, cancels before launching, and not after', async () => {
    const { runtime, ok, call } = start();
    const server = runtime.world.servers.find((s) => !s.password) as { id: string };
    const join = runtime.handle.invoke('join_server', { serverId: server.id }).catch((e: CommandError) => e);
    await vi.advanceTimersByTimeAsync(100);
    const busy = await call('repair_mods', {}, 60);
    expect(busy).toMatchObject({ ok: false, error: { code: 'operation_busy' } });
    const op = await ok<OperationStatus>('get_operation_status', {}, 60);
    expect(op.state).toBe('running');
    const cancel = runtime.handle.invoke('cancel_operation', { operationId: op.operationId });
    await vi.advanceTimersByTimeAsync(10_000);
    await cancel;
    expect(await join).toMatchObject({ code: 'cancelled', retryable: true });
    expect(await ok<OperationStatus>('get_operation_status')).toMatchObject({ state: 'cancelled', cancellable: false });
    expect(await call('cancel_operation', { operationId: op.operationId })).toMatchObject({
      ok: false,
      error: { code: 'operation_not_found', retryable: false },
    });
  });

  it('fails an unknown server inside a join operation, after the busy check', async () => {
    const { runtime, events, failure, call } = start();
    const unknown = '9.9.9.9:1';
    expect(await failure('join_server', { serverId: unknown })).toMatchObject({
      code: 'operation_failed',
      message: `Unknown server ${unknown}`,
      retryable: true,
    });
    const last = events.filter((e) => e.event === 'operation-status').at(-1)?.payload as OperationStatus;
    expect(last).toMatchObject({
      kind: 'join',
      serverId: unknown,
      state: 'error',
      message: `Unknown server ${unknown}`,
    });
    expect(events.some((e) => e.event === 'mods-updated')).toBe(true);

    const running = runtime.handle.invoke('repair_mods', {}).catch((e: CommandError) => e);
    await vi.advanceTimersByTimeAsync(100);
    expect(await call('join_server', { serverId: unknown }, 60)).toMatchObject({
      ok: false,
      error: { code: 'operation_busy' },
    });
    await vi.advanceTimersByTimeAsync(2000);
    await running;
  });

  it('answers not_cancellable once the join is launching', async () => {
    const { runtime } = start();
    const server = runtime.world.servers.find((s) => !s.password) as { id: string };
    const launching: OperationStatus[] = [];
    void runtime.handle.listen('operation-status', (p) => {
      const op = p as OperationStatus;
      if (op.stage === 'launching') launching.push(op);
    });
    const join = runtime.handle.invoke('join_server', { serverId: server.id });
    while (launching.length === 0) await vi.advanceTimersByTimeAsync(20);
    const cancel = runtime.handle
      .invoke('cancel_operation', { operationId: launching[0]?.operationId })
      .catch((e: CommandError) => e);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await cancel).toMatchObject({ code: 'not_cancellable' });
    await expect(join).resolves.toMatchObject({ launched: true });
  });
});

describe('Fake back end other commands', () => {
  it.each([
    ['open_sponsorship', { campaignId: 'a', validUntil: 1 }, 'sponsor_preview', false],
    ['apply_update', { releaseId: '1:0.2.0' }, 'update_not_available', true],
    ['cancel_update', { updateId: '9' }, 'update_not_cancellable', false],
    ['no_such_command', {}, 'operation_failed', true],
    // Names every object inherits are no commands of the table either.
    ['toString', {}, 'operation_failed', true],
    ['mod_diff', { serverId: '9.9.9.9:1' }, 'operation_failed', true],
    ['refresh_server', { serverId: '9.9.9.9:1' }, 'operation_failed', true],
  ])('%s fails with %s', async (cmd, args, code, retryable) => {
    const { failure } = start();
    expect(await failure(cmd, args)).toMatchObject({ code, retryable });
  });

  it('names the unknown server as the back end does', async () => {
    const { failure } = start();
    expect((await failure('mod_diff', { serverId: '9.9.9.9:1' })).message).toBe('unknown server 9.9.9.9:1');
    expect((await failure('refresh_server', { serverId: '9.9.9.9:1' })).message).toBe('unknown server 9.9.9.9:1');
  });

  it('shows no campaign and no start-up warnings', async () => {
    const { ok } = start();
    expect(await ok('get_sponsorship')).toBeNull();
    expect(await ok('get_startup_warnings')).toEqual([]);
  });

  // The preview reports the program's one version, as the desktop back end does, not a copy of it.
  it('reports the project version as the running one', async () => {
    const { ok } = start();
    expect(await ok<{ currentVersion: string }>('get_update_status')).toMatchObject({
      currentVersion: projectVersion(),
    });
  });

  it('checks for updates, then reports up to date 250 ms later', async () => {
    const { ok, events } = start();
    const checking = await ok<{ state: string; revision: number }>('check_for_updates', {}, 60);
    expect(checking.state).toBe('checking');
    await vi.advanceTimersByTimeAsync(300);
    const states = events
      .filter((e) => e.event === 'update-status')
      .map((e) => e.payload as { state: string; revision: number });
    expect(states.map((s) => s.state)).toEqual(['checking', 'upToDate']);
    expect(states[1]?.revision).toBe((states[0]?.revision ?? 0) + 1);
  });

  // As the back end: every address of every line, repeats counted again, misses written back as
  // socket addresses without the prefix or "+".
  it('imports every address by game or query port, counts repeats and lists misses', async () => {
    const { runtime, ok } = start();
    const fav = [...runtime.world.favorites][0] as string;
    const plain = runtime.world.servers.find((s) => !runtime.world.favorites.has(s.id)) as { id: string };
    const viaQuery = runtime.world.servers.find((s) => !runtime.world.favorites.has(s.id) && s.id !== plain.id) as {
      id: string;
    };
    const [ip, port] = viaQuery.id.split(':') as [string, string];
    const text = [
      `# my servers ${fav}`,
      `join ${plain.id} tonight`,
      `steam://connect/${ip}:+${Number(port) + 24714}, ${fav}`,
      plain.id,
      '',
      '  not an address;198.51.100.7:2302  ',
    ].join('\n');
    expect(await ok('import_servers', { text })).toEqual({
      added: 2,
      alreadyFavorite: 2,
      notFound: ['198.51.100.7:2302'],
    });
    expect(runtime.world.favorites.has(viaQuery.id)).toBe(true);
  });

  it('removes installed mods and reports the freed size', async () => {
    const { runtime, ok } = start();
    const cf = runtime.world.mods[0] as { workshopId: string; sizeBytes: number };
    const outcome = await ok<{ done: string[]; failed: unknown[]; message: string }>('remove_mods', {
      workshopIds: [cf.workshopId, cf.workshopId, '123'],
    });
    expect(outcome.done).toEqual([cf.workshopId]);
    expect(outcome.failed).toEqual([{ workshopId: '123', message: 'Not installed' }]);
    expect(outcome.message).toBe(`Removed 1 mod · ${(cf.sizeBytes / 1024 ** 3).toFixed(1)} GB freed · 1 failed`);
  });

  it('fails every refresh with mockFail=refresh and keeps the servers', async () => {
    const { ok, failure } = start('?mockFail=refresh');
    expect(await failure('refresh_servers')).toMatchObject({ code: 'snapshot_refresh', retryable: true });
    expect(await ok('snapshot_info')).toMatchObject({
      total: 3000,
      error: 'Could not reach the server list (network unreachable). Showing the last snapshot.',
    });
  });

  it('shares one refresh between two callers', async () => {
    const { runtime, events } = start();
    const a = runtime.handle.invoke('refresh_servers', {});
    const b = runtime.handle.invoke('refresh_servers', {});
    await vi.advanceTimersByTimeAsync(2000);
    expect(await a).toEqual(await b);
    expect(events.filter((e) => e.event === 'snapshot-updated')).toHaveLength(1);
  });

  it('hands a deep link over once', async () => {
    const { runtime, ok, events } = start();
    runtime.deepLink('1.2.3.4:2302');
    expect(events.at(-1)).toEqual({ event: 'deep-link-join', payload: { serverId: '1.2.3.4:2302' } });
    expect(await ok('take_pending_deep_link')).toBe('1.2.3.4:2302');
    expect(await ok('take_pending_deep_link')).toBeNull();
  });

  it.each([
    [
      'a DayZ folder with trailing slashes',
      { dayzPath: ' D:\\Games\\DayZ\\\\ ' },
      { dayzPath: 'D:\\Games\\DayZ', dayzPathValid: true },
    ],
    ['null selects the detected folder', { dayzPath: null }, { dayzPath: null }],
    [
      'trimmed texts and an empty URL',
      { profileName: ' Ann ', snapshotUrl: '  ' },
      { profileName: 'Ann', snapshotUrl: null },
    ],
    // Cleaned as the back end cleans it, so the page's check of a changed name meets it here too.
    ['a name with quotes and controls', { profileName: 'Bob "the"\tBandit' }, { profileName: 'Bob theBandit' }],
    ['a name over 32 characters', { profileName: '😀'.repeat(40) }, { profileName: '😀'.repeat(32) }],
  ])('saves settings: %s', async (_name, patch, expected) => {
    const { ok } = start();
    expect(await ok('save_settings', { patch })).toMatchObject(expected);
  });

  it('refuses a folder that is not DayZ', async () => {
    const { failure, ok } = start();
    expect(await failure('save_settings', { patch: { dayzPath: 'D:\\Games' } })).toMatchObject({
      code: 'operation_failed',
      message: 'That folder does not contain DayZ_x64.exe. Pick the DayZ folder inside steamapps/common.',
    });
    expect(await ok('get_settings')).toMatchObject({ dayzPath: null, profileName: 'Survivor' });
  });

  it('hands out copies, so a caller cannot change the fake state', async () => {
    const { ok } = start();
    const info = await ok<{ total: number }>('snapshot_info');
    info.total = -1;
    expect(await ok('snapshot_info')).toMatchObject({ total: 3000 });
  });
});

describe('Fake back end mod update', () => {
  it('reports progress for each installed mod without passing its total, and skips the rest', async () => {
    const { runtime, ok, events } = start();
    const installed = runtime.world.mods.filter((m) => runtime.world.installs.get(m.workshopId)?.installed).slice(0, 2);
    const ids = [...installed.map((m) => m.workshopId), '99'];
    const outcome = await ok<{ done: string[]; failed: unknown[]; message: string }>('update_mods', {
      workshopIds: ids,
    });
    expect(outcome).toEqual({
      done: ids.slice(0, 2),
      failed: [{ workshopId: '99', message: 'Not installed' }],
      message: 'Updated 2 mods',
    });
    const progress = events
      .filter((e) => e.event === 'download-progress')
      .map((e) => e.payload as { workshopId: string; bytesDone: number; bytesTotal: number });
    expect(progress).toHaveLength(18);
    for (const p of progress) expect(p.bytesDone).toBeLessThanOrEqual(p.bytesTotal);
    expect(progress.filter((p) => p.bytesDone === p.bytesTotal)).toHaveLength(2);
    const listed = await ok<{ workshopId: string; outdated: boolean; verified: boolean }[]>('list_installed_mods');
    for (const id of ids.slice(0, 2))
      expect(listed.find((m) => m.workshopId === id)).toMatchObject({ outdated: false, verified: true });
  });

  it('answers Nothing to update when no given mod is installed', async () => {
    const { ok } = start();
    expect(await ok('update_mods', { workshopIds: ['99'] })).toMatchObject({ done: [], message: 'Nothing to update' });
  });
});
