// The preferences kept in local storage under "vextral-ui", and the sanitiser that guards them when
// they are read back: the stored text is outside input (an old version, another build, a hand edit),
// so every key falls back to its default on its own.
import type { ServerSort, SortKey } from '../api/types';
import { freeSkin, isSkinId, type SkinId } from '../skins/skins';

export const storageKey = 'vextral-ui';
export const persistVersion = 1;

export type Theme = 'system' | 'dark' | 'light';
export type Perspective = 'any' | 'fpp' | 'tpp';
export type Modded = 'any' | 'modded' | 'vanilla';

export interface ServerFilters {
  text: string;
  maps: string[];
  minPlayers: number;
  maxPingMs: number | null;
  perspective: Perspective;
  battlEye: boolean;
  hidePassworded: boolean;
  modded: Modded;
  hideFull: boolean;
  playableNow: boolean;
  favoritesOnly: boolean;
}

export interface ModChip {
  workshopId: string;
  name: string;
}

export type ChipBucket = 'all' | 'any' | 'none';

export type ModChips = Record<ChipBucket, ModChip[]>;

export interface PersistedPrefs {
  theme: Theme;
  skin: SkinId;
  seenUnlocks: string[];
  filters: ServerFilters;
  modChips: ModChips;
  sort: ServerSort;
}

export const defaultFilters = (): ServerFilters => ({
  text: '',
  maps: [],
  minPlayers: 0,
  maxPingMs: null,
  perspective: 'any',
  battlEye: false,
  hidePassworded: false,
  modded: 'any',
  hideFull: false,
  playableNow: false,
  favoritesOnly: false,
});

export const emptyChips = (): ModChips => ({ all: [], any: [], none: [] });

export const defaultSort = (): ServerSort => ({ key: 'players', desc: true });

const sortKeys: readonly SortKey[] = ['name', 'players', 'map', 'missingMods'];
const chipBuckets: readonly ChipBucket[] = ['all', 'any', 'none'];
const booleanFilters = ['battlEye', 'hidePassworded', 'hideFull', 'playableNow', 'favoritesOnly'] as const;

const maxTextChars = 1000;
const maxMaps = 100;
const maxMinPlayers = 1000;
const maxChipsPerBucket = 100;
const maxChipNameChars = 200;

function asObject(value: unknown): Record<string, unknown> | undefined {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : undefined;
}

// Decimal digits without a leading zero: the form the back end writes Workshop ids in.
const workshopIdPattern = /^[1-9][0-9]*$/;

function sanitizeFilters(value: unknown): ServerFilters {
  const filters = defaultFilters();
  const stored = asObject(value);
  if (!stored) return filters;
  if (typeof stored.text === 'string') filters.text = stored.text.slice(0, maxTextChars);
  if (Array.isArray(stored.maps)) {
    filters.maps = stored.maps.filter((map): map is string => typeof map === 'string').slice(0, maxMaps);
  }
  if (typeof stored.minPlayers === 'number' && Number.isFinite(stored.minPlayers)) {
    filters.minPlayers = Math.min(maxMinPlayers, Math.max(0, stored.minPlayers));
  }
  for (const key of booleanFilters) {
    const flag = stored[key];
    if (typeof flag === 'boolean') filters[key] = flag;
  }
  if (stored.perspective === 'fpp' || stored.perspective === 'tpp') filters.perspective = stored.perspective;
  if (stored.modded === 'modded' || stored.modded === 'vanilla') filters.modded = stored.modded;
  return filters;
}

function sanitizeChips(value: unknown): ModChips {
  const chips = emptyChips();
  const stored = asObject(value);
  if (!stored) return chips;
  const kept = new Set<string>();
  for (const bucket of chipBuckets) {
    const list = stored[bucket];
    if (!Array.isArray(list)) continue;
    for (const entry of list.slice(0, maxChipsPerBucket)) {
      const chip = asObject(entry);
      if (!chip || typeof chip.workshopId !== 'string' || typeof chip.name !== 'string') continue;
      if (!workshopIdPattern.test(chip.workshopId) || kept.has(chip.workshopId)) continue;
      kept.add(chip.workshopId);
      chips[bucket].push({ workshopId: chip.workshopId, name: chip.name.slice(0, maxChipNameChars) });
    }
  }
  return chips;
}

function sanitizeSort(value: unknown): ServerSort {
  const stored = asObject(value);
  if (stored && sortKeys.includes(stored.key as SortKey) && typeof stored.desc === 'boolean') {
    return { key: stored.key as SortKey, desc: stored.desc };
  }
  return defaultSort();
}

export function sanitizePersisted(value: unknown): PersistedPrefs {
  const stored = asObject(value) ?? {};
  const theme = stored.theme;
  return {
    theme: theme === 'system' || theme === 'dark' || theme === 'light' ? theme : 'system',
    skin: isSkinId(stored.skin) ? stored.skin : freeSkin,
    seenUnlocks: Array.isArray(stored.seenUnlocks) ? stored.seenUnlocks.filter(isSkinId) : [],
    filters: sanitizeFilters(stored.filters),
    modChips: sanitizeChips(stored.modChips),
    sort: sanitizeSort(stored.sort),
  };
}
