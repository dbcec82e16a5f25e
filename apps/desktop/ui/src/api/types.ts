// Records exchanged with the back end, as the page reads them.
import type { CommandError } from './errors';

export type UpdateState =
  'idle' | 'checking' | 'upToDate' | 'available' | 'downloading' | 'verifying' | 'installing' | 'cancelled' | 'error';

export interface Release {
  releaseId: string;
  version: string;
  publishedAt: string | null;
  notes: string;
  downloadBytes: number | null;
}

export interface UpdateStatus {
  revision: number;
  updateId: string;
  state: UpdateState | string;
  currentVersion: string;
  channel: string;
  enabled: boolean;
  release: Release | null;
  downloadedBytes: number;
  cancellable: boolean;
  lastCheckedAt: number | null;
  message: string;
  error: CommandError | null;
  // The technical reason behind `error` (an HTTP status, a connection error), for the details only.
  errorDetail: string | null;
}

export interface CampaignView {
  id: string;
  validUntil: number;
  preview: boolean;
  advertiser: string;
  title: string;
  body: string;
  cta: string;
  destinationHost: string;
}

export type OperationKind = 'join' | 'verify' | 'update' | 'remove' | 'repair' | 'settings' | 'applicationUpdate';

export interface OperationProgress {
  workshopId: string;
  bytesDone: number;
  bytesTotal: number;
}

export interface OperationStatus {
  operationId: string;
  kind: OperationKind | string;
  serverId: string | null;
  workshopIds: string[];
  state: 'running' | 'done' | 'error' | 'cancelled' | string;
  stage: string;
  message: string;
  cancellable: boolean;
  progress: OperationProgress[];
  error: CommandError | null;
}

export type SortKey = 'name' | 'players' | 'map' | 'missingMods';

export interface ServerSort {
  key: SortKey;
  desc: boolean;
}

export interface ModFilter {
  all: string[];
  any: string[];
  none: string[];
}

export interface ServerQuery {
  sort?: { key: SortKey | 'ping'; desc: boolean } | null;
  text?: string;
  maps?: string[];
  minPlayers?: number;
  maxPingMs?: number | null;
  perspective?: 'any' | 'fpp' | 'tpp';
  battlEye?: boolean;
  hidePassworded?: boolean;
  modded?: 'any' | 'modded' | 'vanilla';
  hideFull?: boolean;
  playableNow?: boolean;
  favoritesOnly?: boolean;
  mods?: ModFilter;
  offset?: number;
  limit?: number;
  revision?: number;
}

export type Trust = 'ok' | 'suspect' | 'unknown';

export interface ServerRow {
  id: string;
  name: string;
  map: string;
  players: number;
  maxPlayers: number;
  queue: number;
  pingMs: number | null;
  pingEstimated: boolean;
  firstPersonOnly: boolean;
  battlEye: boolean;
  password: boolean;
  version: string;
  timeOfDay: string;
  country: string | null;
  modCount: number;
  modsComplete: boolean;
  missingModCount: number;
  favorite: boolean;
  trust: Trust | string;
}

export interface ServerPage {
  revision: number;
  total: number;
  rows: ServerRow[];
  snapshotAgeSecs: number;
}

export interface ModSearchRow {
  workshopId: string;
  name: string;
  serverCount: number;
  // Known only for an installed mod.
  sizeBytes: number | null;
  installed: boolean;
}

export type ModDiffStatus = 'ok' | 'missing' | 'unknown' | 'outdated';

export interface ModDiffEntry {
  workshopId: string;
  name: string;
  status: ModDiffStatus;
  sizeBytes: number | null;
}

export interface ModDiff {
  serverId: string;
  entries: ModDiffEntry[];
  downloadBytes: number | null;
  ready: boolean;
}

export interface InstalledModRow {
  workshopId: string;
  name: string;
  sizeBytes: number;
  usedByFavorites: number;
  lastUsed: string | null;
  outdated: boolean;
  verified: boolean;
}

export interface PlayStatsRow {
  serverId: string;
  serverName: string;
  totalSecs: number;
  sessions: number;
  lastPlayed: string;
}

export interface JoinResult {
  launched: boolean;
  message: string;
}

export interface Progression {
  totalSecs: number;
  level: number;
  xpIntoLevel: number;
  xpForNext: number;
  unlockedSkins: string[];
  nextUnlock: { skin: string; atSecs: number } | null;
}

// What kind of failure a snapshot status's error is: the page words it by the kind and keeps the
// error's own text for its details.
export type SnapshotErrorKind =
  'badAddress' | 'unreachable' | 'serviceError' | 'unreadable' | 'fileUnreadable' | 'cacheNotSaved';

export interface SnapshotStatus {
  scope: 'all' | 'populated' | string;
  total: number;
  generatedAt: number;
  source: 'network' | 'cache' | 'file' | 'fixture' | 'empty' | string;
  lastCheckedAt: number | null;
  nextCheckAt: number | null;
  error: string | null;
  errorKind: SnapshotErrorKind | string | null;
}

export interface LiveRefresh {
  summary: ServerRow;
  modsComplete: boolean;
  queriedAt: number;
}

export interface SteamAccount {
  steamId: string;
  persona: string;
  accountName: string;
  mostRecent: boolean;
}

export interface SettingsView {
  dayzPath: string | null;
  detectedDayzPath: string | null;
  effectiveDayzPath: string | null;
  dayzPathValid: boolean;
  profileName: string;
  extraLaunchArgs: string;
  snapshotUrl: string | null;
  steamAccount: SteamAccount | null;
  steamAccounts: SteamAccount[];
  helperAvailable: boolean;
  // A Steam installation was found on this machine.
  steamFound: boolean;
  helper: HelperView;
  // DayZ's game runs now, by a probe made for this answer.
  gameRunning: boolean;
}

// Whether mods can go through Steam: no helper; the helper without Steam's library beside it; not
// run yet; its last run reached Steam; its last run did not (with the run's code and message).
export type HelperState = 'missing' | 'noLibrary' | 'unchecked' | 'ready' | 'failed';

export interface HelperView {
  state: HelperState | string;
  code: string | null;
  detail: string | null;
}

// For dayzPath and snapshotUrl: absent keeps, null clears, a text sets. For the other two: absent or
// null keeps.
export interface SettingsPatch {
  dayzPath?: string | null;
  profileName?: string | null;
  extraLaunchArgs?: string | null;
  snapshotUrl?: string | null;
}

export interface OperationOutcome {
  done: string[];
  failed: { workshopId: string; message: string }[];
  message: string;
}

export interface ImportResult {
  added: number;
  alreadyFavorite: number;
  notFound: string[];
}
