import { describe, expect, it } from 'vitest';
import { mapSummary, parseMinPlayers } from '../../src/screens/servers/FilterBar';
import { bucketOf } from '../../src/screens/servers/ModFilterPanel';
import { assignSlots, moveActive, pageRows } from '../../src/screens/servers/ServerGrid';
import { isRefreshKey } from '../../src/screens/servers/ServersScreen';

describe('grid keys', () => {
  it.each([
    { body: 600, row: 40, page: 14 },
    { body: 600, row: 48, page: 11 },
    { body: 0, row: 40, page: 9 },
    { body: 50, row: 48, page: 1 },
  ])('a $body px body with $row px rows pages by $page', ({ body, row, page }) => {
    expect(pageRows(body, row)).toBe(page);
  });

  it.each([
    { key: 'ArrowDown', active: 0, expect: 1 },
    { key: 'ArrowDown', active: 2999, expect: 2999 },
    { key: 'ArrowUp', active: 0, expect: 0 },
    { key: 'PageDown', active: 2990, expect: 2999 },
    { key: 'PageUp', active: 5, expect: 0 },
    { key: 'PageDown', active: 0, expect: 14 },
    { key: 'Home', active: 1200, expect: 0 },
    { key: 'End', active: 0, expect: 2999 },
    { key: 'Enter', active: 3, expect: null },
    { key: 'f', active: 3, expect: null },
  ])('$key from $active', ({ key, active, expect: expected }) => {
    expect(moveActive(key, active, 3000, 14)).toBe(expected);
  });
});

describe('row slots', () => {
  const range = (first: number, last: number) => Array.from({ length: last - first + 1 }, (_, i) => first + i);
  it.each([
    { name: 'a first render numbers the rows', indexes: [0, 1, 2], held: [], slots: [0, 1, 2] },
    {
      name: 'rows that stay keep their slot',
      indexes: [1, 2, 3],
      held: [
        [0, 0],
        [1, 1],
        [2, 2],
      ],
      slots: [1, 2, 0],
    },
    {
      name: 'a page down reuses the freed slots, lowest first',
      indexes: [3, 4, 5, 6],
      held: [
        [0, 3],
        [1, 0],
        [2, 1],
        [3, 2],
      ],
      slots: [2, 0, 1, 3],
    },
    {
      name: 'a jump away gives every slot anew',
      indexes: [900, 901, 902],
      held: [
        [0, 2],
        [1, 0],
        [2, 1],
      ],
      slots: [0, 1, 2],
    },
    {
      name: 'a pinned row far away keeps its slot',
      indexes: [40, 41, 500],
      held: [
        [39, 0],
        [40, 1],
        [500, 2],
      ],
      slots: [1, 0, 2],
    },
  ])('$name', ({ indexes, held, slots }) => {
    const given = assignSlots(indexes, new Map(held as [number, number][]));
    expect(indexes.map((index) => given.get(index))).toEqual(slots);
  });

  it('never gives two rendered rows one slot while paging through a long list', () => {
    let held = new Map<number, number>();
    for (let first = 0; first < 2000; first += 17) {
      const indexes = [...range(first, first + 49), ...(first > 300 ? [7] : [])];
      held = assignSlots(indexes, held);
      expect(new Set(held.values()).size).toBe(indexes.length);
      expect(Math.max(...held.values())).toBeLessThan(indexes.length);
    }
  });
});

describe('filter bar', () => {
  it.each([
    { text: '12.5', expect: 12.5 },
    { text: '', expect: 0 },
    { text: '-5', expect: 0 },
    { text: 'abc', expect: 0 },
    { text: '40', expect: 40 },
  ])('min players "$text" is $expect', ({ text, expect: expected }) => {
    expect(parseMinPlayers(text)).toBe(expected);
  });

  it.each([
    { maps: [], expect: 'All maps' },
    { maps: ['enoch'], expect: 'Livonia' },
    { maps: ['enoch', 'chernarusplus'], expect: 'Livonia, Chernarus' },
    { maps: ['enoch', 'chernarusplus', 'pripyat'], expect: '3 maps' },
  ])('map summary of $maps', ({ maps, expect: expected }) => {
    expect(mapSummary(maps)).toBe(expected);
  });

  it('finds a mod in the first bucket that holds it', () => {
    const chips = { all: [], any: [{ workshopId: '7', name: 'A' }], none: [] };
    expect(bucketOf(chips, '7')).toBe('any');
    expect(bucketOf(chips, '8')).toBeNull();
  });
});

describe('refresh keys', () => {
  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey', boolean>> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    ...mods,
  });
  it.each([
    { name: 'F5', event: key('F5'), expect: true },
    { name: 'Ctrl+R', event: key('r', { ctrlKey: true }), expect: true },
    { name: 'Ctrl+Shift+R', event: key('R', { ctrlKey: true }), expect: true },
    { name: 'Cmd+R', event: key('r', { metaKey: true }), expect: true },
    { name: 'Ctrl+Alt+R', event: key('r', { ctrlKey: true, altKey: true }), expect: false },
    { name: 'R alone', event: key('r'), expect: false },
  ])('$name', ({ event, expect: expected }) => {
    expect(isRefreshKey(event)).toBe(expected);
  });
});
