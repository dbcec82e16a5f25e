#include "mods/mod_views.hpp"

#include "catalog/server_index.hpp"
#include "catalog/server_rows.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <vextral/core/json.hpp>
#include <vextral/core/text.hpp>

namespace vextral::desktop {

namespace {

struct Tally {
    ModUse use;
    // The last favourite server (position + 1) that counted the id: a server that lists it twice
    // counts once.
    std::size_t counted_by = 0;
};

// The use of every installed mod in one pass over the list: only the mods of favourite servers and
// of servers with a session are walked, so the cost grows with the list, not with the list times
// the installed mods.
std::unordered_map<std::uint64_t, Tally>
mod_uses(const std::unordered_map<std::uint64_t, InstalledMod>& installed, const ServerIndex& servers,
         const Favorites& favorites,
         const std::unordered_map<std::string, std::uint64_t>& last_start_by_server) {
    std::unordered_map<std::uint64_t, Tally> tallies;
    tallies.reserve(installed.size());
    for (const auto& entry : installed) {
        tallies.try_emplace(entry.first);
    }
    for (std::size_t position = 0; position < servers.size(); ++position) {
        const std::string& id = servers.keys(position).id;
        const bool favorite = favorites.contains(id);
        const auto played = last_start_by_server.find(id);
        if (!favorite && played == last_start_by_server.end()) {
            continue;
        }
        for (const auto& ref : servers.server(position).mods) {
            const auto tally = tallies.find(ref.workshop_id);
            if (tally == tallies.end()) {
                continue;
            }
            if (favorite && tally->second.counted_by != position + 1) {
                tally->second.counted_by = position + 1;
                ++tally->second.use.favorite_servers;
            }
            if (played != last_start_by_server.end()) {
                auto& last = tally->second.use.last_start;
                last = std::max(last.value_or(0), played->second);
            }
        }
    }
    return tallies;
}

// Steam names no mod: one it reported before any scan of the Workshop folder saw it (a join or an
// update downloaded it) is named by its digits until the next scan reads its meta.cpp.
bool named_by_digits(std::uint64_t workshop_id, const InstalledMod& mod) {
    return mod.name.empty() || mod.name == std::to_string(workshop_id);
}

// The server list's name of every installed mod named by its digits, as the list's first reference
// gives it (the name the server drawer showed for it); none for a mod no server lists by a name.
// Servers sharing one mod list are walked once, and the walk ends once every such mod is named.
std::unordered_map<std::uint64_t, std::string_view>
list_names_of_unnamed(const std::unordered_map<std::uint64_t, InstalledMod>& installed,
                      const ServerList& servers) {
    std::unordered_map<std::uint64_t, std::string_view> names;
    for (const auto& [id, mod] : installed) {
        if (named_by_digits(id, mod)) {
            names.try_emplace(id);
        }
    }
    std::size_t unnamed = names.size();
    std::unordered_set<const core::ModRef*> walked;
    for (const auto& server : servers) {
        if (unnamed == 0) {
            break;
        }
        if (server.mods.empty() || !walked.insert(server.mods.data()).second) {
            continue;
        }
        for (const auto& ref : server.mods) {
            const auto name = names.find(ref.workshop_id);
            if (name != names.end() && name->second.empty() && !ref.name.empty()) {
                name->second = ref.name.view();
                --unnamed;
            }
        }
    }
    return names;
}

} // namespace

std::string date_text(std::uint64_t unix_secs) {
    // Civil date from a day count (H. Hinnant, "chrono-Compatible Low-Level Date Algorithms").
    const auto days = static_cast<std::int64_t>(unix_secs / 86400) + 719468;
    const std::uint64_t secs_of_day = unix_secs % 86400;
    const std::int64_t era = days / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, secs_of_day / 3600,
                       secs_of_day / 60 % 60, secs_of_day % 60);
}

std::expected<ModDiff, CommandError> mod_diff(const AppState& state, std::string_view server_id) {
    const Catalog catalog = catalog_snapshot(state);
    // The list's index knows every server's id: no id is formatted per server.
    const auto index = server_index_of(catalog);
    const auto position = index->find_by_id(server_id);
    if (!position) {
        return std::unexpected(
            command_error("operation_failed", fmt::format("unknown server {}", server_id)));
    }
    const core::Server& server = index->server(*position);
    ModDiff diff;
    diff.server_id = server_id;
    diff.entries = required_mod_statuses(server.mods, *catalog.local_index);
    diff.ready = server.mods_complete;
    for (auto& status : diff.entries) {
        diff.ready = diff.ready && status.status == ModStatus::ok;
        if (status.status != ModStatus::ok) {
            status.size_bytes.reset();
        }
    }
    if (diff.ready) {
        diff.download_bytes = 0;
    }
    return diff;
}

