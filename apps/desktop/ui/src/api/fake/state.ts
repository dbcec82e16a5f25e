// The one state every area of the fake back end reads and changes: the world, the server list's
// revision and snapshot, the operation slot, the settings, the update status and the pending join
// link, with the clock, the random source and the event sender they work with.
import type { OperationStatus, SnapshotStatus, UpdateStatus } from '../types';
import { createClock, type Clock } from './clock';
import { createEventHub, type EventHub } from './events';
import { generateWorld, spreadPlayTime, type FakeServer, type Mod, type World } from './world';

export interface MockOptions {
  now?: () => number;
  random?: () => number;
  search?: string;
  // The world to serve instead of the generated one (the contract test's snapshot).
  world?: World;
  // DayZ already runs as the back end starts, started outside it (its start-up check of the mods is
  // then put off until the game has closed).
  gameRunningAtStart?: boolean;
}

// The browser-only address switches: "mockFail=refresh" fails every refresh, "hours=" sets the time
// played.
export interface Switches {
  failRefresh: boolean;
  playSecs: number;
}

export interface StoredSettings {
  dayzPath: string | null;
  profileName: string;
  extraLaunchArgs: string;
  snapshotUrl: string | null;
}

export interface FakeState {
  readonly clock: Clock;
  // Drives the simulation (delays, player counts, failures); only the world itself is seeded.
  readonly random: () => number;
  readonly events: EventHub;
  readonly switches: Switches;
  readonly world: World;
  readonly modsById: ReadonlyMap<string, Mod>;
  readonly serversById: ReadonlyMap<string, FakeServer>;
  // Servers the last refresh left out of the list, as a real list drops servers that went quiet.
  readonly hidden: Set<string>;
  // Moves on with every change a page of rows could show; a page pinned to an older one is refused.
  listRevision: number;
  snapshot: SnapshotStatus;
  refreshInFlight: Promise<SnapshotStatus> | null;
  // One operation at a time, as in the back end: the running one, or the last one to finish.
  operation: OperationStatus | null;
  operationCounter: number;
  cancelRequested: boolean;
  pendingDeepLink: string | null;
  // The game a join started runs until its session ends, one started outside until stopGame;
  // meanwhile a join and every change of the mods are refused.
  gameRunning: boolean;
  settings: StoredSettings;
  update: UpdateStatus;
}

function readSwitches(search: string): Switches {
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

export function createState(options: MockOptions = {}): FakeState {
  const clock = createClock(options.now);
  const switches = readSwitches(options.search ?? '');
  const loadedAt = clock.nowSecs();
  const world: World = options.world ?? generateWorld(clock.now());
  // The stats rows are the one record of time played; the progression is their sum. A generated
  // world's rows are shared out to the hours switch's total; a given world keeps its own.
  if (!options.world) world.stats = spreadPlayTime(world.stats, switches.playSecs);
  return {
    clock,
    random: options.random ?? Math.random,
    events: createEventHub(),
    switches,
    world,
    modsById: new Map(world.mods.map((mod) => [mod.workshopId, mod])),
    serversById: new Map(world.servers.map((server) => [server.id, server])),
    hidden: new Set<string>(),
    listRevision: 1,
    snapshot: {
      total: world.servers.length,
      generatedAt: loadedAt - 42,
      scope: 'all',
      source: 'fixture',
      lastCheckedAt: loadedAt - 39,
      nextCheckAt: loadedAt - 39 + 120,
      error: null,
      errorKind: null,
    },
    refreshInFlight: null,
    operation: null,
    operationCounter: 0,
    cancelRequested: false,
    pendingDeepLink: null,
    gameRunning: options.gameRunningAtStart === true,
    settings: {
      dayzPath: null,
      profileName: 'Survivor',
      extraLaunchArgs: '-cpuCount=8 -exThreads=7',
      snapshotUrl: null,
    },
    update: {
      revision: 0,
      updateId: '0',
      state: 'idle',
      currentVersion: __SKELVANE_VERSION__,
      channel: 'preview',
      enabled: true,
      release: null,
      downloadedBytes: 0,
      cancellable: false,
      lastCheckedAt: null,
      message: 'Browser preview: check the update interface without installing software.',
      error: null,
      errorDetail: null,
    },
  };
}
