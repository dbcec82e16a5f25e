#pragma once

// The read-only views of mods the page asks for: a server's mods against this machine, the mods
// of the whole server list by name or id, and the installed mods with their use.

#include "base/app_state.hpp"
#include "bridge/command_error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vextral::desktop {

inline constexpr std::uint64_t max_mod_search_results = 200;

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ" (UTC; the year has at least four digits).
[[nodiscard]] std::string date_text(std::uint64_t unix_secs);

// ModDiff JSON of the first server whose id is `server_id`; operation_failed for an unknown id.
[[nodiscard]] std::expected<std::string, CommandError> mod_diff(const AppState& state,
                                                                std::string_view server_id);

// Up to `limit` (at least 1, at most 200) ModSearchResult objects as a JSON list.
[[nodiscard]] std::string search_mods(const AppState& state, std::string_view text, std::uint64_t limit);

// One InstalledModRow per installed mod, largest first, as a JSON list.
[[nodiscard]] std::string list_installed_mods(const AppState& state);

// One PlayStatsRow per server with sessions whose game was seen, most played first.
[[nodiscard]] std::string play_stats(const AppState& state);

} // namespace vextral::desktop
