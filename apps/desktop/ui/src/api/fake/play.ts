// Playing: joining a server (an operation that downloads what is missing, links the mods and
// starts the game), the join link handed over by the system, the play statistics and the
// progression they add up to.
import type { JoinResult, PlayStatsRow, Progression } from '../types';
import { fail, noAnswer } from './errors';
import type { WireArgs } from './handler';
import { modStatus } from './mods';
import { opWait, publishOperation, runOperation, sendProgress } from './operations';
import { findServer } from './servers';
import type { FakeState } from './state';

const incompleteMods = 'The current mod list is incomplete. Try again before joining.';
const skinThresholds = [
  ['field', 0],
  ['clean', 18_000],
  ['cinematic', 72_000],
] as const;
// Each simulated session is 45 minutes, ended three seconds after the game starts.
const sessionSecs = 2700;
const sessionEndsAfterMs = 3000;

export async function joinServer(state: FakeState, args: WireArgs<'join_server'>): Promise<JoinResult> {
  const { serverId, password } = args;
  const { clock, random, world } = state;
  // The id is checked inside the operation: a busy slot answers operation_busy first, and an
  // unknown id ends a "join" operation in error like any other failed join.
  return runOperation(state, 'join', { serverId: typeof serverId === 'string' ? serverId : null }, async (op) => {
    // As the back end, before anything else: a second game is never started over a running one.
    if (state.gameRunning) throw fail('game_running');
    const server = findServer(state, serverId, 'Unknown server ');
    const stage = (name: string, message: string) => {
      if (state.operation !== op || op.serverId !== server.id) return;
      op.stage = name;
      op.message = message;
      if (name === 'launching') op.cancellable = false;
      publishOperation(state);
    };
    stage('checking', 'Querying server');
    await opWait(state, 500);
    if (state.hidden.has(server.id)) throw fail('join_failed', noAnswer);
    if (server.password && (typeof password !== 'string' || password === ''))
      throw fail('join_failed', 'This server requires a password');
    if (!server.modsComplete) throw fail('join_failed', incompleteMods);

    const toDownload = server.modIds.filter((id) => modStatus(state, id) !== 'ok');
    if (toDownload.length > 0) {
      stage('downloading', `Downloading ${toDownload.length} mod${toDownload.length === 1 ? '' : 's'}`);
      for (const id of toDownload) {
        const size = state.modsById.get(id)?.sizeBytes ?? 0;
        const steps = 6 + Math.floor(random() * 6);
        for (let step = 0; step <= steps; step += 1) {
          sendProgress(state, id, Math.round((size * step) / steps), size);
          await opWait(state, 55);
        }
        const record = world.installs.get(id);
        world.installs.set(id, { ...record, installed: true, outdated: false, lastUsed: clock.iso() });
      }
    }

    const modTotal = server.modIds.length;
    stage('linking', `Linking ${modTotal} mod${modTotal === 1 ? '' : 's'}`);
    await opWait(state, 450);
    for (const id of server.modIds) {
      const record = world.installs.get(id);
      if (record) record.lastUsed = clock.iso();
    }

    stage('launching', 'Starting DayZ');
    await clock.sleep(650);
    stage('gameRunning', 'DayZ is running');
    state.gameRunning = true;

    clock.after(sessionEndsAfterMs, () => {
      state.gameRunning = false;
      addSession(state, server.id, server.name, sessionSecs);
      state.events.emit('session-ended', { serverId: server.id, secs: sessionSecs });
    });

    return { launched: true, message: `(mock) DayZ launched -connect=${server.id}` };
  });
}

function addSession(state: FakeState, serverId: string, serverName: string, secs: number): void {
  const iso = state.clock.iso();
  const stats = state.world.stats.find((entry) => entry.serverId === serverId);
  if (stats) {
    stats.totalSecs += secs;
    stats.sessions += 1;
    stats.lastPlayed = iso;
  } else {
    state.world.stats.push({ serverId, serverName, totalSecs: secs, sessions: 1, lastPlayed: iso });
  }
}

// A join link the system handed over: kept until the page takes it, and announced at once.
export function receiveDeepLink(state: FakeState, serverId: string): void {
  state.pendingDeepLink = serverId;
  state.events.emit('deep-link-join', { serverId });
}

export function takePendingDeepLink(state: FakeState): string | null {
  const id = state.pendingDeepLink;
  state.pendingDeepLink = null;
  return id;
}

export function playStats(state: FakeState): PlayStatsRow[] {
  return state.world.stats;
}

export function progression(state: FakeState): Progression {
  const t = state.world.stats.reduce((sum, row) => sum + row.totalSecs, 0);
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

// The demo switch's extra play time goes to the first stats row, so the stats and the progression
// stay one record.
export function addPlayHours(state: FakeState, hours: number): void {
  const secs = Math.round(hours * 3600);
  const row = state.world.stats[0];
  const server = state.world.servers[0];
  if (row) {
    row.totalSecs += secs;
    row.lastPlayed = state.clock.iso();
  } else if (server && secs > 0) {
    state.world.stats.push({
      serverId: server.id,
      serverName: server.name,
      totalSecs: secs,
      sessions: 1,
      lastPlayed: state.clock.iso(),
    });
  }
}
