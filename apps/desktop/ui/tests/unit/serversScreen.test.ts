import { describe, expect, it } from 'vitest';
import { mapSummary, parseMinPlayers } from '../../src/screens/servers/FilterBar';
import { bucketOf } from '../../src/screens/servers/ModFilterPanel';
import { assignSlots, freshOrder, moveActive, pageRows, rowsStillHeld } from '../../src/screens/servers/ServerGrid';
import type { ServerRow } from '../../src/api/types';
import { serverRow } from '../browser/serverFixtures';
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

describe('rows drawn over the rows they replace', () => {
  const range = (first: number, last: number) => Array.from({ length: last - first + 1 }, (_, i) => first + i);
  // Rendered rows 10 to 40 with rows 20 to 29 in view: the view first from the top, then the rest.
  const rendered = range(10, 40);
  it.each([
    {
      name: 'the rows in view, then those above and below it',
      view: { startIndex: 20, endIndex: 29 },
      active: 20,
      first: [...range(20, 29), 10, 11],
    },
    {
      name: 'an active row out of view counts with the view',
      view: { startIndex: 20, endIndex: 29 },
      active: 35,
      first: [...range(20, 29), 35, 10],
    },
    { name: 'without a measured view, index order', view: null, active: 0, first: [10, 11, 12] },
  ])('order: $name', ({ view, active, first }) => {
    const order = freshOrder(rendered, view, active);
    expect(order.slice(0, first.length)).toEqual(first);
    expect([...order].sort((a, b) => a - b)).toEqual(rendered);
  });

  // Eight rendered rows; the new rows differ from the held ones where `changed` says.
  const held = Array.from({ length: 8 }, (_, i) => serverRow({ id: `10.0.0.${i}:2302`, players: i }));
  const withChanges = (changed: number[]) =>
    held.map((row, i) => (changed.includes(i) ? { ...row, players: row.players + 1 } : row));
  const order = [3, 4, 5, 0, 1, 2, 6, 7];
  it.each([
    {
      name: 'every row changed: the first two in order are drawn',
      changed: range(0, 7),
      fresh: 2,
      stillHeld: [0, 1, 2, 5, 6, 7],
    },
    { name: 'only changed rows count', changed: [1, 6, 7], fresh: 2, stillHeld: [7] },
    { name: 'one patched row is drawn at once', changed: [7], fresh: 2, stillHeld: [] },
    { name: 'every row drawn', changed: range(0, 7), fresh: Infinity, stillHeld: [] },
  ])('$name', ({ changed, fresh, stillHeld }) => {
    const rows: (ServerRow | undefined)[] = withChanges(changed);
    expect([...rowsStillHeld({ rows, held, fresh }, order)].sort((a, b) => a - b)).toEqual(stillHeld);
  });

  it('draws over a placeholder at once', () => {
    const sparse: (ServerRow | undefined)[] = [...held];
    sparse[4] = undefined;
    const rows = withChanges(range(0, 7));
    expect(rowsStillHeld({ rows, held: sparse, fresh: 1 }, order).has(4)).toBe(false);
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
