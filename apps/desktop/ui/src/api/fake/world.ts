// The fake back end's generated world: mods, install records, 3,000 servers, favourites and play
// statistics. Every draw comes from one seeded generator in a fixed order, so each page load builds
// the same world; only the dates depend on the clock.
import type { PlayStatsRow, ServerRow } from '../types';
import { chance, mulberry32, pick, randomInt, weightedPick, type Draw } from './random';

export const worldSeed = 56954;
export const serverCount = 3000;
export const queryPortOffset = 24714;
const mib = 1_048_576;
const dayMs = 86_400_000;

export interface ModRow {
  name: string;
  sizeMib: number;
  weight: number;
  requires: readonly string[];
  map?: string;
  fixedId?: string;
}

const cf = ['CF'];
const core = ['DayZ-Expansion-Core'];
const none: readonly string[] = [];

function gameplay(
  name: string,
  sizeMib: number,
  weight: number,
  requires: readonly string[],
  fixedId?: string,
): ModRow {
  return fixedId === undefined ? { name, sizeMib, weight, requires } : { name, sizeMib, weight, requires, fixedId };
}

export const modTable: readonly ModRow[] = [
  { name: 'CF', sizeMib: 3, weight: 0, requires: none, fixedId: '1559212036' },
  { name: 'Dabs Framework', sizeMib: 6, weight: 0, requires: none, fixedId: '2545327648' },
  { name: 'DayZ-Expansion-Core', sizeMib: 410, weight: 0, requires: ['CF', 'Dabs Framework'], fixedId: '2116151222' },
  gameplay('Community-Online-Tools', 9, 55, cf, '1564026768'),
  gameplay('VPPAdminTools', 22, 40, cf, '1828439124'),
  gameplay('Code Lock', 8, 38, cf),
  gameplay('BaseBuildingPlus', 640, 35, cf, '1710977250'),
  gameplay('Trader', 4, 30, none),
  gameplay('DayZ-Expansion-Bundle', 1150, 30, core, '2572331007'),
  gameplay('DayZ-Expansion-Licensed', 2310, 22, core),
  gameplay('DayZ-Expansion-Vehicles', 780, 18, core),
  gameplay('DayZ-Expansion-Market', 60, 16, core),
  gameplay('DayZ-Expansion-AI', 95, 14, core),
  gameplay('DayZ-Expansion-Map-Assets', 1420, 12, core),
  gameplay('Builder Items', 310, 25, none),
  gameplay('Much Stuff Pack', 1200, 24, cf),
  gameplay('Breaching Charge', 35, 22, cf),
  gameplay('Party Markers', 2, 20, cf),
  gameplay('Storage Crates Plus', 140, 20, cf),
  gameplay('Tent Pack', 88, 18, none),
  gameplay('Airdrop Upgraded', 12, 18, cf),
  gameplay('Kill Feed', 3, 16, cf),
  gameplay('Infected Overhaul', 260, 16, none),
  gameplay('Wardrobe Plus', 900, 15, cf),
  gameplay('Gun Emporium', 3100, 15, cf),
  gameplay('Medic Plus', 45, 14, cf),
  gameplay('Spawn Selection', 6, 14, cf),
  gameplay('Dog Companion', 150, 13, core),
  gameplay('Hunting Expanded', 230, 13, none),
  gameplay('Weather Tweaks', 1, 12, none),
  gameplay('Helicopter Pack', 1800, 12, core),
  gameplay('Boat Pack', 640, 12, core),
  gameplay('Survivor Animations', 75, 11, cf),
  gameplay('Lore Notes', 18, 11, none),
  gameplay('Hardline Reputation', 20, 11, core),
  gameplay('Quest System', 55, 10, core),
  gameplay('Banking', 5, 10, cf),
  gameplay('Gas Zones', 9, 10, none),
  gameplay('Radio Chatter', 330, 9, cf),
  gameplay('Night Vision Kit', 42, 9, none),
  gameplay('Farming Plus', 120, 9, cf),
  gameplay('Fishing Plus', 66, 8, none),
  gameplay('Crafting Plus', 24, 8, cf),
  gameplay('Cooking Plus', 37, 8, none),
  gameplay('Armband Factions', 14, 7, cf),
  gameplay('Territory Flags', 11, 7, cf),
  gameplay('Loot Tables Plus', 2, 7, none),
  gameplay('Vehicle Keys', 16, 6, core),
  gameplay('Camo Paints', 480, 6, none),
  gameplay('Sound Pack', 560, 6, none),
  gameplay('Bunker Doors', 210, 6, cf),
  gameplay('Safe Zones', 4, 52, cf),
  { name: 'Namalsk Island', sizeMib: 3600, weight: 0, requires: none, map: 'namalsk' },
  { name: 'Namalsk Survival', sizeMib: 120, weight: 0, requires: ['Namalsk Island'], map: 'namalsk' },
  { name: 'DeerIsle', sizeMib: 4900, weight: 0, requires: none, map: 'deerisle' },
  { name: 'Banov', sizeMib: 2700, weight: 0, requires: none, map: 'banov' },
  { name: 'Esseker', sizeMib: 3200, weight: 0, requires: none, map: 'esseker' },
  { name: 'Takistan Plus', sizeMib: 5200, weight: 0, requires: none, map: 'takistanplus' },
  { name: 'PNW-Map', sizeMib: 2900, weight: 0, requires: ['CF'], map: 'pnw' },
  { name: 'Valning', sizeMib: 3800, weight: 0, requires: none, map: 'valning' },
  { name: 'Iztek', sizeMib: 4100, weight: 0, requires: none, map: 'iztek' },
];

