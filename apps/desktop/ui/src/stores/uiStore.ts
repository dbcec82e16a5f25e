// The page's main store: screens, preferences, filters, the current operation, progression and
// toasts. Part of it survives restarts in local storage (see persisted.ts).
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import {
  createJSONStorage,
  persist,
  type PersistStorage,
  type StorageValue,
  type StateStorage,
} from 'zustand/middleware';
import { isDesktop } from '../api/bridge';
import { client } from '../api/commands';
import { errorText } from '../api/errors';
import type { OperationStatus, Progression, ServerSort, SortKey } from '../api/types';
import { freeSkin, isSkinId, skinFromQuery, type SkinId } from '../skins/skins';
import {
  defaultFilters,
  defaultSort,
  emptyChips,
  persistVersion,
  sanitizePersisted,
  storageKey,
  type ChipBucket,
  type ModChip,
  type ModChips,
  type PersistedPrefs,
  type ServerFilters,
  type Theme,
} from './persisted';
import { pageStorage } from './storage';

export type Screen = 'servers' | 'mods' | 'stats' | 'settings';
export type ToastTone = 'ok' | 'warn' | 'error';

// Several skins unlocked by one answer share one toast. Start-up warnings are a toast of their own,
// so a later status toast does not replace them; they keep the back end's texts, which the toast
// puts into words.
export type Toast =
  | { id: number; kind: 'unlock'; skins: string[] }
  | { id: number; kind: 'info'; text: string; tone: ToastTone }
  | { id: number; kind: 'warnings'; lines: string[] };

export interface UiState {
  screen: Screen;
  theme: Theme;
  skin: string;
  seenUnlocks: string[];
  progression: Progression | null;
  progressionError: string | null;
  toasts: Toast[];
  filters: ServerFilters;
  modChips: ModChips;
  sort: ServerSort;
  operation: OperationStatus | null;
  joiningServerId: string | null;
  // The finished join whose game has closed since (its session ended): "DayZ is running" no longer
  // holds for it.
  gameClosedJoinId: string | null;
  // Whether DayZ's game runs, as the back end last said: by an event (an operation refused because
  // it runs, a join that started it, a session or a followed game that ended) or by the settings
  // answer's probe. Null until one of them has said.
  gameRunning: boolean | null;
  // Counts the events that told of the game: a settings answer asked for before one of them is
  // older than it and is dropped.
  gameNews: number;
  selectedServerId: string | null;
  pendingDeepLink: string | null;
  // A settings section to bring into view once the settings screen has laid out its sections.
  settingsSection: string | null;

  setScreen(screen: Screen): void;
  openSettingsSection(section: string | null): void;
  pushStartupWarnings(lines: string[]): void;
  setTheme(theme: Theme): void;
  setSkin(skin: string): void;
  setOperation(operation: OperationStatus | null): void;
  // An operation-status event: what it says of the game (a refusal because DayZ runs, a join
  // that started it) is news of the game.
  noteOperationEvent(operation: OperationStatus | null): void;
  // A session-ended event; a null server id is a game the program did not start.
  noteSessionEnded(serverId: string | null): void;
  // The settings answer's probe, asked for when gameNews was `askedAt`.
  noteGameAnswer(running: boolean, askedAt: number): void;
  setPendingDeepLink(serverId: string | null): void;
  selectServer(serverId: string | null): void;
  refreshProgression(): Promise<void>;
  dismissToast(id: number): void;
  pushInfoToast(text: string, tone?: ToastTone): void;
  setFilter<K extends keyof ServerFilters>(key: K, value: ServerFilters[K]): void;
  resetFilters(): void;
  addModChip(bucket: ChipBucket, chip: ModChip): void;
  removeModChip(workshopId: string): void;
  clearModChips(): void;
  toggleSort(key: SortKey): void;
}

export function isSkinAllowed(skin: string, progression: Progression | null): boolean {
  return skin === freeSkin || (progression !== null && progression.unlockedSkins.includes(skin));
}

