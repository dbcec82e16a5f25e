#pragma once

#include "base/helper_check.hpp"
#include "base/host.hpp"
#include "platform/environment.hpp"
#include "vextral/core/game_paths.hpp"
#include "vextral/core/steam_detection.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vextral::desktop {

// Whether mods can go through Steam, as the settings answer says it: no helper beside the program;
// the helper without Steam's library beside it (it cannot start); present but not run yet in this
// run of the program; the last run reached Steam; or the last run did not.
enum class HelperState { missing, no_library, unchecked, ready, failed };

struct HelperView {
    HelperState state = HelperState::missing;
    std::optional<std::string> code;   // failed: the run's error code
    std::optional<std::string> detail; // failed: the run's own message; no_library: the file missing

    bool operator==(const HelperView&) const = default;
};

// What the settings answer reports about this machine beside the stored settings. Nothing is
// cached: every call reads Steam's files again, so a new library, sign-in or install shows at once.
struct SteamFindings {
    std::optional<std::string> detected_dayz_path;   // DayZ folder of a fresh detection
    std::optional<std::string> effective_dayz_path;  // DayZ folder of the paths in force
    bool dayz_path_valid = false;                    // the in-force folder holds both executables
    std::optional<core::SteamAccount> steam_account; // first account marked most recent
    std::vector<core::SteamAccount> steam_accounts;  // every account, in file order
    bool steam_found = false;                        // a Steam root with its steamapps folder
    bool helper_available = false;                   // the helper program is beside this one
    HelperView helper;
};

// The findings for the game paths in force, searching the given Steam roots, taking the helper
// location as already looked up and `check` as the last run's outcome. Never fails: what cannot be
// read is absent.
[[nodiscard]] SteamFindings read_steam_findings(const std::optional<core::GamePaths>& in_force,
                                                std::span<const std::filesystem::path> steam_roots,
                                                const std::optional<std::filesystem::path>& helper,
                                                const HelperCheck& check = {});

// The Steam roots to search, located from HOME and XDG_DATA_HOME of `environment`.
[[nodiscard]] std::vector<std::filesystem::path> steam_roots(const Environment& environment);

// The findings on the host's machine: the Steam roots of its environment and its helper.
[[nodiscard]] SteamFindings read_steam_findings(const std::optional<core::GamePaths>& in_force,
                                                const Host& host, const HelperCheck& check);

} // namespace vextral::desktop