const alwaysInstalled = new Set([
  'CF',
  'Community-Online-Tools',
  'Dabs Framework',
  'DayZ-Expansion-Core',
  'Code Lock',
  'VPPAdminTools',
  'Trader',
]);

const mapWeights: readonly (readonly [string, number])[] = [
  ['chernarusplus', 50],
  ['enoch', 16],
  ['sakhal', 10],
  ['namalsk', 6],
  ['deerisle', 6],
  ['banov', 3],
  ['esseker', 2],
  ['takistanplus', 2],
  ['pnw', 2],
  ['valning', 1],
  ['iztek', 1],
];

const nameBases = [
  'DayZ Underground',
  'PvE Paradise',
  'Wolfpack',
  'Northern Lights',
  'Last Light',
  'Cold Front',
  'Green Mountain',
  'Rusty Nails',
  'Dead Air',
  'Safe Haven',
  'Black Forest',
  'Iron Wolves',
  'Frontier',
  'Blood Moon',
  'The Outpost',
  'Lonely Roads',
  'Red Horizon',
  'Survivor Camp',
  'Grey Zone',
  'Broken Compass',
  'Ashfall',
  'Stalker Lands',
  'Wild Coast',
  'Nomads',
  'Duskfall',
  'Harbour Town',
  'Old Guard',
  'Ravenholm',
  'Static Sky',
  'Hollow Pines',
];

const nameTags = [
  'PvP',
  'PvE',
  'PvPvE',
  'x2 Loot',
  'x5 Loot',
  'x10 Loot',
  'Trader',
  'Base Building',
  'Keycards',
  'Airdrops',
  'AI Bots',
  'Vanilla+',
  'Hardcore',
  'Fresh Wipe',
  'Helis',
  'Cars',
  'Raid Weekends',
  'No KOS',
  'Roleplay',
  'Discord',
];

const namePrefixes = [
  '[EU]',
  '[US]',
  '[UK]',
  '[DE]',
  '[PL]',
  '[RU]',
  '[AU]',
  '[FR]',
  '[NA]',
  '[ASIA]',
  '[BR]',
  '#1',
  '#2',
  '',
];

const slotSizes = [32, 40, 50, 60, 64, 70, 80, 100, 127];
const ports = [2302, 2402, 2502, 2602, 2702, 27016];
const countries = ['DE', 'US', 'GB', 'PL', 'FR', 'NL', 'RU', 'AU', 'CA', 'SE', 'FI', 'BR', 'SG', null];
const trustWeights: readonly (readonly [string, number])[] = [
  ['ok', 85],
  ['unknown', 12],
  ['suspect', 3],
];

export interface Mod {
  workshopId: string;
  name: string;
  sizeBytes: number;
  weight: number;
  requires: readonly string[];
  map?: string;
}

export interface InstallRecord {
  installed: boolean;
  outdated: boolean;
  lastUsed: string | null;
  verified?: boolean;
  downloading?: boolean;
}

// A server as the fake world holds it: the row the commands answer, less the two fields worked out
// per call (missing mods from the installs, favourite from the favourites), plus its mods.
export interface FakeServer extends Omit<ServerRow, 'missingModCount' | 'favorite'> {
  modIds: string[];
  // The query port when it is not the game port plus queryPortOffset.
  queryPort?: number;
}

export type StatsRow = PlayStatsRow;

export interface World {
  mods: Mod[];
  installs: Map<string, InstallRecord>;
  servers: FakeServer[];
  favorites: Set<string>;
  stats: StatsRow[];
}

