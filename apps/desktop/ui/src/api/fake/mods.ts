// Mods: the search, a server's mod comparison, the installed list, and the batches run as
// operations (remove, update, repair, verify).
import type { InstalledModRow, ModDiff, ModDiffStatus, ModSearchRow, OperationOutcome } from '../types';
import { fail } from './errors';
import type { WireArgs } from './handler';
import { isBusy, opWait, runOperation, sendProgress } from './operations';
import { findServer } from './servers';
import type { FakeState } from './state';

const gib = 1024 ** 3;

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

// As the back end rates a required mod: without any record it is missing; with a record that is
// not installed, or one being downloaded or not verified, its state is unknown.
export function modStatus(state: FakeState, workshopId: string): ModDiffStatus {
  const record = state.world.installs.get(workshopId);
  if (!record) return 'missing';
  if (!record.installed || record.verified === false || record.downloading === true) return 'unknown';
  if (record.outdated) return 'outdated';
  return 'ok';
}

export function searchMods(state: FakeState, args: WireArgs<'search_mods'>): ModSearchRow[] {
  const { world, modsById } = state;
  const text = typeof args.text === 'string' ? args.text.trim().toLowerCase() : '';
  const limit = typeof args.limit === 'number' ? args.limit : 12;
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
}

export function modDiff(state: FakeState, args: WireArgs<'mod_diff'>): ModDiff {
  const { modsById } = state;
  const server = findServer(state, args.serverId, 'unknown server ');
  const entries = server.modIds.map((id) => {
    const status = modStatus(state, id);
    return {
      workshopId: id,
      name: modsById.get(id)?.name ?? id,
      status,
      sizeBytes: status === 'ok' ? (modsById.get(id)?.sizeBytes ?? null) : null,
    };
  });
  const ready = server.modsComplete && entries.every((entry) => entry.status === 'ok');
  return { serverId: server.id, entries, downloadBytes: ready ? 0 : null, ready };
}

export function listInstalledMods(state: FakeState): InstalledModRow[] {
  const { world } = state;
  const rows: InstalledModRow[] = [];
  for (const mod of world.mods) {
    const record = world.installs.get(mod.workshopId);
    if (!record?.installed) continue;
    rows.push({
      workshopId: mod.workshopId,
      name: mod.name,
      sizeBytes: mod.sizeBytes,
      usedByFavorites: world.servers.filter(
        (server) => world.favorites.has(server.id) && server.modIds.includes(mod.workshopId),
      ).length,
      lastUsed: record.lastUsed,
      outdated: record.outdated,
      verified: record.verified !== false && record.downloading !== true,
    });
  }
  return rows;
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

function splitInstalled(
  state: FakeState,
  ids: unknown,
): { installed: string[]; failed: { workshopId: string; message: string }[] } {
  const distinct = [...new Set(Array.isArray(ids) ? ids.map(String) : [])];
  const installed: string[] = [];
  const failed: { workshopId: string; message: string }[] = [];
  for (const id of distinct) {
    if (state.world.installs.get(id)?.installed) installed.push(id);
    else failed.push({ workshopId: id, message: 'Not installed' });
  }
  return { installed, failed };
}

export async function removeMods(state: FakeState, args: WireArgs<'remove_mods'>): Promise<OperationOutcome> {
  const workshopIds = checkedModIds(args.workshopIds);
  return runOperation(state, 'remove', { workshopIds }, async () => {
    // As the back end: mods are never changed under a running game.
    if (state.gameRunning) throw fail('game_running');
    await opWait(state, 800);
    const { installed, failed } = splitInstalled(state, args.workshopIds);
    let freed = 0;
    for (const id of installed) {
      freed += state.modsById.get(id)?.sizeBytes ?? 0;
      const record = state.world.installs.get(id);
      state.world.installs.set(id, { ...record, installed: false, outdated: false, lastUsed: null });
    }
    let message = `Removed ${plural(installed.length, 'mod')} · ${(freed / gib).toFixed(1)} GB freed`;
    if (failed.length > 0) message += ` · ${failed.length} failed`;
    return { done: installed, failed, message };
  });
}

export async function updateMods(state: FakeState, args: WireArgs<'update_mods'>): Promise<OperationOutcome> {
  const workshopIds = checkedModIds(args.workshopIds);
  return runOperation(state, 'update', { workshopIds }, async () => {
    // As the back end: mods are never changed under a running game.
    if (state.gameRunning) throw fail('game_running');
    const { installed, failed } = splitInstalled(state, args.workshopIds);
    const pause = Math.max(60, Math.round(800 / Math.max(1, installed.length) / 8));
    for (const id of installed) {
      // An update fetches about a quarter of the mod, in eight steps; the done count never passes
      // the total.
      const total = Math.round((state.modsById.get(id)?.sizeBytes ?? 0) / 4);
      for (let step = 0; step <= 8; step += 1) {
        sendProgress(state, id, Math.round((total * step) / 8), total);
        await opWait(state, pause);
      }
      const record = state.world.installs.get(id);
      if (record) Object.assign(record, { outdated: false, verified: true, downloading: false });
    }
    const message = installed.length === 0 ? 'Nothing to update' : `Updated ${plural(installed.length, 'mod')}`;
    return { done: installed, failed, message };
  });
}

export async function repairMods(state: FakeState): Promise<OperationOutcome> {
  return runOperation(state, 'repair', {}, async () => {
    // As the back end: mods are never changed under a running game.
    if (state.gameRunning) throw fail('game_running');
    await opWait(state, 800);
    const done = [...state.world.installs].filter(([, record]) => record.installed).map(([id]) => id);
    return { done, failed: [], message: `Rebuilt links for ${plural(done.length, 'mod')} · removed 2 dangling links` };
  });
}

export function verifyInstalledMods(state: FakeState): Promise<null> {
  return runOperation(state, 'verify', {}, async () => {
    // As the back end: mods are never changed under a running game.
    if (state.gameRunning) throw fail('game_running');
    await opWait(state, 300);
    for (const record of state.world.installs.values()) record.verified = true;
    return null;
  });
}

// How often a start-up check put off by a running game looks whether the game has closed, as the
// back end looks (every 3 s of its clock).
export const closedGamePollMs = 3_000;

// The start-up check of the installed mods, as the back end runs it. A generated world starts as a
// check leaves it (every installed mod confirmed), so only a start with DayZ running does anything
// here: the mods are listed without Steam's word (unverified) and the check waits until the game
// has closed and no other operation runs, then runs once; a check of the player's own that ended
// well meanwhile makes it needless.
export function startupModCheck(state: FakeState): void {
  if (!state.gameRunning) return;
  for (const record of state.world.installs.values()) if (record.installed) record.verified = false;
  state.listRevision += 1;
  state.events.emit('mods-updated', { revision: state.listRevision });
  const before = state.operation?.operationId ?? null;
  const look = () =>
    state.clock.after(closedGamePollMs, () => {
      const last = state.operation;
      if (last !== null && last.kind === 'verify' && last.state === 'done' && last.operationId !== before) return;
      if (state.gameRunning || isBusy(state)) {
        look();
        return;
      }
      verifyInstalledMods(state).catch(() => undefined);
    });
  look();
}

// The game started outside the program ends: the back end's watcher, which followed it, says so
// with a session-ended of no server.
export function stopOutsideGame(state: FakeState): void {
  if (!state.gameRunning) return;
  state.gameRunning = false;
  state.events.emit('session-ended', { serverId: null, secs: 0 });
}