// The skin the page draws with.
export function effectiveSkin(
  state: Pick<UiState, 'skin' | 'progression' | 'progressionError'>,
  querySkin?: SkinId,
): string {
  if (querySkin !== undefined) return querySkin;
  if (state.progression === null && state.progressionError === null) return state.skin;
  return isSkinAllowed(state.skin, state.progression) ? state.skin : freeSkin;
}

// The back end's refusal while DayZ runs: mods must not change under the game, and a join must not
// start a second one.
export const gameRunningCode = 'game_running';

export function isGameRunningRefusal(operation: OperationStatus | null): boolean {
  return operation !== null && operation.state === 'error' && operation.error?.code === gameRunningCode;
}

// What an operation's status says of DayZ: it runs once a join has started it, and it ran when an
// operation was refused because of it.
export function operationSaysGameRuns(operation: OperationStatus | null): boolean {
  if (operation === null) return false;
  if (operation.kind === 'join' && operation.state === 'done') return true;
  return isGameRunningRefusal(operation);
}

export interface UiStoreDeps {
  storage: () => StateStorage;
  progression: () => Promise<Progression>;
}

// zustand writes a migrated record back at once; a record of another version is to be replaced only
// at the first change. So the reading side hands it over as an empty record of the current version,
// which then takes the defaults without a migration and without a write.
function preferencesStorage<S>(storage: () => StateStorage): PersistStorage<S> {
  const json = createJSONStorage<S>(storage) as PersistStorage<S>;
  const adapt = (value: StorageValue<S> | null): StorageValue<S> | null =>
    value !== null && typeof value.version === 'number' && value.version !== persistVersion
      ? ({ state: {}, version: persistVersion } as StorageValue<S>)
      : value;
  return {
    getItem: (name) => {
      const value = json.getItem(name);
      return value !== null && 'then' in value ? Promise.resolve(value).then(adapt) : adapt(value);
    },
    setItem: (name, value) => json.setItem(name, value),
    removeItem: (name) => json.removeItem(name),
  };
}

export type UiStore = UseBoundStore<StoreApi<UiState>>;

// Toast ids come from one counter for the whole page run.
let toastCounter = 0;
const nextToastId = () => {
  toastCounter += 1;
  return toastCounter;
};

function withoutChip(chips: ModChips, workshopId: string): ModChips {
  return {
    all: chips.all.filter((chip) => chip.workshopId !== workshopId),
    any: chips.any.filter((chip) => chip.workshopId !== workshopId),
    none: chips.none.filter((chip) => chip.workshopId !== workshopId),
  };
}

