// The Mods screen's table: an operation that starts or ends locks and frees the boxes of the rows
// in view without drawing those rows again.
import { act, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { InstalledModRow } from '../../src/api/types';
import * as format from '../../src/format/format';
import { ModTable } from '../../src/screens/ModsScreen';
import { initialModSort } from '../../src/screens/modRules';

vi.mock('../../src/format/format', async (actual) => {
  const real = await actual<typeof import('../../src/format/format')>();
  return { ...real, formatDaysAgo: vi.fn(real.formatDaysAgo) };
});

const rows: InstalledModRow[] = Array.from({ length: 500 }, (_, i) => ({
  workshopId: String(2_000_000 + i),
  name: `Mod ${i}`,
  sizeBytes: 1_000_000,
  usedByFavorites: 0,
  lastUsed: null,
  outdated: false,
  verified: true,
}));

const noop = () => undefined;
const table = (locked: boolean, selection: ReadonlySet<string> = new Set()) => (
  <ModTable
    rows={rows}
    total={rows.length}
    selection={selection}
    locked={locked}
    batch={new Set()}
    progress={{}}
    sort={initialModSort}
    onSort={noop}
    onToggle={noop}
    onToggleAll={noop}
    allSelected={false}
    someSelected={false}
    emptyText=""
  />
);

describe('ModTable', () => {
  it('draws rows before the scroll area has been measured, and locks them without drawing them again', () => {
    const drawn = vi.mocked(format.formatDaysAgo);
    const view = render(table(false));
    const boxes = () => [...view.container.querySelectorAll<HTMLInputElement>('tbody input[type="checkbox"]')];
    // No layout here at all: the first frame's rows come from the window's height alone.
    expect(boxes().length).toBeGreaterThan(10);
    expect(boxes().length).toBeLessThan(rows.length);
    expect(boxes().every((box) => !box.disabled)).toBe(true);

    for (const locked of [true, false, true]) {
      drawn.mockClear();
      act(() => view.rerender(table(locked)));
      expect(drawn, `locked ${locked}`).not.toHaveBeenCalled();
      expect(boxes().every((box) => box.disabled === locked)).toBe(true);
    }

    // A row that changes is drawn again, and its box keeps the lock.
    drawn.mockClear();
    act(() => view.rerender(table(true, new Set([rows[0]?.workshopId ?? '']))));
    expect(drawn).toHaveBeenCalledTimes(1);
    expect(boxes()[0]?.checked).toBe(true);
    expect(boxes()[0]?.disabled).toBe(true);
  });
});