// Shares a total of played seconds out over the stats rows in proportion to their generated times,
// so the stats screen's total and the progression agree. Rows left with no time are dropped.
export function spreadPlayTime(stats: StatsRow[], totalSecs: number): StatsRow[] {
  const weight = stats.reduce((sum, row) => sum + row.totalSecs, 0);
  if (weight <= 0 || stats.length === 0) return [];
  const shared = stats.map((row) => ({ ...row, totalSecs: Math.floor((row.totalSecs * totalSecs) / weight) }));
  const first = shared[0] as StatsRow;
  first.totalSecs += totalSecs - shared.reduce((sum, row) => sum + row.totalSecs, 0);
  return shared.filter((row) => row.totalSecs > 0);
}

// A mod counts as missing unless it is installed, current, not marked unverified and not downloading.
export function isModMissing(installs: ReadonlyMap<string, InstallRecord>, workshopId: string): boolean {
  const record = installs.get(workshopId);
  return !record || !record.installed || record.outdated || record.verified === false || record.downloading === true;
}

// One server of a snapshot document in its full form (schema 1), as the snapshot service sends it.
export interface SnapshotServer {
  ip: string;
  gamePort: number;
  queryPort: number;
  name: string;
  map: string;
  players: number;
  maxPlayers: number;
  queue?: number;
  version: string;
  firstPersonOnly: boolean;
  battlEye: boolean;
  password: boolean;
  timeOfDay?: string;
  country?: string | null;
  mods?: { workshopId: string | number; name: string }[];
  modsComplete?: boolean;
  trust?: string;
  pingMs?: number | null;
  pingEstimated?: boolean;
}

// A world holding exactly the servers of a snapshot document, with nothing installed, no
// favourites and no play time: what the back end holds after loading that document on a machine
// without DayZ. Sizes of mods are unknown (0) as the snapshot does not carry them.
export function worldFromSnapshot(servers: readonly SnapshotServer[]): World {
  const mods = new Map<string, Mod>();
  const fakeServers = servers.map((server): FakeServer => {
    const modIds = (server.mods ?? []).map((mod) => {
      const workshopId = String(mod.workshopId);
      if (!mods.has(workshopId))
        mods.set(workshopId, { workshopId, name: mod.name, sizeBytes: 0, weight: 0, requires: [] });
      return workshopId;
    });
    return {
      id: server.ip.includes(':') ? `[${server.ip}]:${server.gamePort}` : `${server.ip}:${server.gamePort}`,
      name: server.name,
      map: server.map,
      players: server.players,
      maxPlayers: server.maxPlayers,
      queue: server.queue ?? 0,
      pingMs: server.pingMs ?? null,
      pingEstimated: server.pingEstimated ?? false,
      firstPersonOnly: server.firstPersonOnly,
      battlEye: server.battlEye,
      password: server.password,
      version: server.version,
      timeOfDay: server.timeOfDay ?? '',
      country: server.country ?? null,
      modCount: modIds.length,
      modsComplete: server.modsComplete ?? true,
      trust: server.trust ?? 'unknown',
      modIds,
      queryPort: server.queryPort,
    };
  });
  return { mods: [...mods.values()], installs: new Map(), servers: fakeServers, favorites: new Set(), stats: [] };
}

const two = (n: number) => String(n).padStart(2, '0');

