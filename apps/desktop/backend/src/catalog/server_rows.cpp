/*
 * Compares a server's required mods with the mods installed on this machine and builds the row a
 * page shows for each server. required_mod_statuses gives each mod a status; missing_mod_count
 * counts the mods that would not be ok without building those entries, and both ready_to_join and
 * build_server_row use that count.
 */
#include "catalog/server_rows.hpp"

#include <utility>
#include <vextral/core/address.hpp>

namespace vextral::desktop {
namespace {

// True exactly when required_mod_statuses would give something other than ok: not in the index,
// not installed, downloading or needing an update. Keep the two in step, or a row's count will
// disagree with its mod list.
bool counts_as_missing(const core::ModRef& mod, const LocalIndex& local) {
    const auto found = local.installed.find(mod.workshop_id);
    if (found == local.installed.end()) {
        return true;
    }
    const InstalledMod& entry = found->second;
    return !entry.installed || entry.downloading || entry.needs_update;
}

} // namespace

std::string server_id(const core::Server& server) {
    return core::server_id(server.ip, server.game_port);
}

std::string_view describe(ModStatus status) {
    const std::string_view name = core::json_enum_name(status);
    // json_enum_name yields an empty name for a value outside the JsonEnum table, so such a value
    // is still shown as text.
    return name.empty() ? "unknown" : name;
}

std::vector<RequiredModStatus> required_mod_statuses(std::span<const core::ModRef> mods,
                                                     const LocalIndex& local) {
    std::vector<RequiredModStatus> out;
    out.reserve(mods.size());
    for (const core::ModRef& mod : mods) {
        RequiredModStatus& entry = out.emplace_back();
        entry.workshop_id = mod.workshop_id;
        entry.name = mod.name;
        const auto found = local.installed.find(mod.workshop_id);
        if (found == local.installed.end()) {
            entry.status = ModStatus::missing;
        } else if (!found->second.installed || found->second.downloading) {
            // Downloading is tested before needs_update: a mod being replaced is not usable yet.
            entry.status = ModStatus::unknown;
        } else if (found->second.needs_update) {
            entry.status = ModStatus::outdated;
        } else {
            entry.status = ModStatus::ok;
            // Only an ok mod reports a size; the other statuses leave size_bytes empty.
            entry.size_bytes = found->second.size_bytes;
        }
    }
    return out;
}

std::uint64_t missing_mod_count(std::span<const core::ModRef> mods, const LocalIndex& local) {
    std::uint64_t count = 0;
    for (const core::ModRef& mod : mods) {
        // Each listed mod counts on its own, so a mod listed twice and absent adds 2.
        count += counts_as_missing(mod, local) ? 1U : 0U;
    }
    return count;
}

bool ready_to_join(const core::Server& server, const LocalIndex& local) {
    // An incomplete mod list can hide mods that are not installed, so a count of zero alone does
    // not make a server joinable.
    return server.mods_complete && missing_mod_count(server.mods, local) == 0;
}

ServerRow build_server_row(const core::Server& server, const LocalIndex& local) {
    return build_server_row(server, server_id(server), local);
}

ServerRow build_server_row(const core::Server& server, std::string id, const LocalIndex& local) {
    ServerRow row;
    // The favorite lookup must come before `id` is moved into the row, or it would search with a
    // moved-from string.
    row.favorite = local.favorites.contains(id);
    row.id = std::move(id);
    row.name = server.name;
    row.map = server.map;
    row.players = server.players;
    row.max_players = server.max_players;
    row.queue = server.queue;
    row.ping_ms = server.ping_ms;
    row.ping_estimated = server.ping_estimated;
    row.first_person_only = server.first_person_only;
    row.battl_eye = server.battl_eye;
    row.password = server.password;
    row.version = server.version;
    row.time_of_day = server.time_of_day;
    row.country = server.country;
    row.mod_count = server.mods.size();
    row.mods_complete = server.mods_complete;
    row.missing_mod_count = missing_mod_count(server.mods, local);
    row.trust = server.trust;
    return row;
}

} // namespace vextral::desktop
