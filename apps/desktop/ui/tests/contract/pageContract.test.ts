// The page's contract with the back end: the same calls, in the same order, through the fake back
// end and through the real one (vextral_headless), both holding the same generated server list.
// Answers must agree in key sets, in the JSON type of every value and in error codes; values
// themselves may differ (live data, clocks, simulated delays).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { createMockRuntime } from '../../src/api/fake/runtime';
import { mulberry32 } from '../../src/api/fake/random';
import { worldFromSnapshot, type SnapshotServer } from '../../src/api/fake/world';
import { commandNames } from '../../src/api/commands';
import { buildServerQuery } from '../../src/servers/serverData';
import { defaultFilters, defaultSort, emptyChips } from '../../src/stores/persisted';
import { eventNames } from '../../src/api/events';
import { HeadlessDriver, type Answer, type SentEvent } from './headlessDriver';
import { eventPayloadTypeErrors } from './payloadTypes';
import { compareAnswers, unbuiltSides } from './shape';

const headlessPath = process.env.VEXTRAL_HEADLESS_PATH ?? '';
const snapshotGenPath = process.env.VEXTRAL_SNAPSHOT_GEN ?? '';
// vextral_headless beside varrow and the stand-in Steam library, for the calls made while a mod
// operation runs.
const headlessWithSteamPath = process.env.VEXTRAL_HEADLESS_WITH_STEAM_PATH ?? '';

interface Context {
  first: string;
  second: string;
  third: string;
  withMods: string;
  modId: string;
}

interface Call {
  name: string;
  cmd: string;
  args: (context: Context) => object;
  // Keys whose value is null on one side when the two machines differ in what they have, not in
  // what they answer: a null there matches any type.
  nullable?: string[];
  // Keys whose values the two states decide alone, so they must be equal.
  exact?: string[];
  // An error the fake answers by design where the back end answers its own (a preview that opens
  // nothing): both sides must fail, their codes are not compared.
  fakeFailsWith?: string;
  // Why the back end's answer depends on what its scratch machine lacks; a failure there with
  // this code is not compared.
  machineFailsWith?: { code: string; because: string };
}

const unknownServer = '192.0.2.1:2302';

