// One method per back-end command. Each method only builds the command's argument object; the
// object's keys are the command's contract, so none is sent with an undefined value by accident.
import { backend, type BackendHandle } from './bridge';
import type {
  CampaignView,
  ImportResult,
  InstalledModRow,
  JoinResult,
  LiveRefresh,
  ModDiff,
  ModSearchRow,
  OperationOutcome,
  OperationStatus,
  PlayStatsRow,
  Progression,
  ServerPage,
  ServerQuery,
  SettingsPatch,
  SettingsView,
  SnapshotStatus,
  UpdateStatus,
} from './types';

export const commandNames = [
  'get_update_status',
  'check_for_updates',
  'apply_update',
  'cancel_update',
  'get_sponsorship',
  'open_sponsorship',
  'get_operation_status',
  'cancel_operation',
  'get_startup_warnings',
  'take_pending_deep_link',
  'verify_installed_mods',
  'query_servers',
  'search_mods',
  'mod_diff',
  'toggle_favorite',
  'list_installed_mods',
  'play_stats',
  'join_server',
  'progression',
  'snapshot_info',
  'refresh_servers',
  'refresh_server',
  'get_settings',
  'save_settings',
  'remove_mods',
  'update_mods',
  'repair_mods',
  'import_servers',
] as const;

export type CommandName = (typeof commandNames)[number];

export function createBackendClient(handle: () => Promise<BackendHandle>) {
  // Commands without arguments still send an empty object, never no object.
  const ask = async <T>(cmd: CommandName, args: object = {}): Promise<T> =>
    (await (await handle()).invoke(cmd, args)) as T;
  return {
    updateStatus: () => ask<UpdateStatus>('get_update_status'),
    checkForUpdates: () => ask<UpdateStatus>('check_for_updates'),
    applyUpdate: (releaseId: string) => ask<UpdateStatus>('apply_update', { releaseId }),
    cancelUpdate: (updateId: string) => ask<unknown>('cancel_update', { updateId }),
    sponsorship: () => ask<CampaignView | null>('get_sponsorship'),
    openSponsorship: (campaignId: string, validUntil: number) =>
      ask<unknown>('open_sponsorship', { campaignId, validUntil }),
    operationStatus: () => ask<OperationStatus | null>('get_operation_status'),
    cancelOperation: (operationId: string) => ask<unknown>('cancel_operation', { operationId }),
    startupWarnings: () => ask<string[]>('get_startup_warnings'),
    takePendingDeepLink: () => ask<string | null>('take_pending_deep_link'),
    verifyInstalledMods: () => ask<unknown>('verify_installed_mods'),
    queryServers: (query: ServerQuery) => ask<ServerPage>('query_servers', { query }),
    searchMods: (text: string, limit: number) => ask<ModSearchRow[]>('search_mods', { text, limit }),
    modDiff: (serverId: string) => ask<ModDiff>('mod_diff', { serverId }),
    toggleFavorite: (serverId: string) => ask<boolean>('toggle_favorite', { serverId }),
    listInstalledMods: () => ask<InstalledModRow[]>('list_installed_mods'),
    playStats: () => ask<PlayStatsRow[]>('play_stats'),
    // An open server gets no password key at all; a passworded one gets the field's text, even empty.
    joinServer: (serverId: string, password?: string) =>
      ask<JoinResult>('join_server', password === undefined ? { serverId } : { serverId, password }),
    progression: () => ask<Progression>('progression'),
    snapshotInfo: () => ask<SnapshotStatus>('snapshot_info'),
    refreshServers: () => ask<SnapshotStatus>('refresh_servers'),
    refreshServer: (serverId: string) => ask<LiveRefresh>('refresh_server', { serverId }),
    getSettings: () => ask<SettingsView>('get_settings'),
    saveSettings: (patch: SettingsPatch) => ask<SettingsView>('save_settings', { patch }),
    removeMods: (workshopIds: string[]) => ask<OperationOutcome>('remove_mods', { workshopIds }),
    updateMods: (workshopIds: string[]) => ask<OperationOutcome>('update_mods', { workshopIds }),
    repairMods: () => ask<OperationOutcome>('repair_mods'),
    importServers: (text: string) => ask<ImportResult>('import_servers', { text }),
  };
}

export type BackendClient = ReturnType<typeof createBackendClient>;

export const client: BackendClient = createBackendClient(backend);
