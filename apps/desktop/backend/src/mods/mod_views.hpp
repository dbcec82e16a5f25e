#pragma once

// The read-only views of mods the page asks for: a server's mods against this machine, the mods
// of the whole server list by name or id, and the installed mods with their use.

#include "base/app_state.hpp"
#include "bridge/command_error.hpp"
#include "catalog/server_rows.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

inline constexpr std::uint64_t max_mod_search_results = 200;

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ" (UTC; the year has at least four digits).
[[nodiscard]] std::string date_text(std::uint64_t unix_secs);

// The answer of mod_diff: the download size is known (nothing to download) only when ready.
struct ModDiff {
    std::string server_id;
    std::vector<RequiredModStatus> entries;
    std::optional<std::uint64_t> download_bytes;
    bool ready = false;
};

// The mods of the first server whose id is `server_id` against this machine; operation_failed for
// an unknown id.
[[nodiscard]] std::expected<ModDiff, CommandError> mod_diff(const AppState& state,
                                                            std::string_view server_id);

struct InstalledModRow {
    std::string workshop_id;
    std::string name;
    std::uint64_t size_bytes = 0;
    std::uint64_t used_by_favorites = 0;
    std::optional<std::string> last_used;
    bool outdated = false;
    bool verified = false;

    bool operator==(const InstalledModRow&) const = default;
};

struct ModSearchRow {
    std::string workshop_id;
    std::string name;
    std::uint64_t server_count = 0;
    bool installed = false;
    std::optional<std::uint64_t> size_bytes;

    bool operator==(const ModSearchRow&) const = default;
};

// A Workshop id required by the server list: the name of its first reference in list order and
// the number of references.
struct ModGroup {
    std::uint64_t workshop_id = 0;
    std::string name;
    std::uint64_t server_count = 0;
};

// What the server list says of one Workshop id: how many favourite servers list it (once per
// server) and the latest session start on a server that lists it.
struct ModUse {
    std::uint64_t favorite_servers = 0;
    std::optional<std::uint64_t> last_start;
};

// The row of `mod` with its use.
[[nodiscard]] InstalledModRow build_installed_mod_row(std::uint64_t workshop_id, const InstalledMod& mod,
                                                      const ModUse& use);

// The row of `group` when it matches `folded_query` (case-folded): an empty query, a name that
// holds it after case folding, or the whole decimal id; none otherwise.
[[nodiscard]] std::optional<ModSearchRow>
match_mod_search(const ModGroup& group, std::string_view folded_query, const LocalIndex& local);

// Up to `limit` (at least 1, at most 200) rows: most required first, equal counts by id text.
[[nodiscard]] std::vector<ModSearchRow> search_mods(const AppState& state, std::string_view text,
                                                    std::uint64_t limit);

// One row per installed mod, largest first.
[[nodiscard]] std::vector<InstalledModRow> list_installed_mods(const AppState& state);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::ModDiff> {
    using T = vextral::desktop::ModDiff;
    static constexpr std::string_view name = "ModDiff";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::server_id>("serverId"), json_required<&T::entries>("entries"),
        json_required<&T::download_bytes>("downloadBytes"), json_required<&T::ready>("ready"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::InstalledModRow> {
    using T = vextral::desktop::InstalledModRow;
    static constexpr std::string_view name = "InstalledModRow";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::workshop_id>("workshopId"), json_required<&T::name>("name"),
        json_required<&T::size_bytes>("sizeBytes"), json_required<&T::used_by_favorites>("usedByFavorites"),
        json_required<&T::last_used>("lastUsed"), json_required<&T::outdated>("outdated"),
        json_required<&T::verified>("verified"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::ModSearchRow> {
    using T = vextral::desktop::ModSearchRow;
    static constexpr std::string_view name = "ModSearchRow";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::workshop_id>("workshopId"), json_required<&T::name>("name"),
        json_required<&T::server_count>("serverCount"), json_required<&T::installed>("installed"),
        json_required<&T::size_bytes>("sizeBytes"));
};