// Every command of the fake back end with representative arguments, including calls that fail.
// Order matters: favourites and settings change on both sides alike.
const calls: Call[] = [
  { name: 'startup warnings', cmd: 'get_startup_warnings', args: () => ({}) },
  { name: 'no pending link', cmd: 'take_pending_deep_link', args: () => ({}) },
  { name: 'snapshot status', cmd: 'snapshot_info', args: () => ({}), nullable: ['lastCheckedAt', 'nextCheckAt'] },
  { name: 'first page', cmd: 'query_servers', args: () => ({ query: {} }) },
  {
    name: 'filtered page',
    cmd: 'query_servers',
    args: () => ({
      query: {
        text: 'a',
        maps: [],
        minPlayers: 0,
        maxPingMs: null,
        perspective: 'any',
        hidePassworded: false,
        modded: 'any',
        hideFull: false,
        playableNow: false,
        favoritesOnly: false,
        mods: { all: [], any: [], none: [] },
        sort: { key: 'name', desc: false },
        offset: 0,
        limit: 5,
      },
    }),
  },
  {
    name: 'page query with every filter set',
    cmd: 'query_servers',
    args: () => ({
      query: buildServerQuery(
        { ...defaultFilters(), minPlayers: 2.5, battlEye: true, perspective: 'tpp', modded: 'modded', hideFull: true },
        emptyChips(),
        defaultSort(),
      ),
    }),
  },
  { name: 'stale revision', cmd: 'query_servers', args: () => ({ query: { revision: 987_654 } }) },
  { name: 'mod search', cmd: 'search_mods', args: () => ({ text: '', limit: 5 }) },
  { name: 'mod search by id', cmd: 'search_mods', args: (c) => ({ text: c.modId, limit: 5 }) },
  { name: 'mod diff', cmd: 'mod_diff', args: (c) => ({ serverId: c.withMods }), exact: ['status', 'ready'] },
  { name: 'mod diff of an unknown server', cmd: 'mod_diff', args: () => ({ serverId: unknownServer }) },
  { name: 'favourite on', cmd: 'toggle_favorite', args: (c) => ({ serverId: c.first }) },
  { name: 'favourites only', cmd: 'query_servers', args: () => ({ query: { favoritesOnly: true } }) },
  { name: 'favourite off', cmd: 'toggle_favorite', args: (c) => ({ serverId: c.first }) },
  {
    name: 'import',
    cmd: 'import_servers',
    args: (c) => ({
      text: `${c.first}\n${c.second} ${c.first};steam://connect/${c.third}\n# ${c.second}\n198.51.100.7:2302\n`,
    }),
    exact: ['added', 'alreadyFavorite', 'notFound'],
  },
  { name: 'installed mods', cmd: 'list_installed_mods', args: () => ({}) },
  { name: 'play stats', cmd: 'play_stats', args: () => ({}) },
  { name: 'progression', cmd: 'progression', args: () => ({}) },
  {
    name: 'settings',
    cmd: 'get_settings',
    args: () => ({}),
    nullable: ['detectedDayzPath', 'effectiveDayzPath', 'steamAccount'],
  },
  {
    name: 'save settings',
    cmd: 'save_settings',
    args: () => ({ patch: { profileName: 'Contract' } }),
    nullable: ['detectedDayzPath', 'effectiveDayzPath', 'steamAccount'],
  },
  { name: 'operation status', cmd: 'get_operation_status', args: () => ({}) },
  { name: 'cancel of no operation', cmd: 'cancel_operation', args: () => ({ operationId: '987654' }) },
  { name: 'update status', cmd: 'get_update_status', args: () => ({}) },
  { name: 'update check', cmd: 'check_for_updates', args: () => ({}) },
  { name: 'cancel of no update', cmd: 'cancel_update', args: () => ({ updateId: '987654' }) },
  { name: 'apply of no release', cmd: 'apply_update', args: () => ({ releaseId: 'none' }) },
  { name: 'sponsorship', cmd: 'get_sponsorship', args: () => ({}) },
  {
    name: 'open sponsorship',
    cmd: 'open_sponsorship',
    args: () => ({ campaignId: 'none', validUntil: 0 }),
    fakeFailsWith: 'sponsor_preview',
  },
  { name: 'live check of an unknown server', cmd: 'refresh_server', args: () => ({ serverId: unknownServer }) },
  { name: 'refresh', cmd: 'refresh_servers', args: () => ({}), nullable: ['lastCheckedAt', 'nextCheckAt'] },
  { name: 'join of an unknown server', cmd: 'join_server', args: () => ({ serverId: unknownServer }) },
  { name: 'update no mods', cmd: 'update_mods', args: () => ({ workshopIds: [] }) },
  { name: 'remove no mods', cmd: 'remove_mods', args: () => ({ workshopIds: [] }) },
  {
    name: 'repair',
    cmd: 'repair_mods',
    args: () => ({}),
    machineFailsWith: { code: 'operation_failed', because: 'the scratch HOME has no DayZ folder' },
  },
  {
    name: 'verify',
    cmd: 'verify_installed_mods',
    args: () => ({}),
    machineFailsWith: { code: 'no_dayz_folder', because: 'the scratch HOME has no DayZ folder' },
  },
];

async function askFake(
  handle: ReturnType<typeof createMockRuntime>['handle'],
  cmd: string,
  args: object,
): Promise<Answer> {
  try {
    return { ok: true, value: await handle.invoke(cmd, args as Record<string, unknown>) };
  } catch (error) {
    return { ok: false, error };
  }
}

