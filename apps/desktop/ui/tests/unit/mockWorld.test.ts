import { describe, expect, it } from 'vitest';
import { mulberry32, weightedPick } from '../../src/api/fake/random';
import { generateWorld, modTable, serverCount } from '../../src/api/fake/world';

// The generator written out step by step with exact integers, to check the 32-bit tricks.
function referenceMulberry32(seed: number) {
  const m = 2n ** 32n;
  let state = BigInt(seed);
  return () => {
    state = (state + 0x6d2b79f5n) % m;
    let z = state;
    z = ((z ^ (z >> 15n)) * (z | 1n)) % m;
    z = (z ^ ((z + (((z ^ (z >> 7n)) * (z | 61n)) % m)) % m)) % m;
    return Number(z ^ (z >> 14n)) / 2 ** 32;
  };
}

describe('Mulberry32', () => {
  it('matches the exact-integer reference draw for draw', () => {
    for (const seed of [0, 1, 56954, 0xffffffff]) {
      const fast = mulberry32(seed);
      const slow = referenceMulberry32(seed);
      for (let i = 0; i < 2000; i += 1) expect(fast()).toBe(slow());
    }
  });

  it('walks weighted pairs in order and takes the last value when rounding leaves a rest', () => {
    const pairs = [
      ['a', 1],
      ['b', 3],
    ] as const;
    expect(weightedPick(() => 0, pairs)).toBe('a');
    expect(weightedPick(() => 0.25, pairs)).toBe('a');
    expect(weightedPick(() => 0.26, pairs)).toBe('b');
    expect(weightedPick(() => 0.9999999, pairs)).toBe('b');
  });
});

describe('Fake world', () => {
  const nowA = Date.parse('2026-01-10T10:00:00Z');
  const nowB = Date.parse('2026-07-01T18:30:00Z');
  const a = generateWorld(nowA);
  const b = generateWorld(nowB);

  it('is the same on every load, whatever the clock', () => {
    const shape = (w: typeof a) => w.servers.map((s) => [s.id, s.name, s.map, s.modIds.join(','), s.players]);
    expect(shape(b)).toEqual(shape(a));
    expect(b.mods.map((m) => [m.workshopId, m.sizeBytes])).toEqual(a.mods.map((m) => [m.workshopId, m.sizeBytes]));
    expect([...b.favorites]).toEqual([...a.favorites]);
    expect(b.stats.map((s) => [s.serverId, s.totalSecs, s.sessions])).toEqual(
      a.stats.map((s) => [s.serverId, s.totalSecs, s.sessions]),
    );
  });

  it('differs for another seed', () => {
    expect(generateWorld(nowA, 1).servers[0]?.id).not.toBe(a.servers[0]?.id);
  });

  it('has the mod table the fake back end promises', () => {
    expect(modTable).toHaveLength(61);
    const weighted = modTable.filter((mod) => mod.weight > 0);
    expect(weighted).toHaveLength(49);
    expect(weighted.reduce((sum, mod) => sum + mod.weight, 0)).toBe(820);
    for (const mod of weighted) {
      expect(mod.weight).toBeGreaterThanOrEqual(6);
      expect(mod.weight).toBeLessThanOrEqual(55);
      expect(mod.sizeMib).toBeLessThanOrEqual(3100);
    }
    const names = new Set(modTable.map((mod) => mod.name));
    for (const mod of modTable) for (const need of mod.requires) expect(names.has(need)).toBe(true);
    const fixed = Object.fromEntries(a.mods.map((mod) => [mod.name, mod.workshopId]));
    expect(fixed).toMatchObject({
      CF: '1559212036',
      'Community-Online-Tools': '1564026768',
      'DayZ-Expansion-Core': '2116151222',
      'DayZ-Expansion-Bundle': '2572331007',
      BaseBuildingPlus: '1710977250',
      VPPAdminTools: '1828439124',
    });
    expect(new Set(a.mods.map((mod) => mod.workshopId)).size).toBe(61);
  });

  it('builds 3,000 distinct servers whose required mods follow their requirements', () => {
    expect(a.servers).toHaveLength(serverCount);
    expect(new Set(a.servers.map((s) => s.id)).size).toBe(serverCount);
    const byId = new Map(a.mods.map((mod) => [mod.workshopId, mod]));
    const idByName = new Map(a.mods.map((mod) => [mod.name, mod.workshopId]));
    // One assertion over all servers: an expect per field of 3,000 servers is slow on a small machine.
    const faults: string[] = [];
    for (const server of a.servers) {
      const fault = (what: string) => faults.push(`${server.id}: ${what}`);
      if (server.players > server.maxPlayers) fault('players over maxPlayers');
      if (server.modCount !== server.modIds.length) fault('modCount differs from its mods');
      if (new Set(server.modIds).size !== server.modIds.length) fault('a mod listed twice');
      server.modIds.forEach((id, at) => {
        for (const need of byId.get(id)?.requires ?? []) {
          if (!(server.modIds.indexOf(idByName.get(need) as string) < at))
            fault(`${id} before its requirement ${need}`);
        }
      });
      for (const mod of a.mods.filter((m) => m.map === server.map)) {
        if (!server.modIds.includes(mod.workshopId)) fault(`missing the map's mod ${mod.workshopId}`);
      }
      if (server.queue > 0 && server.players !== server.maxPlayers) fault('a queue while not full');
    }
    expect(faults).toEqual([]);
  });

  it('keeps at least one playable favourite and twelve statistics rows', () => {
    expect(a.favorites.size).toBeGreaterThan(0);
    expect(a.stats.length).toBeGreaterThanOrEqual(12);
    const statIds = a.stats.map((row) => row.serverId);
    expect(new Set(statIds).size).toBe(statIds.length);
    expect(statIds.slice(0, a.favorites.size)).toEqual([...a.favorites]);
  });
});