std::optional<ModSearchRow> match_mod_search(const ModGroup& group, std::string_view folded_query,
                                             const LocalIndex& local) {
    std::string id_text = std::to_string(group.workshop_id);
    if (!folded_query.empty() && id_text != folded_query &&
        core::fold_case_unicode(group.name).find(folded_query) == std::string::npos) {
        return std::nullopt;
    }
    ModSearchRow row;
    row.workshop_id = std::move(id_text);
    row.name = group.name;
    row.server_count = group.server_count;
    if (const auto installed = local.installed.find(group.workshop_id); installed != local.installed.end()) {
        row.installed = true;
        row.size_bytes = installed->second.size_bytes;
    }
    return row;
}

std::vector<ModSearchRow> search_mods(const AppState& state, std::string_view text, std::uint64_t limit) {
    const Catalog catalog = catalog_snapshot(state);
    // Folding, not lower-casing: "STRASSE" finds "Straße" and a final sigma finds a medial one.
    const std::string query = core::fold_case_unicode(text);
    std::vector<ModGroup> groups;
    std::unordered_map<std::uint64_t, std::size_t> group_of;
    for (const auto& server : *catalog.servers) {
        for (const auto& mod : server.mods) {
            auto [it, added] = group_of.try_emplace(mod.workshop_id, groups.size());
            if (added) {
                groups.push_back({mod.workshop_id, mod.name.str(), 0});
            }
            ++groups[it->second].server_count;
        }
    }
    std::vector<ModSearchRow> rows;
    for (const auto& group : groups) {
        if (auto row = match_mod_search(group, query, *catalog.local_index)) {
            rows.push_back(std::move(*row));
        }
    }
    std::ranges::sort(rows, [](const ModSearchRow& a, const ModSearchRow& b) {
        if (a.server_count != b.server_count) {
            return a.server_count > b.server_count;
        }
        return a.workshop_id < b.workshop_id;
    });
    const auto effective = std::clamp<std::uint64_t>(limit, 1, max_mod_search_results);
    if (rows.size() > effective) {
        rows.resize(static_cast<std::size_t>(effective));
    }
    return rows;
}

InstalledModRow build_installed_mod_row(std::uint64_t workshop_id, const InstalledMod& mod,
                                        const ModUse& use) {
    InstalledModRow row;
    row.workshop_id = std::to_string(workshop_id);
    row.name = mod.name;
    row.size_bytes = mod.size_bytes;
    row.used_by_favorites = use.favorite_servers;
    if (use.last_start) {
        row.last_used = date_text(*use.last_start);
    }
    row.outdated = mod.needs_update;
    row.verified = mod.installed && !mod.downloading;
    return row;
}

std::vector<InstalledModRow> list_installed_mods(const AppState& state) {
    const Catalog catalog = catalog_snapshot(state);
    std::unordered_map<std::string, std::uint64_t> last_start_by_server;
    {
        auto sessions = state.sessions.read();
        for (const auto& session : *sessions) {
            auto& latest = last_start_by_server[session.server_id];
            latest = std::max(latest, session.started_at);
        }
    }
    const auto& installed = catalog.local_index->installed;
    const auto uses =
        mod_uses(installed, *server_index_of(catalog), catalog.local_index->favorites, last_start_by_server);
    const auto list_names = list_names_of_unnamed(installed, *catalog.servers);
    std::vector<InstalledModRow> rows;
    rows.reserve(installed.size());
    for (const auto& [id, mod] : installed) {
        rows.push_back(build_installed_mod_row(id, mod, uses.at(id).use));
        if (const auto name = list_names.find(id); name != list_names.end() && !name->second.empty()) {
            rows.back().name = name->second;
        }
    }
    std::ranges::stable_sort(
        rows, [](const InstalledModRow& a, const InstalledModRow& b) { return a.size_bytes > b.size_bytes; });
    return rows;
}

} // namespace vextral::desktop
