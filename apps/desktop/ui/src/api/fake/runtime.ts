// The fake back end's behaviour: all 28 commands and the 9 events over the generated world, with
// simulated delays, refreshes, live checks, joins, mod operations, play time and update checks.
// Only the world generation is seeded; the simulation uses the given random source and clock.
import type { CommandError } from '../errors';
import type { BackendHandle } from '../bridge';
import type {
  OperationStatus,
  ServerQuery,
  ServerRow,
  SettingsPatch,
  SettingsView,
  SnapshotStatus,
  SteamAccount,
  UpdateStatus,
} from '../types';
import { generateWorld, isModMissing, queryPortOffset, spreadPlayTime, type FakeServer, type World } from './world';

export interface MockOptions {
  now?: () => number;
  random?: () => number;
  search?: string;
  // The world to serve instead of the generated one (the contract test's snapshot).
  world?: World;
}

const errorTable = {
  snapshot_changed: ['Server list changed; reload from the first page.', true],
  snapshot_refresh: ['Could not reach the server list (network unreachable). Showing the last snapshot.', true],
  live_check_failed: ['The current mod list is incomplete. Try again before joining.', true],
  join_failed: ['', true],
  operation_busy: ['Another operation is running. Wait or cancel it.', true],
  cancelled: ['Preparation cancelled. Steam may continue its download queue.', true],
  operation_not_found: ['Operation already finished.', false],
  not_cancellable: ['This operation has reached a stage that cannot be cancelled.', false],
  update_not_available: ['Check for updates again.', true],
  update_not_cancellable: ['This update can no longer be cancelled.', false],
  sponsor_preview: ['Preview only: no sponsor website was opened.', false],
  operation_failed: ['', true],
  invalid_mod_ids: ['Select between 1 and 10,000 mods.', false],
} as const;

type ErrorCode = keyof typeof errorTable;

function fail(code: ErrorCode, message?: string): CommandError {
  const [text, retryable] = errorTable[code];
  return { code, message: message ?? text, retryable };
}

function isErrorRecord(value: unknown): value is CommandError {
  return typeof value === 'object' && value !== null && typeof (value as { code?: unknown }).code === 'string';
}

function asCommandError(error: unknown): CommandError {
  if (isErrorRecord(error)) return error;
  const message =
    typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string'
      ? (error as { message: string }).message
      : String(error);
  return fail('operation_failed', message);
}

const noAnswer = 'Server did not answer within 2.5 s (it may be restarting or block queries)';
const incompleteMods = 'The current mod list is incomplete. Try again before joining.';
const detectedDayzPath = 'C:\\Program Files (x86)\\Steam\\steamapps\\common\\DayZ';
const skinThresholds = [
  ['field', 0],
  ['clean', 18_000],
  ['cinematic', 72_000],
] as const;
const refreshPeriodMs = 120_000;
const gib = 1024 ** 3;
const mib = 1024 ** 2;

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

const steamAccounts: SteamAccount[] = [
  { steamId: '76561190000000001', persona: 'Dusty Boots', accountName: 'dustyboots', mostRecent: true },
  { steamId: '76561190000000002', persona: 'Quiet Fox', accountName: 'quietfox', mostRecent: false },
];

function readSwitches(search: string): { failRefresh: boolean; playSecs: number } {
  let params: URLSearchParams;
  try {
    params = new URLSearchParams(search);
  } catch {
    params = new URLSearchParams();
  }
  const hours = Number(params.get('hours'));
  const hoursGiven = params.has('hours') && Number.isFinite(hours) && hours > 0;
  return {
    failRefresh: params.get('mockFail') === 'refresh',
    playSecs: hoursGiven ? Math.round(hours * 3600) : 26_280,
  };
}

