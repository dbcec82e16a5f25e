#pragma once

// The table of installed Workshop mods: a scan of the Workshop content folder, and the verify
// operation that rescans and then asks Steam for the state of every mod found.

#include "base/app_state.hpp"
#include "base/host.hpp"
#include "bridge/command_error.hpp"
#include "mods/meta_cpp.hpp"
#include "mods/mod_status.hpp"
#include "runtime/runtime.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vextral::desktop {

// Asked before the scan, per Workshop entry, per folder and entry of each size walk, and before the
// table is replaced; true stops the scan with the cancel error. Empty: never cancelled.
using ScanCancel = std::function<bool()>;

using InstalledTable = std::unordered_map<std::uint64_t, InstalledMod>;

// The mods in a Workshop content folder: one row per sub-folder (not a link) named by a non-zero
// decimal id ("+" allowed; of 7 and 07 the later listed wins), named by its meta.cpp (else the
// id), sized by its files without following links, every Steam flag false. A folder that cannot be
// listed holds no mods; a mod folder or sub-folder that cannot be listed adds nothing (logged).
// Fails only with the cancel error.
[[nodiscard]] std::expected<InstalledTable, CommandError>
scan_workshop_folder(const std::filesystem::path& workshop, const ScanCancel& cancel = {});

// Replaces the installed-mod table with a scan of the current game paths' Workshop folder (empty
// without game paths) and moves the list revision on. A cancelled scan changes nothing. Blocking:
// run it on the blocking pool.
[[nodiscard]] std::expected<void, CommandError> scan_installed_mods(AppState& state,
                                                                    const ScanCancel& cancel = {});

// The table's ids in its iteration order.
[[nodiscard]] std::vector<std::uint64_t> installed_mod_ids(const InstalledTable& installed);

// The operation of kind verify: scan (on the blocking pool), send mods-updated, then refresh the
// Steam state of every mod found (the helper is not started when there is none), and finish with
// "Installed mods checked" or the error, sending mods-updated once more. Fails with
// `operation_busy` (nothing else happens), `game_running`, `cancelled` or the refresh's error.
[[nodiscard]] Task<std::expected<void, CommandError>>
verify_mods_task(AppState& state, Runtime& runtime, const EventSender& sender, const Host& host);

// The player's own check: without a DayZ folder there is nothing to check, so it fails at once with
// `no_dayz_folder` (no operation begins, no event is sent) instead of reporting mods checked;
// otherwise verify_mods_task.
[[nodiscard]] Task<std::expected<void, CommandError>>
verify_mods_on_request(AppState& state, Runtime& runtime, const EventSender& sender, const Host& host);

// How often a start-up check put off by a running game looks whether the game has closed, on the
// host's clock: as often as the session watcher looks for the end of a game.
inline constexpr std::chrono::seconds closed_game_poll{3};

// The start-up check: verify_mods_task, its outcome only logged. Without a DayZ folder it does
// nothing. While DayZ runs it starts no operation and shows nothing: it lists the mods the folder
// holds, every Steam flag false, sends mods-updated, and then looks every closed_game_poll whether
// the game has closed; once it has, it runs the check it put off. A look that finds another
// operation running (one the player started meanwhile) waits for the next; a check of the player's
// own that ended well since makes it needless.
[[nodiscard]] Task<void> startup_mod_check(AppState& state, Runtime& runtime, const EventSender& sender,
                                           const Host& host);

// Starts startup_mod_check as a background task.
void start_mod_verification(AppState& state, Runtime& runtime, const EventSender& sender, const Host& host);

} // namespace vextral::desktop
