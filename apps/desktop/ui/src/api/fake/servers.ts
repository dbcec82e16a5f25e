// The server list: pages of rows, the snapshot and its refresh, the live check of one server,
// favourites and the import of pasted addresses.
import type { ImportResult, LiveRefresh, ServerPage, ServerQuery, ServerRow, SnapshotStatus } from '../types';
import { errorTable, fail, noAnswer } from './errors';
import type { WireArgs } from './handler';
import type { FakeState } from './state';
import { isModMissing, queryPortOffset, type FakeServer } from './world';

export function serverRow(state: FakeState, server: FakeServer): ServerRow {
  const { world } = state;
  const { modIds: _modIds, queryPort: _queryPort, ...rest } = server;
  const missingModCount = server.modIds.filter((id) => isModMissing(world.installs, id)).length;
  return { ...rest, missingModCount, favorite: world.favorites.has(server.id) };
}

// The server of an id, or the back end's error text naming the id after the given prefix.
export function findServer(state: FakeState, serverId: unknown, prefix: string): FakeServer {
  const server = typeof serverId === 'string' ? state.serversById.get(serverId) : undefined;
  if (!server) throw new Error(`${prefix}${String(serverId)}`);
  return server;
}

export function snapshotInfo(state: FakeState): SnapshotStatus {
  return state.snapshot;
}

// Callers during a refresh share it: one fetch, one "snapshot-updated".
export function refreshServers(state: FakeState): Promise<SnapshotStatus> {
  if (state.refreshInFlight) return state.refreshInFlight;
  const { world, random, clock, hidden } = state;
  state.refreshInFlight = (async () => {
    try {
      await clock.sleep(650 + random() * 100);
      if (state.switches.failRefresh) {
        const t = clock.nowSecs();
        state.snapshot = {
          ...state.snapshot,
          lastCheckedAt: t,
          nextCheckAt: t + 120,
          error: errorTable.snapshot_refresh[0],
          errorKind: 'unreachable',
        };
        state.events.emit('snapshot-status', state.snapshot);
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
      const t = clock.nowSecs();
      state.snapshot = {
        ...state.snapshot,
        total: world.servers.length - hidden.size,
        generatedAt: t - Math.floor(2 + random() * 14),
        lastCheckedAt: t,
        nextCheckAt: t + 120,
        source: 'network',
        error: null,
        errorKind: null,
      };
      state.listRevision += 1;
      state.events.emit('snapshot-status', state.snapshot);
      state.events.emit('snapshot-updated', { total: state.snapshot.total, generatedAt: state.snapshot.generatedAt });
      return structuredClone(state.snapshot);
    } finally {
      state.refreshInFlight = null;
    }
  })();
  return state.refreshInFlight;
}

export function queryServers(state: FakeState, args: WireArgs<'query_servers'>): ServerPage {
  const { world, hidden } = state;
  const q = (args.query as ServerQuery | undefined) ?? {};
  if (q.revision !== undefined && q.revision !== state.listRevision) throw fail('snapshot_changed');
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
    const r = serverRow(state, server);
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
    revision: state.listRevision,
    total: rows.length,
    rows: rows.slice(offset, offset + limit),
    snapshotAgeSecs: Math.max(0, state.clock.nowSecs() - state.snapshot.generatedAt),
  };
}

export async function refreshServer(state: FakeState, args: WireArgs<'refresh_server'>): Promise<LiveRefresh> {
  const { random } = state;
  await state.clock.sleep(350 + random() * 100);
  const server = findServer(state, args.serverId, 'unknown server ');
  if (state.hidden.has(server.id) || random() < 0.05) throw fail('live_check_failed', noAnswer);
  const base = server.pingMs ?? 40 + Math.floor(random() * 160);
  server.pingMs = Math.min(600, Math.max(4, Math.round(base * (0.85 + random() * 0.3))));
  server.pingEstimated = false;
  if (random() < 0.7) {
    server.players = Math.min(server.maxPlayers, Math.max(0, server.players + Math.round((random() - 0.5) * 4)));
  }
  state.listRevision += 1;
  if (!server.modsComplete) throw fail('live_check_failed');
  return { summary: serverRow(state, server), modsComplete: server.modsComplete, queriedAt: state.clock.nowSecs() };
}

export function toggleFavorite(state: FakeState, args: WireArgs<'toggle_favorite'>): boolean {
  const { favorites } = state.world;
  const id = String(args.serverId);
  const now = !favorites.has(id);
  if (now) favorites.add(id);
  else favorites.delete(id);
  state.listRevision += 1;
  return now;
}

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

export function importServers(state: FakeState, args: WireArgs<'import_servers'>): ImportResult {
  const { world } = state;
  let added = 0;
  let alreadyFavorite = 0;
  const notFound: string[] = [];
  for (const address of importAddresses(typeof args.text === 'string' ? args.text : '')) {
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
  state.listRevision += 1;
  return { added, alreadyFavorite, notFound };
}