export function createMockRuntime(options: MockOptions = {}) {
  const now = options.now ?? (() => Date.now());
  const random = options.random ?? Math.random;
  const switches = readSwitches(options.search ?? '');
  const nowSecs = () => Math.floor(now() / 1000);
  const iso = () => new Date(now()).toISOString();
  const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

  const loadedAt = nowSecs();
  const world: World = options.world ?? generateWorld(now());
  // The stats rows are the one record of time played; the progression is their sum. A generated
  // world's rows are shared out to the hours switch's total; a given world keeps its own.
  if (!options.world) world.stats = spreadPlayTime(world.stats, switches.playSecs);
  const playedSecs = () => world.stats.reduce((sum, row) => sum + row.totalSecs, 0);
  const modsById = new Map(world.mods.map((mod) => [mod.workshopId, mod]));
  const serversById = new Map(world.servers.map((server) => [server.id, server]));
  const hidden = new Set<string>();

  let snapshot: SnapshotStatus = {
    total: world.servers.length,
    generatedAt: loadedAt - 42,
    scope: 'all',
    source: 'fixture',
    lastCheckedAt: loadedAt - 39,
    nextCheckAt: loadedAt - 39 + 120,
    error: null,
  };
  const settings = {
    dayzPath: null as string | null,
    profileName: 'Survivor',
    extraLaunchArgs: '-cpuCount=8 -exThreads=7',
    snapshotUrl: null as string | null,
  };
  let update: UpdateStatus = {
    revision: 0,
    updateId: '0',
    state: 'idle',
    currentVersion: '0.1.4',
    channel: 'preview',
    enabled: true,
    release: null,
    downloadedBytes: 0,
    cancellable: false,
    lastCheckedAt: null,
    message: 'Browser preview: check the update interface without installing software.',
    error: null,
  };

  let listRevision = 1;
  let operationCounter = 0;
  let operation: OperationStatus | null = null;
  let cancelRequested = false;
  let pendingDeepLink: string | null = null;
  const listeners = new Map<string, ((payload: unknown) => void)[]>();
  let refreshInFlight: Promise<SnapshotStatus> | null = null;

  function emit(event: string, payload: unknown): void {
    for (const listener of [...(listeners.get(event) ?? [])]) listener(structuredClone(payload));
  }

  const missingCount = (server: FakeServer) =>
    server.modIds.filter((id) => isModMissing(world.installs, id)).length;

  function row(server: FakeServer): ServerRow {
    const { modIds: _modIds, queryPort: _queryPort, ...rest } = server;
    return { ...rest, missingModCount: missingCount(server), favorite: world.favorites.has(server.id) };
  }

  // As the back end rates a required mod: without any record it is missing; with a record that is
  // not installed, or one being downloaded or not verified, its state is unknown.
  function modStatus(workshopId: string): 'ok' | 'missing' | 'unknown' | 'outdated' {
    const record = world.installs.get(workshopId);
    if (!record) return 'missing';
    if (!record.installed || record.verified === false || record.downloading === true) return 'unknown';
    if (record.outdated) return 'outdated';
    return 'ok';
  }

  function serverOrFail(serverId: unknown, prefix: string): FakeServer {
    const server = typeof serverId === 'string' ? serversById.get(serverId) : undefined;
    if (!server) throw new Error(`${prefix}${String(serverId)}`);
    return server;
  }

  // --- operations ---

  async function opWait(ms: number): Promise<void> {
    await sleep(ms);
    if (cancelRequested) throw fail('cancelled');
  }

  function publishOperation(): void {
    emit('operation-status', operation);
  }

  function sendProgress(workshopId: string, bytesDone: number, bytesTotal: number): void {
    if (operation) {
      const entry = { workshopId, bytesDone, bytesTotal };
      const at = operation.progress.findIndex((item) => item.workshopId === workshopId);
      if (at >= 0) operation.progress[at] = entry;
      else operation.progress.push(entry);
      operation.stage = 'downloading';
      operation.message = 'Downloading Workshop mods';
      publishOperation();
    }
    emit('download-progress', { operationId: operation?.operationId ?? '', workshopId, bytesDone, bytesTotal });
  }

  async function runOperation<T>(
    kind: string,
    target: { serverId?: string | null; workshopIds?: string[] },
    work: (op: OperationStatus) => Promise<T>,
  ): Promise<T> {
    if (operation && operation.state === 'running') throw fail('operation_busy');
    cancelRequested = false;
    operationCounter += 1;
    const op: OperationStatus = {
      operationId: String(operationCounter),
      kind,
      serverId: target.serverId ?? null,
      workshopIds: target.workshopIds ?? [],
      state: 'running',
      stage: 'checking',
      message: 'Checking requirements',
      cancellable: kind !== 'settings',
      progress: [],
      error: null,
    };
    operation = op;
    publishOperation();
    try {
      const result = await work(op);
      op.state = 'done';
      op.message =
        kind === 'join' ? 'DayZ is running; server connection is handled by the game.' : 'Operation completed';
      return result;
    } catch (error) {
      const record = asCommandError(error);
      op.state = record.code === 'cancelled' ? 'cancelled' : 'error';
      op.error = record;
      op.message = record.message;
      throw record;
    } finally {
      op.cancellable = false;
      listRevision += 1;
      if (operation === op) publishOperation();
      emit('mods-updated', { revision: listRevision });
    }
  }

  // --- server list ---

  function refreshOnce(): Promise<SnapshotStatus> {
    if (refreshInFlight) return refreshInFlight;
    refreshInFlight = (async () => {
      try {
        await sleep(650 + random() * 100);
        if (switches.failRefresh) {
          const t = nowSecs();
          snapshot = { ...snapshot, lastCheckedAt: t, nextCheckAt: t + 120, error: errorTable.snapshot_refresh[0] };
          emit('snapshot-status', snapshot);
          throw fail('snapshot_refresh');
        }
        for (const server of world.servers) {
          if (random() >= 0.55) continue;
          const delta = Math.round((random() - 0.45) * Math.max(2, server.maxPlayers * 0.08));
          server.players = Math.min(server.maxPlayers, Math.max(0, server.players + delta));
          server.queue =
            server.players >= server.maxPlayers
              ? Math.min(30, Math.max(0, server.queue + Math.round((random() - 0.4) * 4)))
              : 0;
        }
        for (const id of [...hidden]) if (random() < 0.6) hidden.delete(id);
        const hideCount = Math.floor(random() * 18);
        for (let i = 0; i < hideCount; i += 1) {
          const server = world.servers[Math.floor(random() * world.servers.length)] as FakeServer;
          if (!world.favorites.has(server.id)) hidden.add(server.id);
        }
        const t = nowSecs();
        snapshot = {
          ...snapshot,
          total: world.servers.length - hidden.size,
          generatedAt: t - Math.floor(2 + random() * 14),
          lastCheckedAt: t,
          nextCheckAt: t + 120,
          source: 'network',
          error: null,
        };
        listRevision += 1;
        emit('snapshot-status', snapshot);
        emit('snapshot-updated', { total: snapshot.total, generatedAt: snapshot.generatedAt });
        return structuredClone(snapshot);
      } finally {
        refreshInFlight = null;
      }
    })();
    return refreshInFlight;
  }

  function queryServers(query: ServerQuery | undefined) {
    const q = query ?? {};
    if (q.revision !== undefined && q.revision !== listRevision) throw fail('snapshot_changed');
    const text = typeof q.text === 'string' ? q.text.trim().toLowerCase() : '';
    const maps = Array.isArray(q.maps) && q.maps.length > 0 ? q.maps.map((m) => String(m).toLowerCase()) : null;
    const chips = q.mods ?? { all: [], any: [], none: [] };
    const rows: ServerRow[] = [];
    for (const server of world.servers) {
      if (hidden.has(server.id)) continue;
      if (text && !server.name.toLowerCase().includes(text) && !server.id.includes(text) && !server.map.includes(text))
        continue;
      if (maps && !maps.includes(server.map.toLowerCase())) continue;
      if (typeof q.minPlayers === 'number' && server.players < q.minPlayers) continue;
      if (typeof q.maxPingMs === 'number' && (server.pingMs === null || server.pingMs > q.maxPingMs)) continue;
      if (q.perspective === 'fpp' && !server.firstPersonOnly) continue;
      if (q.perspective === 'tpp' && server.firstPersonOnly) continue;
      if (typeof q.battlEye === 'boolean' && server.battlEye !== q.battlEye) continue;
      if (q.hidePassworded && server.password) continue;
      if (q.modded === 'modded' && server.modIds.length === 0 && server.modsComplete) continue;
      if (q.modded === 'vanilla' && (server.modIds.length > 0 || !server.modsComplete)) continue;
      if (q.hideFull && server.players >= server.maxPlayers) continue;
      if (q.favoritesOnly && !world.favorites.has(server.id)) continue;
      const required = new Set(server.modIds);
      if ((chips.all ?? []).some((id) => !required.has(id))) continue;
      if ((chips.any ?? []).length > 0 && !(chips.any ?? []).some((id) => required.has(id))) continue;
      if ((chips.none ?? []).some((id) => required.has(id))) continue;
      const r = row(server);
      if (q.playableNow && (r.missingModCount > 0 || !r.modsComplete)) continue;
      rows.push(r);
    }
    const sort = q.sort ?? { key: 'players', desc: true };
    const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
    let compare: (a: ServerRow, b: ServerRow) => number;
    switch (sort.key) {
      case 'name':
        compare = (a, b) => byText(a.name.toLowerCase(), b.name.toLowerCase());
        break;
      case 'map':
        compare = (a, b) => byText(a.map.toLowerCase(), b.map.toLowerCase());
        break;
      case 'players':
        compare = (a, b) => a.players + a.queue - (b.players + b.queue);
        break;
      case 'missingMods':
        compare = (a, b) => a.missingModCount - b.missingModCount;
        break;
      case 'ping':
        compare = (a, b) => (a.pingMs ?? Infinity) - (b.pingMs ?? Infinity);
        break;
      default:
        throw new Error(`Unknown sort key ${String((sort as { key: unknown }).key)}`);
    }
    const sign = sort.desc ? -1 : 1;
    rows.sort((a, b) => {
      if (sort.key === 'ping' && (a.pingMs === null) !== (b.pingMs === null)) return a.pingMs === null ? 1 : -1;
      const c = compare(a, b);
      if (c !== 0 && !Number.isNaN(c)) return sign * c;
      return byText(a.id, b.id);
    });
    const offset = typeof q.offset === 'number' && q.offset > 0 ? q.offset : 0;
    const limit = !q.limit ? 200 : Math.min(q.limit, 1000);
    return {
      revision: listRevision,
      total: rows.length,
      rows: rows.slice(offset, offset + limit),
      snapshotAgeSecs: Math.max(0, nowSecs() - snapshot.generatedAt),
    };
  }

  async function liveCheck(serverId: unknown) {
    await sleep(350 + random() * 100);
    const server = serverOrFail(serverId, 'unknown server ');
    if (hidden.has(server.id) || random() < 0.05) throw fail('live_check_failed', noAnswer);
    const base = server.pingMs ?? 40 + Math.floor(random() * 160);
    server.pingMs = Math.min(600, Math.max(4, Math.round(base * (0.85 + random() * 0.3))));
    server.pingEstimated = false;
    if (random() < 0.7) {
      server.players = Math.min(server.maxPlayers, Math.max(0, server.players + Math.round((random() - 0.5) * 4)));
    }
    listRevision += 1;
    if (!server.modsComplete) throw fail('live_check_failed');
    return { summary: row(server), modsComplete: server.modsComplete, queriedAt: nowSecs() };
  }

  // --- join ---

  async function join(serverId: unknown, password: unknown) {
    // The id is checked inside the operation: a busy slot answers operation_busy first, and an
    // unknown id ends a "join" operation in error like any other failed join.
    return runOperation('join', { serverId: typeof serverId === 'string' ? serverId : null }, async (op) => {
      const server = serverOrFail(serverId, 'Unknown server ');
      const stage = (name: string, message: string) => {
        if (operation !== op || op.serverId !== server.id) return;
        op.stage = name;
        op.message = message;
        if (name === 'launching') op.cancellable = false;
        publishOperation();
      };
      stage('checking', 'Querying server');
      await opWait(500);
      if (hidden.has(server.id)) throw fail('join_failed', noAnswer);
      if (server.password && (typeof password !== 'string' || password === ''))
        throw fail('join_failed', 'This server requires a password');
      if (!server.modsComplete) throw fail('join_failed', incompleteMods);

      const toDownload = server.modIds.filter((id) => modStatus(id) !== 'ok');
      if (toDownload.length > 0) {
        stage('downloading', `Downloading ${toDownload.length} mod${toDownload.length === 1 ? '' : 's'}`);
        for (const id of toDownload) {
          const size = modsById.get(id)?.sizeBytes ?? 0;
          const steps = 6 + Math.floor(random() * 6);
          for (let step = 0; step <= steps; step += 1) {
            sendProgress(id, Math.round((size * step) / steps), size);
            await opWait(55);
          }
          const record = world.installs.get(id);
          world.installs.set(id, { ...record, installed: true, outdated: false, lastUsed: iso() });
        }
      }

      const modTotal = server.modIds.length;
      stage('linking', `Linking ${modTotal} mod${modTotal === 1 ? '' : 's'}`);
      await opWait(450);
      for (const id of server.modIds) {
        const record = world.installs.get(id);
        if (record) record.lastUsed = iso();
      }

      stage('launching', 'Starting DayZ');
      await sleep(650);
      stage('gameRunning', 'DayZ is running');

      setTimeout(() => {
        const stats = world.stats.find((entry) => entry.serverId === server.id);
        if (stats) {
          stats.totalSecs += 2700;
          stats.sessions += 1;
          stats.lastPlayed = iso();
        } else {
          world.stats.push({ serverId: server.id, serverName: server.name, totalSecs: 2700, sessions: 1, lastPlayed: iso() });
        }
        emit('session-ended', { serverId: server.id, secs: 2700 });
      }, 3000);

      return { launched: true, message: `(mock) DayZ launched -connect=${server.id}` };
    });
  }

  // --- mods ---

  function splitInstalled(ids: unknown): { installed: string[]; failed: { workshopId: string; message: string }[] } {
    const distinct = [...new Set(Array.isArray(ids) ? ids.map(String) : [])];
    const installed: string[] = [];
    const failed: { workshopId: string; message: string }[] = [];
    for (const id of distinct) {
      if (world.installs.get(id)?.installed) installed.push(id);
      else failed.push({ workshopId: id, message: 'Not installed' });
    }
    return { installed, failed };
  }

  // The back end refuses a batch before it starts: 1 to 10,000 ids, each the decimal text of a
  // non-zero 64-bit number (one leading "+" allowed).
  function checkedModIds(ids: unknown): string[] {
    const texts = Array.isArray(ids) ? ids.map(String) : [];
    if (texts.length < 1 || texts.length > 10_000) throw fail('invalid_mod_ids');
    for (const text of texts) {
      const digits = text.startsWith('+') ? text.slice(1) : text;
      if (!/^[0-9]+$/.test(digits) || BigInt(digits) === 0n || BigInt(digits) > 18_446_744_073_709_551_615n) {
        throw fail('invalid_mod_ids', 'Invalid Workshop ID');
      }
    }
    return texts;
  }

  async function removeMods(ids: unknown) {
    const workshopIds = checkedModIds(ids);
    return runOperation('remove', { workshopIds }, async () => {
      await opWait(800);
      const { installed, failed } = splitInstalled(ids);
      let freed = 0;
      for (const id of installed) {
        freed += modsById.get(id)?.sizeBytes ?? 0;
        const record = world.installs.get(id);
        world.installs.set(id, { ...record, installed: false, outdated: false, lastUsed: null });
      }
      let message = `Removed ${plural(installed.length, 'mod')} · ${(freed / gib).toFixed(1)} GB freed`;
      if (failed.length > 0) message += ` · ${failed.length} failed`;
      return { done: installed, failed, message };
    });
  }

  async function updateMods(ids: unknown) {
    const workshopIds = checkedModIds(ids);
    return runOperation('update', { workshopIds }, async () => {
      const { installed, failed } = splitInstalled(ids);
      const pause = Math.max(60, Math.round(800 / Math.max(1, installed.length) / 8));
      for (const id of installed) {
        // An update fetches about a quarter of the mod, in eight steps; the done count never passes
        // the total.
        const total = Math.round((modsById.get(id)?.sizeBytes ?? 0) / 4);
        for (let step = 0; step <= 8; step += 1) {
          sendProgress(id, Math.round((total * step) / 8), total);
          await opWait(pause);
        }
        const record = world.installs.get(id);
        if (record) Object.assign(record, { outdated: false, verified: true, downloading: false });
      }
      const message = installed.length === 0 ? 'Nothing to update' : `Updated ${plural(installed.length, 'mod')}`;
      return { done: installed, failed, message };
    });
  }

  async function repairMods() {
    return runOperation('repair', {}, async () => {
      await opWait(800);
      const done = [...world.installs].filter(([, record]) => record.installed).map(([id]) => id);
      return { done, failed: [], message: `Rebuilt links for ${plural(done.length, 'mod')} · removed 2 dangling links` };
    });
  }

  // --- settings ---

  function settingsView(): SettingsView {
    const effective = settings.dayzPath ?? detectedDayzPath;
    const last = effective.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? '';
    return {
      dayzPath: settings.dayzPath,
      detectedDayzPath,
      effectiveDayzPath: effective,
      dayzPathValid: last.toLowerCase() === 'dayz',
      profileName: settings.profileName,
      extraLaunchArgs: settings.extraLaunchArgs,
      snapshotUrl: settings.snapshotUrl,
      steamAccount: steamAccounts.find((account) => account.mostRecent) ?? null,
      steamAccounts,
      helperAvailable: true,
    };
  }

  async function saveSettings(patch: SettingsPatch | undefined) {
    const p = patch ?? {};
    return runOperation('settings', {}, async () => {
      await opWait(120);
      let dayzPath: string | null | undefined = p.dayzPath;
      if (typeof dayzPath === 'string') {
        dayzPath = dayzPath.trim().replace(/[\\/]+$/, '');
        const last = dayzPath.split(/[\\/]/).pop() ?? '';
        if (last.toLowerCase() !== 'dayz')
          throw new Error('That folder does not contain DayZ_x64.exe. Pick the DayZ folder inside steamapps/common.');
      }
      if ('dayzPath' in p && dayzPath !== undefined) settings.dayzPath = dayzPath;
      if (typeof p.profileName === 'string') settings.profileName = p.profileName.trim();
      if (typeof p.extraLaunchArgs === 'string') settings.extraLaunchArgs = p.extraLaunchArgs.trim();
      if ('snapshotUrl' in p && p.snapshotUrl !== undefined) {
        const url = typeof p.snapshotUrl === 'string' ? p.snapshotUrl.trim() : null;
        settings.snapshotUrl = url === '' ? null : url;
      }
      return settingsView();
    });
  }

  // --- progression and updates ---

  function progression() {
    const t = playedSecs();
    const level = Math.min(50, Math.floor(t / 7200) + 1);
    const top = level === 50;
    const next = skinThresholds.find(([, at]) => at > t);
    return {
      totalSecs: t,
      level,
      xpIntoLevel: top ? 0 : t - (level - 1) * 7200,
      xpForNext: top ? 0 : 7200,
      unlockedSkins: skinThresholds.filter(([, at]) => at <= t).map(([skin]) => skin),
      nextUnlock: next ? { skin: next[0], atSecs: next[1] } : null,
    };
  }

  function setUpdate(change: Partial<UpdateStatus>): UpdateStatus {
    update = { ...update, ...change, revision: update.revision + 1 };
    emit('update-status', update);
    return update;
  }

  function checkForUpdates(): UpdateStatus {
    if (['checking', 'downloading', 'verifying', 'installing'].includes(update.state)) return update;
    const updateId = String(update.revision + 1);
    const status = setUpdate({
      updateId,
      state: 'checking',
      cancellable: true,
      error: null,
      release: null,
      message: 'Checking for updates…',
    });
    setTimeout(() => {
      if (update.state === 'checking' && update.updateId === updateId) {
        setUpdate({
          state: 'upToDate',
          cancellable: false,
          lastCheckedAt: nowSecs(),
          message: 'You are running the latest preview version.',
          release: null,
        });
      }
    }, 250);
    return status;
  }

  function applyUpdate(releaseId: unknown): Promise<UpdateStatus> {
    if (!update.release || releaseId !== update.release.releaseId) throw fail('update_not_available');
    if (operation && operation.state === 'running') throw fail('operation_busy');
    return new Promise<UpdateStatus>((resolve, reject) => {
      runOperation('applicationUpdate', {}, async () => {
        resolve(
          setUpdate({
            updateId: String(update.revision + 1),
            state: 'downloading',
            downloadedBytes: 0,
            cancellable: true,
            error: null,
            message: 'Downloading preview…',
          }),
        );
        for (let i = 1; i <= 5; i += 1) {
          await opWait(250);
          setUpdate({ downloadedBytes: i * mib });
        }
        setUpdate({
          state: 'error',
          cancellable: false,
          message: 'Preview complete. Use the Windows installer to test real updates.',
          error: null,
        });
        return null;
      }).catch((error: unknown) => {
        if (asCommandError(error).code === 'cancelled') {
          setUpdate({
            state: 'cancelled',
            cancellable: false,
            message: 'Update cancelled. The installed version has not changed.',
            error: null,
          });
        }
        reject(error);
      });
    });
  }

  function cancelUpdate(updateId: unknown): null {
    if (updateId !== update.updateId || !update.cancellable) throw fail('update_not_cancellable');
    if (operation && operation.state === 'running' && operation.kind === 'applicationUpdate') cancelRequested = true;
    setUpdate({ state: 'cancelled', cancellable: false, message: 'Update cancelled. The installed version has not changed.' });
    return null;
  }

  // --- import ---

  // As the back end reads pasted text: every address of every line, repeats included; a comment
  // from "#" on; tokens split at white space, "," and ";"; "<IPv4>:<port>" split at the last ":",
  // with leading "steam://connect/" dropped; the port matches a server's game or query port.
  // IPv6 tokens are skipped: the fake world has none.
  function importAddresses(text: string): { ip: string; port: number }[] {
    const found: { ip: string; port: number }[] = [];
    for (const raw of text.split('\n')) {
      const line = raw.split('#')[0]?.trim() ?? '';
      for (const token of line.split(/[\s,;]+/u)) {
        const colon = token.lastIndexOf(':');
        if (colon < 0) continue;
        let host = token.slice(0, colon);
        while (host.startsWith('steam://connect/')) host = host.slice('steam://connect/'.length);
        const portText = token.slice(colon + 1);
        if (!/^(0|[1-9]\d{0,2})(\.(0|[1-9]\d{0,2})){3}$/.test(host) || host.split('.').some((part) => Number(part) > 255))
          continue;
        if (!/^\+?\d+$/.test(portText) || Number(portText.replace('+', '')) > 65_535) continue;
        found.push({ ip: host, port: Number(portText.replace('+', '')) });
      }
    }
    return found;
  }

  function importServers(text: unknown) {
    let added = 0;
    let alreadyFavorite = 0;
    const notFound: string[] = [];
    for (const address of importAddresses(typeof text === 'string' ? text : '')) {
      const server = world.servers.find((candidate) => {
        const colon = candidate.id.lastIndexOf(':');
        const gamePort = Number(candidate.id.slice(colon + 1));
        const queryPort = candidate.queryPort ?? gamePort + queryPortOffset;
        return candidate.id.slice(0, colon) === address.ip && (address.port === gamePort || address.port === queryPort);
      });
      if (!server) {
        notFound.push(`${address.ip}:${address.port}`);
      } else if (world.favorites.has(server.id)) {
        alreadyFavorite += 1;
      } else {
        world.favorites.add(server.id);
        added += 1;
      }
    }
    listRevision += 1;
    return { added, alreadyFavorite, notFound };
  }

  // --- command table ---

  type Args = Record<string, unknown>;
  const commands: Record<string, (args: Args) => unknown> = {
    get_update_status: () => update,
    check_for_updates: () => checkForUpdates(),
    apply_update: (a) => applyUpdate(a.releaseId),
    cancel_update: (a) => cancelUpdate(a.updateId),
    get_sponsorship: () => null,
    open_sponsorship: () => {
      throw fail('sponsor_preview');
    },
    get_operation_status: () => operation,
    cancel_operation: (a) => {
      if (!operation || operation.operationId !== a.operationId || operation.state !== 'running')
        throw fail('operation_not_found');
      if (!operation.cancellable) throw fail('not_cancellable');
      cancelRequested = true;
      return null;
    },
    get_startup_warnings: () => [],
    take_pending_deep_link: () => {
      const id = pendingDeepLink;
      pendingDeepLink = null;
      return id;
    },
    verify_installed_mods: () =>
      runOperation('verify', {}, async () => {
        await opWait(300);
        for (const record of world.installs.values()) record.verified = true;
        return null;
      }),
    query_servers: (a) => queryServers(a.query as ServerQuery | undefined),
    search_mods: (a) => {
      const text = typeof a.text === 'string' ? a.text.trim().toLowerCase() : '';
      const limit = typeof a.limit === 'number' ? a.limit : 12;
      return world.mods
        .filter((mod) => text === '' || mod.name.toLowerCase().includes(text) || mod.workshopId === text)
        .map((mod) => ({
          workshopId: mod.workshopId,
          name: mod.name,
          serverCount: world.servers.filter((server) => server.modIds.includes(mod.workshopId)).length,
          installed: world.installs.get(mod.workshopId)?.installed === true,
        }))
        .map((row) => ({ ...row, sizeBytes: row.installed ? (modsById.get(row.workshopId)?.sizeBytes ?? null) : null }))
        .sort((x, y) => {
          if (x.serverCount !== y.serverCount) return y.serverCount - x.serverCount;
          const nx = x.name.toLowerCase();
          const ny = y.name.toLowerCase();
          return nx < ny ? -1 : nx > ny ? 1 : 0;
        })
        .slice(0, Math.max(0, limit));
    },
    mod_diff: (a) => {
      const server = serverOrFail(a.serverId, 'unknown server ');
      const entries = server.modIds.map((id) => {
        const status = modStatus(id);
        return {
          workshopId: id,
          name: modsById.get(id)?.name ?? id,
          status,
          sizeBytes: status === 'ok' ? (modsById.get(id)?.sizeBytes ?? null) : null,
        };
      });
      const ready = server.modsComplete && entries.every((entry) => entry.status === 'ok');
      return { serverId: server.id, entries, downloadBytes: ready ? 0 : null, ready };
    },
    toggle_favorite: (a) => {
      const id = String(a.serverId);
      const now = !world.favorites.has(id);
      if (now) world.favorites.add(id);
      else world.favorites.delete(id);
      listRevision += 1;
      return now;
    },
    list_installed_mods: () =>
      world.mods
        .filter((mod) => world.installs.get(mod.workshopId)?.installed)
        .map((mod) => {
          const record = world.installs.get(mod.workshopId) as NonNullable<ReturnType<typeof world.installs.get>>;
          return {
            workshopId: mod.workshopId,
            name: mod.name,
            sizeBytes: mod.sizeBytes,
            usedByFavorites: world.servers.filter(
              (server) => world.favorites.has(server.id) && server.modIds.includes(mod.workshopId),
            ).length,
            lastUsed: record.lastUsed,
            outdated: record.outdated,
            verified: record.verified !== false && record.downloading !== true,
          };
        }),
    play_stats: () => world.stats,
    join_server: (a) => join(a.serverId, a.password),
    progression: () => progression(),
    snapshot_info: () => snapshot,
    refresh_servers: () => refreshOnce(),
    refresh_server: (a) => liveCheck(a.serverId),
    get_settings: () => settingsView(),
    save_settings: (a) => saveSettings(a.patch as SettingsPatch | undefined),
    remove_mods: (a) => removeMods(a.workshopIds),
    update_mods: (a) => updateMods(a.workshopIds),
    repair_mods: () => repairMods(),
    import_servers: (a) => importServers(a.text),
  };

  const handle: BackendHandle = {
    async invoke(cmd, args) {
      await sleep(15 + random() * 35);
      try {
        const body = Object.prototype.hasOwnProperty.call(commands, cmd) ? commands[cmd] : undefined;
        if (!body) throw new Error(`Unknown command ${cmd}`);
        const result = await body((args ?? {}) as Args);
        return structuredClone(result);
      } catch (error) {
        throw asCommandError(error);
      }
    },
    async listen(event, handler) {
      const list = listeners.get(event) ?? [];
      list.push(handler);
      listeners.set(event, list);
      return () => {
        const current = listeners.get(event) ?? [];
        const at = current.indexOf(handler);
        if (at >= 0) current.splice(at, 1);
      };
    },
  };

  let refreshTimer: ReturnType<typeof setInterval> | undefined;

  return {
    handle,
    world,
    counts: { servers: world.servers.length, mods: world.mods.length },
    startAutoRefresh() {
      if (refreshTimer !== undefined) return;
      // Failures of the automatic refresh reach the page only through "snapshot-status".
      refreshTimer = setInterval(() => void refreshOnce().catch(() => undefined), refreshPeriodMs);
    },
    stopAutoRefresh() {
      if (refreshTimer !== undefined) clearInterval(refreshTimer);
      refreshTimer = undefined;
    },
    addPlayHours(hours: number) {
      const secs = Math.round(hours * 3600);
      const row = world.stats[0];
      const server = world.servers[0];
      if (row) {
        row.totalSecs += secs;
        row.lastPlayed = iso();
      } else if (server && secs > 0) {
        world.stats.push({ serverId: server.id, serverName: server.name, totalSecs: secs, sessions: 1, lastPlayed: iso() });
      }
    },
    deepLink(serverId: string) {
      pendingDeepLink = serverId;
      emit('deep-link-join', { serverId });
    },
    listRevision: () => listRevision,
  };
}

export type MockRuntime = ReturnType<typeof createMockRuntime>;