describe.skipIf(headlessPath === '' || snapshotGenPath === '')('page contract', () => {
  const folder = mkdtempSync(join(tmpdir(), 'skelvane-contract-'));
  const snapshotPath = join(folder, 'snapshot.json');
  let driver: HeadlessDriver;
  let fake: ReturnType<typeof createMockRuntime>;
  let context: Context;

  beforeAll(() => {
    execFileSync(snapshotGenPath, ['--servers', '40', '--schema', '1', '--seed', '11', '--out', snapshotPath]);
    const snapshot = JSON.parse(readFileSync(snapshotPath, 'utf8')) as { servers: SnapshotServer[] };
    fake = createMockRuntime({ world: worldFromSnapshot(snapshot.servers), random: mulberry32(5) });
    const ids = fake.world.servers.map((server) => server.id);
    const withMods = fake.world.servers.find((server) => server.modIds.length > 0);
    if (withMods === undefined || ids.length < 3) throw new Error('the generated list has no server with mods');
    context = {
      first: ids[0] as string,
      second: ids[1] as string,
      third: ids[2] as string,
      withMods: withMods.id,
      modId: withMods.modIds[0] as string,
    };
    driver = new HeadlessDriver(headlessPath, {
      HOME: join(folder, 'home'),
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      SKELVANE_SNAPSHOT_FILE: snapshotPath,
    });
  });

  afterAll(async () => {
    expect(await driver.close()).toBe(0);
    rmSync(folder, { recursive: true, force: true });
  });

  it('covers every command of the page', () => {
    expect(new Set(calls.map((call) => call.cmd))).toEqual(new Set(commandNames));
  });

  it('answers every call alike on both sides', async () => {
    const problems: string[] = [];
    const notCompared: string[] = [];
    for (const call of calls) {
      const args = call.args(context);
      const real = await driver.call(call.cmd, args);
      const faked = await askFake(fake.handle, call.cmd, args);
      // Before any leeway below: a call that fails by design on one side must still have a body.
      const unbuilt = unbuiltSides(faked, real);
      if (unbuilt.length > 0) {
        problems.push(...unbuilt.map((problem) => `${call.name} (${call.cmd}): ${problem}`));
        continue;
      }
      const codeOf = (answer: Answer) => (answer.ok ? undefined : (answer.error as { code?: unknown } | null)?.code);
      if (call.fakeFailsWith !== undefined && codeOf(faked) === call.fakeFailsWith && !real.ok) continue;
      if (call.machineFailsWith !== undefined && codeOf(real) === call.machineFailsWith.code) {
        notCompared.push(`${call.cmd} (${call.machineFailsWith.because})`);
        continue;
      }
      const leeway = { nullable: new Set(call.nullable ?? []), exact: new Set(call.exact ?? []) };
      for (const problem of compareAnswers(faked, real, leeway)) {
        problems.push(`${call.name} (${call.cmd}): ${problem}`);
      }
    }
    if (notCompared.length > 0) console.info(`not compared on this machine: ${notCompared.join(', ')}`);
    expect(problems).toEqual([]);
  });

  // After the calls above, whose events it checks with those of a start given a join link. The
  // run cannot cause download-progress (no Steam helper), session-ended (no game), storage-error
  // (every save succeeds) or update-status (self-update is off outside an installed release).
  it('sends every event with the payload type the page declares', async () => {
    const linked = new HeadlessDriver(
      headlessPath,
      {
        HOME: join(folder, 'home-link'),
        PATH: process.env.PATH ?? '/usr/bin:/bin',
        SKELVANE_SNAPSHOT_FILE: snapshotPath,
      },
      [`skelvane-preview://join/${context.first}`],
    );
    await linked.call('get_startup_warnings', {});
    expect(await linked.close()).toBe(0);
    const sent = [...driver.events, ...linked.events];
    const seen = new Set(sent.map((item) => item.event));
    expect([...seen].filter((name) => !(eventNames as readonly string[]).includes(name))).toEqual([]);
    expect([...seen].sort()).toEqual([
      'deep-link-join',
      'mods-updated',
      'operation-status',
      'snapshot-status',
      'snapshot-updated',
    ]);
    expect(eventPayloadTypeErrors(sent, folder)).toEqual([]);
  });

  // While an operation runs, a second one is refused at once with operation_busy and nothing
  // changes; the status, the installed mods and the cancel are answered meanwhile, and the cancel
  // ends the running one. The running operation is an update of an installed mod: on the real side
  // Steam's download of it never ends (the stand-in Steam library's download without an end), so it
  // runs until cancelled; on the fake side its clock stands still between the calls.
  it.skipIf(headlessWithSteamPath === '')(
    'refuses a second operation alike while one runs, and cancels the running one alike',
    async () => {
      const modId = context.modId;
      const whileRunning: { name: string; cmd: string; args: object; busy: boolean }[] = [
        { name: 'a settings save', cmd: 'save_settings', args: { patch: { profileName: 'Busy' } }, busy: true },
        { name: 'a second update', cmd: 'update_mods', args: { workshopIds: [modId] }, busy: true },
        { name: 'a removal', cmd: 'remove_mods', args: { workshopIds: [modId] }, busy: true },
        { name: 'a repair', cmd: 'repair_mods', args: {}, busy: true },
        { name: 'the installed mods', cmd: 'list_installed_mods', args: {}, busy: false },
        { name: 'the operation status', cmd: 'get_operation_status', args: {}, busy: false },
      ];
      const isDownloading = (sent: SentEvent) => {
        const status = sent.payload as { kind?: unknown; state?: unknown; stage?: unknown } | null;
        return (
          sent.event === 'operation-status' &&
          status?.kind === 'update' &&
          status.state === 'running' &&
          status.stage === 'downloading'
        );
      };
      const operationIdOf = (answer: Answer) =>
        answer.ok ? ((answer.value as { operationId?: string } | null)?.operationId ?? '') : '';

      // The real side: a Steam library with DayZ and the mod installed but out of date.
      const home = join(folder, 'home-busy');
      const steam = join(home, '.local/share/Steam');
      const workshopFolder = join(steam, 'steamapps/workshop/content/221100', modId);
      const write = (path: string, text: string) => {
        mkdirSync(dirname(path), { recursive: true });
        writeFileSync(path, text);
      };
      write(join(steam, 'steamapps/libraryfolders.vdf'), '"libraryfolders" { }');
      write(join(steam, 'steamapps/appmanifest_221100.acf'), '"AppState" { }');
      write(join(workshopFolder, 'meta.cpp'), 'name = "Held";\n');
      const subscribedInstalledOutdated = 1 | 4 | 8;
      write(
        join(home, 'steam-state.json'),
        JSON.stringify({
          items: {
            [modId]: {
              state: subscribedInstalledOutdated,
              install: { sizeOnDisk: 1000, folder: workshopFolder, timestamp: 1 },
              download: { total: 1000, steps: [[0, 0]] },
            },
          },
        }),
      );
      const real = new HeadlessDriver(headlessWithSteamPath, {
        HOME: home,
        PATH: process.env.PATH ?? '/usr/bin:/bin',
        SKELVANE_SNAPSHOT_FILE: snapshotPath,
        STAND_IN_STEAM_STATE: join(home, 'steam-state.json'),
      });
      // vextral_headless starts no check of the installed mods: the update is the only operation.
      const realUpdate = real.call('update_mods', { workshopIds: [modId] });
      await real.waitForEvent(isDownloading);
      const realAnswers: Answer[] = [];
      for (const call of whileRunning) realAnswers.push(await real.call(call.cmd, call.args));
      const realRunning = realAnswers[whileRunning.length - 1] as Answer;
      const realCancel = await real.call('cancel_operation', { operationId: operationIdOf(realRunning) });
      const realEnd = await realUpdate;
      const realSettings = await real.call('get_settings', {});
      expect(await real.close()).toBe(0);

      // The fake side, on the same list with the same mod installed and out of date.
      const snapshot = JSON.parse(readFileSync(snapshotPath, 'utf8')) as { servers: SnapshotServer[] };
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
      let fakeAnswers: Answer[];
      let fakeCancel: Answer;
      let fakeEnd: Answer;
      let fakeSettings: Answer;
      try {
        const busyFake = createMockRuntime({ world: worldFromSnapshot(snapshot.servers), random: mulberry32(5) });
        busyFake.world.installs.set(modId, { installed: true, outdated: true, lastUsed: null });
        // Each call's own delay is at most 50 ms; the update's first step waits longer.
        const ask = async (cmd: string, args: object) => {
          const answer = askFake(busyFake.handle, cmd, args);
          await vi.advanceTimersByTimeAsync(50);
          return answer;
        };
        const fakeUpdate = askFake(busyFake.handle, 'update_mods', { workshopIds: [modId] });
        await vi.advanceTimersByTimeAsync(50);
        fakeAnswers = [];
        for (const call of whileRunning) fakeAnswers.push(await ask(call.cmd, call.args));
        const fakeRunning = fakeAnswers[whileRunning.length - 1] as Answer;
        fakeCancel = await ask('cancel_operation', { operationId: operationIdOf(fakeRunning) });
        await vi.advanceTimersByTimeAsync(1000);
        fakeEnd = await fakeUpdate;
        fakeSettings = await ask('get_settings', {});
      } finally {
        vi.useRealTimers();
      }

      const problems: string[] = [];
      const codeOf = (answer: Answer) =>
        answer.ok ? 'answered' : ((answer.error as { code?: unknown } | null)?.code ?? 'no code');
      whileRunning.forEach((call, i) => {
        const realAnswer = realAnswers[i] as Answer;
        const fakeAnswer = fakeAnswers[i] as Answer;
        for (const problem of compareAnswers(fakeAnswer, realAnswer, { nullable: new Set(['lastUsed']) })) {
          problems.push(`${call.name} (${call.cmd}) while an update runs: ${problem}`);
        }
        const expected = call.busy ? 'operation_busy' : 'answered';
        if (codeOf(realAnswer) !== expected) problems.push(`${call.name}: the back end ${codeOf(realAnswer)}`);
        if (codeOf(fakeAnswer) !== expected) problems.push(`${call.name}: the fake ${codeOf(fakeAnswer)}`);
      });
      for (const problem of compareAnswers(fakeCancel, realCancel)) problems.push(`the cancel: ${problem}`);
      for (const [side, end] of [
        ['back end', realEnd],
        ['fake', fakeEnd],
      ] as const) {
        if (codeOf(end) !== 'cancelled') problems.push(`the cancelled update, ${side}: ${codeOf(end)}`);
      }
      // The refused save changed nothing.
      for (const [side, settings] of [
        ['back end', realSettings],
        ['fake', fakeSettings],
      ] as const) {
        const name = settings.ok ? (settings.value as { profileName?: unknown }).profileName : undefined;
        if (name === 'Busy') problems.push(`the ${side} saved the refused settings`);
      }
      expect(problems).toEqual([]);
    },
  );

  it('fails a refresh alike when the list cannot be read', async () => {
    const snapshot = JSON.parse(readFileSync(snapshotPath, 'utf8')) as { servers: SnapshotServer[] };
    const failing = createMockRuntime({
      world: worldFromSnapshot(snapshot.servers),
      random: mulberry32(5),
      search: '?mockFail=refresh',
    });
    const unreadable = new HeadlessDriver(headlessPath, {
      HOME: join(folder, 'home-unreadable'),
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      SKELVANE_SNAPSHOT_FILE: join(folder, 'missing.json'),
    });
    const real = await unreadable.call('refresh_servers', {});
    const faked = await askFake(failing.handle, 'refresh_servers', {});
    expect(await unreadable.close()).toBe(0);
    expect(compareAnswers(faked, real)).toEqual([]);
  });
});
