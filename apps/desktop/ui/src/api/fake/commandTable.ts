// Every command of the fake back end next to its handler, grouped by area. The table's type comes
// from the page's contract: a missing or unknown command, or an answer of the wrong type, fails to
// compile.
import type { CommandTable } from './handler';
import {
  listInstalledMods,
  modDiff,
  removeMods,
  repairMods,
  searchMods,
  updateMods,
  verifyInstalledMods,
} from './mods';
import { cancelOperation, getOperationStatus } from './operations';
import { joinServer, playStats, progression, takePendingDeepLink } from './play';
import { importServers, queryServers, refreshServer, refreshServers, snapshotInfo, toggleFavorite } from './servers';
import { getSettings, getStartupWarnings, saveSettings } from './settings';
import { getSponsorship, openSponsorship } from './sponsorship';
import { applyUpdate, cancelUpdate, checkForUpdates, getUpdateStatus } from './updates';

export const commandTable: CommandTable = {
  // Servers and import
  query_servers: queryServers,
  snapshot_info: snapshotInfo,
  refresh_servers: refreshServers,
  refresh_server: refreshServer,
  toggle_favorite: toggleFavorite,
  import_servers: importServers,
  // Mods and operations
  search_mods: searchMods,
  mod_diff: modDiff,
  list_installed_mods: listInstalledMods,
  remove_mods: removeMods,
  update_mods: updateMods,
  repair_mods: repairMods,
  verify_installed_mods: verifyInstalledMods,
  get_operation_status: getOperationStatus,
  cancel_operation: cancelOperation,
  // Playing
  join_server: joinServer,
  take_pending_deep_link: takePendingDeepLink,
  play_stats: playStats,
  progression,
  // Updates
  get_update_status: getUpdateStatus,
  check_for_updates: checkForUpdates,
  apply_update: applyUpdate,
  cancel_update: cancelUpdate,
  // Sponsorship
  get_sponsorship: getSponsorship,
  open_sponsorship: openSponsorship,
  // Settings and start-up
  get_settings: getSettings,
  save_settings: saveSettings,
  get_startup_warnings: getStartupWarnings,
};
