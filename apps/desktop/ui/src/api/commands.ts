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

type NoArgs = Record<never, never>;

// What each command takes and answers. The client below and the fake back end's command table are
// both typed by it, so the page and its fake cannot drift apart.
export interface CommandContract {
  get_update_status: { args: NoArgs; answer: UpdateStatus };
  check_for_updates: { args: NoArgs; answer: UpdateStatus };
  apply_update: { args: { releaseId: string }; answer: UpdateStatus };
  cancel_update: { args: { updateId: string }; answer: null };
  get_sponsorship: { args: NoArgs; answer: CampaignView | null };
  open_sponsorship: { args: { campaignId: string; validUntil: number }; answer: null };
  get_operation_status: { args: NoArgs; answer: OperationStatus | null };
  cancel_operation: { args: { operationId: string }; answer: null };
  get_startup_warnings: { args: NoArgs; answer: string[] };
  take_pending_deep_link: { args: NoArgs; answer: string | null };
  verify_installed_mods: { args: NoArgs; answer: null };
  query_servers: { args: { query: ServerQuery }; answer: ServerPage };
  search_mods: { args: { text: string; limit: number }; answer: ModSearchRow[] };
  mod_diff: { args: { serverId: string }; answer: ModDiff };
  toggle_favorite: { args: { serverId: string }; answer: boolean };
  list_installed_mods: { args: NoArgs; answer: InstalledModRow[] };
  play_stats: { args: NoArgs; answer: PlayStatsRow[] };
  join_server: { args: { serverId: string; password?: string }; answer: JoinResult };
  progression: { args: NoArgs; answer: Progression };
  snapshot_info: { args: NoArgs; answer: SnapshotStatus };
  refresh_servers: { args: NoArgs; answer: SnapshotStatus };
  refresh_server: { args: { serverId: string }; answer: LiveRefresh };
  get_settings: { args: NoArgs; answer: SettingsView };
  save_settings: { args: { patch: SettingsPatch }; answer: SettingsView };
  remove_mods: { args: { workshopIds: string[] }; answer: OperationOutcome };
  update_mods: { args: { workshopIds: string[] }; answer: OperationOutcome };
  repair_mods: { args: NoArgs; answer: OperationOutcome };
  import_servers: { args: { text: string }; answer: ImportResult };
}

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
export type CommandArgs<C extends CommandName> = CommandContract[C]['args'];
export type CommandAnswer<C extends CommandName> = CommandContract[C]['answer'];

// A command without arguments may be called with none.
type ArgList<C extends CommandName> = [NoArgs] extends [CommandArgs<C>]
  ? [args?: CommandArgs<C>]
  : [args: CommandArgs<C>];

// The list and the contract name the same commands: a name missing from either fails to compile.
type SameKeys<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type Holds<T extends true> = T;
// eslint-disable-next-line @typescript-eslint/no-unused-vars -- a check for the compiler only: nothing reads it
type ContractMatchesNames = Holds<SameKeys<CommandName, keyof CommandContract>>;

export function createBackendClient(handle: () => Promise<BackendHandle>) {
  // Commands without arguments still send an empty object, never no object.
  const ask = async <C extends CommandName>(cmd: C, ...[args]: ArgList<C>): Promise<CommandAnswer<C>> =>
    (await (await handle()).invoke(cmd, args ?? {})) as CommandAnswer<C>;
  return {
    updateStatus: () => ask('get_update_status'),
    checkForUpdates: () => ask('check_for_updates'),
    applyUpdate: (releaseId: string) => ask('apply_update', { releaseId }),
    cancelUpdate: (updateId: string) => ask('cancel_update', { updateId }),
    sponsorship: () => ask('get_sponsorship'),
    openSponsorship: (campaignId: string, validUntil: number) => ask('open_sponsorship', { campaignId, validUntil }),
    operationStatus: () => ask('get_operation_status'),
    cancelOperation: (operationId: string) => ask('cancel_operation', { operationId }),
    startupWarnings: () => ask('get_startup_warnings'),
    takePendingDeepLink: () => ask('take_pending_deep_link'),
    verifyInstalledMods: () => ask('verify_installed_mods'),
    queryServers: (query: ServerQuery) => ask('query_servers', { query }),
    searchMods: (text: string, limit: number) => ask('search_mods', { text, limit }),
    modDiff: (serverId: string) => ask('mod_diff', { serverId }),
    toggleFavorite: (serverId: string) => ask('toggle_favorite', { serverId }),
    listInstalledMods: () => ask('list_installed_mods'),
    playStats: () => ask('play_stats'),
    // An open server gets no password key at all; a passworded one gets the field's text, even empty.
    joinServer: (serverId: string, password?: string) =>
      ask('join_server', password === undefined ? { serverId } : { serverId, password }),
    progression: () => ask('progression'),
    snapshotInfo: () => ask('snapshot_info'),
    refreshServers: () => ask('refresh_servers'),
    refreshServer: (serverId: string) => ask('refresh_server', { serverId }),
    getSettings: () => ask('get_settings'),
    saveSettings: (patch: SettingsPatch) => ask('save_settings', { patch }),
    removeMods: (workshopIds: string[]) => ask('remove_mods', { workshopIds }),
    updateMods: (workshopIds: string[]) => ask('update_mods', { workshopIds }),
    repairMods: () => ask('repair_mods'),
    importServers: (text: string) => ask('import_servers', { text }),
  };
}

export type BackendClient = ReturnType<typeof createBackendClient>;

export const client: BackendClient = createBackendClient(backend);
