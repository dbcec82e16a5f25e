// The mods screen's pure rules: table order, outcome texts, and the removal confirmation's words.
import { errorText } from '../api/errors';
import type { InstalledModRow, OperationOutcome } from '../api/types';
import type { ToastTone } from '../stores/uiStore';

export type ModSortKey = 'name' | 'sizeBytes' | 'usedByFavorites' | 'lastUsed';
export interface ModSort {
  key: ModSortKey;
  desc: boolean;
}

export const initialModSort: ModSort = { key: 'sizeBytes', desc: true };

const collator = new Intl.Collator(undefined);

// Numbers compare as numbers, anything else as locale-aware text (a missing value is the empty
// text); ties go by name, A to Z, whatever the direction.
export function compareMods(a: InstalledModRow, b: InstalledModRow, sort: ModSort): number {
  const x = a[sort.key] ?? '';
  const y = b[sort.key] ?? '';
  let order = typeof x === 'number' && typeof y === 'number' ? x - y : collator.compare(String(x), String(y));
  if (sort.desc) order = -order;
  return order !== 0 ? order : collator.compare(a.name, b.name);
}

export function sortMods(rows: readonly InstalledModRow[], sort: ModSort): InstalledModRow[] {
  return [...rows].sort((a, b) => compareMods(a, b, sort));
}

export function nextModSort(sort: ModSort, key: ModSortKey): ModSort {
  if (sort.key === key) return { key, desc: !sort.desc };
  return { key, desc: key !== 'name' };
}

export type ModAction = 'update' | 'remove' | 'repair';

const actionLabel: Record<ModAction, string> = { update: 'Update', remove: 'Remove', repair: 'Repair' };

export function outcomeToast(
  outcome: OperationOutcome,
  rows: readonly InstalledModRow[],
): { text: string; tone: ToastTone } {
  const first = outcome.failed[0];
  if (!first) return { text: outcome.message, tone: 'ok' };
  const name = rows.find((row) => row.workshopId === first.workshopId)?.name ?? first.workshopId;
  return {
    text: `${outcome.message} · ${name}: ${first.message}`,
    tone: outcome.done.length > 0 ? 'warn' : 'error',
  };
}

export function failureToast(action: ModAction, error: unknown): string {
  return `${actionLabel[action]} failed: ${errorText(error)}`;
}

export const modCount = (n: number): string => `${n} mod${n === 1 ? '' : 's'}`;

export function usedWarning(mods: readonly InstalledModRow[]): string | null {
  const used = mods.filter((mod) => mod.usedByFavorites > 0).length;
  if (used === 0) return null;
  return `${used} of these ${used === 1 ? 'is' : 'are'} used by your favorite servers.`;
}

// The percentage shown for one mod of an update batch; `done` once it reaches 100.
export function modProgress(entry: { bytesDone: number; bytesTotal: number }): { percent: number; done: boolean } {
  const percent = entry.bytesTotal > 0 ? Math.round((entry.bytesDone / entry.bytesTotal) * 100) : 0;
  return { percent, done: percent >= 100 };
}
