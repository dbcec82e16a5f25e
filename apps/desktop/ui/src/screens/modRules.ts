// The mods screen's pure rules: table order, outcome texts, and the removal confirmation's words.
import { errorCode, errorText } from '../api/errors';
import { helperLine } from '../format/failures';
import type { InstalledModRow, OperationOutcome, SettingsView } from '../api/types';
import { gameRunningCode, type ToastTone } from '../stores/uiStore';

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

// A refusal because DayZ runs: the operation banner says it over every screen until the game has
// closed, so the screen's own toast would say it a second time.
export const saidByBanner = (error: unknown): boolean => errorCode(error) === gameRunningCode;

export function failureToast(action: ModAction, error: unknown): string | null {
  if (saidByBanner(error)) return null;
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

const sameMod = (a: InstalledModRow, b: InstalledModRow): boolean =>
  a.workshopId === b.workshopId &&
  a.name === b.name &&
  a.sizeBytes === b.sizeBytes &&
  a.usedByFavorites === b.usedByFavorites &&
  a.lastUsed === b.lastUsed &&
  a.outdated === b.outdated &&
  a.verified === b.verified;

// A new answer of the installed-mod list, keeping every row object that did not change: the table
// then redraws only the rows that did, and an answer equal to the list held is the list held (so
// nothing is sorted or drawn again). The order is the answer's.
export function mergeModRows(
  held: readonly InstalledModRow[] | null,
  rows: readonly InstalledModRow[],
): readonly InstalledModRow[] {
  if (held === null) return rows;
  const byId = new Map(held.map((row) => [row.workshopId, row]));
  let same = held.length === rows.length;
  const merged = rows.map((row, i) => {
    const old = byId.get(row.workshopId);
    const kept = old !== undefined && sameMod(old, row) ? old : row;
    if (kept !== held[i]) same = false;
    return kept;
  });
  return same ? held : merged;
}

// Said beside the toolbar while the page knows DayZ runs: the back end refuses every mod action
// then, so they wait, disabled, until the game has closed.
export const gameRunsModsText = 'DayZ is running: mods cannot be checked or changed until it has closed.';

// What keeps the toolbar's Steam actions from working now. This machine's setup, from the settings
// answer: Steam, a DayZ folder (its Workshop mods live beside it) and a Steam helper that can start;
// then DayZ running, as the page last heard (`gameRuns`). Null when nothing stands in the way, or
// while the answer is not in yet (the back end refuses what cannot work).
export function modActionsBlocked(view: SettingsView | null, gameRuns = false): string | null {
  const setup = setupBlocksMods(view);
  if (setup !== null) return setup;
  return gameRuns ? gameRunsModsText : null;
}

function setupBlocksMods(view: SettingsView | null): string | null {
  if (view === null) return null;
  if (!view.steamFound) {
    return 'Steam is not installed on this computer. Mods are checked, updated, removed and repaired through Steam: install Steam and DayZ, then restart Skelvane.';
  }
  if (view.effectiveDayzPath === null) {
    return 'DayZ was not found, so its Workshop mods cannot be checked or changed. Install DayZ in Steam, or choose its folder in Settings → Game.';
  }
  if (!view.dayzPathValid) {
    return 'The DayZ folder in Settings has no DayZ_x64.exe, so its Workshop mods cannot be checked or changed. Choose the right folder in Settings → Game.';
  }
  // The helper's own words, as Settings says them.
  if (view.helper.state === 'missing' || view.helper.state === 'noLibrary') {
    const line = helperLine(view);
    return `${line.title} ${line.text}`;
  }
  if (!view.helperAvailable) {
    const line = helperLine({ ...view, helper: { state: 'missing', code: null, detail: null } });
    return `${line.title} ${line.text}`;
  }
  return null;
}

// What a mod's "Unverified" status means, for its tooltip and its accessible description.
export const unverifiedModHint =
  'Steam has not confirmed this mod yet. Verify with Steam checks that it is fully downloaded and up to date.';