export function createUiStore(deps: UiStoreDeps): UiStore {
  return create<UiState>()(
    persist(
      (set, get) => ({
        screen: 'servers',
        theme: 'system',
        skin: freeSkin,
        seenUnlocks: [],
        progression: null,
        progressionError: null,
        toasts: [],
        filters: defaultFilters(),
        modChips: emptyChips(),
        sort: defaultSort(),
        operation: null,
        joiningServerId: null,
        gameClosedJoinId: null,
        gameRunning: null,
        gameNews: 0,
        selectedServerId: null,
        pendingDeepLink: null,
        settingsSection: null,

        setScreen: (screen) => set({ screen }),
        openSettingsSection: (settingsSection) =>
          set(settingsSection === null ? { settingsSection } : { settingsSection, screen: 'settings' }),
        pushStartupWarnings: (lines) => {
          if (lines.length === 0) return;
          set({
            toasts: [
              ...get().toasts.filter((toast) => toast.kind !== 'warnings'),
              { id: nextToastId(), kind: 'warnings', lines },
            ],
          });
        },
        setTheme: (theme) => set({ theme }),
        setSkin: (skin) => {
          if (isSkinAllowed(skin, get().progression)) set({ skin });
        },
        setOperation: (operation) =>
          set({
            operation,
            joiningServerId:
              operation && operation.state === 'running' && operation.kind === 'join' ? operation.serverId : null,
          }),
        noteOperationEvent: (operation) => {
          get().setOperation(operation);
          if (operationSaysGameRuns(operation)) set({ gameRunning: true, gameNews: get().gameNews + 1 });
        },
        // A session that ends while its join is the finished operation is that join's game closing;
        // an older session ended by a new join arrives while the new join still runs, and that
        // join, once it has finished, says its own game runs.
        noteSessionEnded: (serverId) => {
          const operation = get().operation;
          const news = { gameRunning: false, gameNews: get().gameNews + 1 };
          if (operation && operation.kind === 'join' && operation.state === 'done' && operation.serverId === serverId)
            set({ ...news, gameClosedJoinId: operation.operationId });
          else set(news);
        },
        noteGameAnswer: (running, askedAt) => {
          if (get().gameNews === askedAt) set({ gameRunning: running });
        },
        setPendingDeepLink: (pendingDeepLink) => set({ pendingDeepLink }),
        selectServer: (selectedServerId) => set({ selectedServerId }),
        refreshProgression: async () => {
          let answer: Progression;
          try {
            answer = await deps.progression();
          } catch (error) {
            set({ progressionError: errorText(error) });
            return;
          }
          // Read after the wait: overlapping refreshes then never announce an unlock twice.
          const { seenUnlocks, skin, toasts } = get();
          const base = seenUnlocks.length > 0 ? seenUnlocks : [freeSkin as string];
          const unlocked = answer.unlockedSkins;
          const fresh = unlocked.filter((id) => isSkinId(id) && !base.includes(id));
          const seen = [...base];
          for (const id of unlocked) if (!seen.includes(id)) seen.push(id);
          set({
            progression: answer,
            progressionError: null,
            seenUnlocks: seen,
            skin: isSkinAllowed(skin, answer) ? skin : freeSkin,
            toasts: fresh.length > 0 ? [...toasts, { id: nextToastId(), kind: 'unlock', skins: fresh }] : toasts,
          });
        },
        dismissToast: (id) => set({ toasts: get().toasts.filter((toast) => toast.id !== id) }),
        pushInfoToast: (text, tone = 'ok') =>
          set({
            toasts: [
              ...get().toasts.filter((toast) => toast.kind !== 'info'),
              { id: nextToastId(), kind: 'info', text, tone },
            ],
          }),
        setFilter: (key, value) => set({ filters: { ...get().filters, [key]: value } }),
        resetFilters: () => set({ filters: defaultFilters(), modChips: emptyChips() }),
        addModChip: (bucket, chip) => {
          const chips = withoutChip(get().modChips, chip.workshopId);
          set({ modChips: { ...chips, [bucket]: [...chips[bucket], chip] } });
        },
        removeModChip: (workshopId) => set({ modChips: withoutChip(get().modChips, workshopId) }),
        clearModChips: () => set({ modChips: emptyChips() }),
        toggleSort: (key) => {
          const sort = get().sort;
          set({ sort: sort.key === key ? { key, desc: !sort.desc } : { key, desc: key === 'players' } });
        },
      }),
      {
        name: storageKey,
        version: persistVersion,
        storage: preferencesStorage(deps.storage),
        partialize: (state): PersistedPrefs => ({
          theme: state.theme,
          skin: state.skin as SkinId,
          seenUnlocks: state.seenUnlocks,
          filters: state.filters,
          modChips: state.modChips,
          sort: state.sort,
        }),
        // No migration exists (see preferencesStorage): a record of another version is read as empty.
        migrate: () => ({}),
        // A stored record of version 1, or one without a number, is sanitised key by key.
        merge: (stored, current) => ({ ...current, ...sanitizePersisted(stored) }),
      },
    ),
  );
}

export const useUiStore: UiStore = createUiStore({
  storage: pageStorage,
  progression: () => client.progression(),
});

// Read once: the switch holds for the whole run, and the desktop program never reads it.
export const querySkin: SkinId | undefined =
  isDesktop || typeof window === 'undefined' ? undefined : skinFromQuery(window.location.search);

export function useEffectiveSkin(): string {
  return useUiStore((state) => effectiveSkin(state, querySkin));
}