export function generateWorld(nowMs: number, seed: number = worldSeed): World {
  const draw: Draw = mulberry32(seed);

  const mods: Mod[] = modTable.map((row) => {
    const workshopId = row.fixedId ?? String(randomInt(draw, 1_500_000_000, 3_300_000_000));
    const sizeBytes = Math.round(row.sizeMib * mib * (0.9 + draw() * 0.2));
    const mod: Mod = { workshopId, name: row.name, sizeBytes, weight: row.weight, requires: row.requires };
    if (row.map !== undefined) mod.map = row.map;
    return mod;
  });
  const byName = new Map(mods.map((mod) => [mod.name, mod]));

  const installs = new Map<string, InstallRecord>();
  for (const mod of mods) {
    const installed =
      alwaysInstalled.has(mod.name) ||
      (mod.weight >= 14 && chance(draw, 0.5)) ||
      (mod.map !== undefined && chance(draw, 0.3));
    if (!installed) continue;
    const outdated = chance(draw, 0.12);
    const lastUsed = chance(draw, 0.85) ? new Date(nowMs - randomInt(draw, 0, 90) * dayMs).toISOString() : null;
    installs.set(mod.workshopId, { installed: true, outdated, lastUsed });
  }

  const weighted = mods.filter((mod) => mod.weight > 0).map((mod) => [mod, mod.weight] as const);
  const taken = new Set<string>();
  const servers: FakeServer[] = [];
  for (let i = 0; i < serverCount; i += 1) {
    const map = weightedPick(draw, mapWeights);

    const required: string[] = [];
    const add = (mod: Mod) => {
      if (required.includes(mod.workshopId)) return;
      for (const name of mod.requires) {
        const dependency = byName.get(name);
        if (dependency) add(dependency);
      }
      if (!required.includes(mod.workshopId)) required.push(mod.workshopId);
    };
    const mapMods = mods.filter((mod) => mod.map === map);
    for (const mod of mapMods) add(mod);
    const vanilla = mapMods.length === 0 && chance(draw, 0.32);
    if (!vanilla) {
      const few = randomInt(draw, 1, 4);
      const some = randomInt(draw, 5, 12);
      const many = randomInt(draw, 13, 30);
      const wanted = weightedPick(draw, [
        [few, 3],
        [some, 5],
        [many, 2],
      ] as const);
      for (let tries = 0; required.length < wanted + mapMods.length && tries < 200; tries += 1) {
        add(weightedPick(draw, weighted));
      }
    }

    const maxPlayers = pick(draw, slotSizes);
    const players = Math.min(maxPlayers, Math.round(maxPlayers * draw() ** 2.2 * 1.1));
    const queue = players >= maxPlayers && chance(draw, 0.6) ? randomInt(draw, 1, 25) : 0;

    let id: string;
    do {
      const a = randomInt(draw, 5, 212);
      const b = randomInt(draw, 0, 255);
      const c = randomInt(draw, 0, 255);
      const d = randomInt(draw, 1, 254);
      id = `${a}.${b}.${c}.${d}:${pick(draw, ports)}`;
    } while (taken.has(id));
    taken.add(id);

    const base = pick(draw, nameBases);
    const tagCount = randomInt(draw, 1, 4);
    const tags: string[] = [];
    for (let t = 0; t < tagCount; t += 1) {
      const tag = pick(draw, nameTags);
      if (!tags.includes(tag)) tags.push(tag);
    }
    const prefix = pick(draw, namePrefixes);
    const name = `${prefix} ${base} | ${tags.join(' | ')}`.trim();

    const pingEstimated = !chance(draw, 0.8);
    const pingMs = chance(draw, 0.05) ? null : randomInt(draw, 8, 320);

    const firstPersonOnly = chance(draw, 0.22);
    const battlEye = chance(draw, 0.92);
    const password = chance(draw, 0.06);
    const version = chance(draw, 0.9) ? '1.28.161464' : '1.27.159674';
    const hour = randomInt(draw, 0, 23);
    const minute = randomInt(draw, 0, 59);
    const country = pick(draw, countries);
    const trust = weightedPick(draw, trustWeights);

    servers.push({
      id,
      name,
      map,
      players,
      maxPlayers,
      queue,
      pingMs,
      pingEstimated,
      firstPersonOnly,
      battlEye,
      password,
      version,
      timeOfDay: `${two(hour)}:${two(minute)}`,
      country,
      modCount: required.length,
      modsComplete: true,
      trust,
      modIds: required,
    });
  }

  const favorites = new Set<string>();
  for (const server of servers) {
    if (chance(draw, 0.004)) favorites.add(server.id);
  }
  const playable = servers.find(
    (server) => server.players > 30 && server.modIds.every((id) => !isModMissing(installs, id)),
  );
  if (playable) favorites.add(playable.id);

  const statIds: string[] = [...favorites];
  const busy = servers.slice(0, 400).filter((server) => server.players > 10);
  for (let tries = 0; statIds.length < 12 && busy.length > 0 && tries < 10_000; tries += 1) {
    const candidate = pick(draw, busy).id;
    if (!statIds.includes(candidate)) statIds.push(candidate);
  }
  const byId = new Map(servers.map((server) => [server.id, server]));
  const stats: StatsRow[] = statIds.map((serverId) => {
    const totalSecs = Math.round(randomInt(draw, 1, 120) ** 1.3 * 600);
    const sessions = randomInt(draw, 1, 160);
    const ago = randomInt(draw, 0, 60) * dayMs + randomInt(draw, 0, dayMs);
    return {
      serverId,
      serverName: byId.get(serverId)?.name ?? serverId,
      totalSecs,
      sessions,
      lastPlayed: new Date(nowMs - ago).toISOString(),
    };
  });

  return { mods, installs, servers, favorites, stats };
}
