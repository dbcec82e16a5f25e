#include "mods/mod_views.hpp"

#include "catalog/server_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <map>
#include <unordered_map>
#include <vector>
#include <vextral/core/json.hpp>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

struct ModGroup {
    std::uint64_t workshop_id = 0;
    std::string name;
    std::uint64_t server_count = 0;
};

void write_optional_size(core::JsonWriter& writer, const std::optional<std::uint64_t>& size) {
    if (size) {
        writer.number(*size);
    } else {
        writer.null();
    }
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

std::expected<std::string, CommandError> mod_diff(const AppState& state, std::string_view server_id) {
    const Catalog catalog = catalog_snapshot(state);
    const core::Server* server = nullptr;
    for (const auto& candidate : *catalog.servers) {
        if (desktop::server_id(candidate) == server_id) {
            server = &candidate;
            break;
        }
    }
    if (server == nullptr) {
        return std::unexpected(
            command_error("operation_failed", fmt::format("unknown server {}", server_id)));
    }
    const auto statuses = required_mod_statuses(server->mods, *catalog.local_index);
    bool ready = server->mods_complete;
    core::JsonWriter writer;
    writer.begin_object();
    writer.key("serverId");
    writer.string(server_id);
    writer.key("entries");
    writer.begin_array();
    for (const auto& status : statuses) {
        ready = ready && status.status == ModStatus::ok;
        writer.begin_object();
        writer.key("workshopId");
        writer.string(std::to_string(status.workshop_id));
        writer.key("name");
        writer.string(status.name);
        writer.key("status");
        writer.string(describe(status.status));
        writer.key("sizeBytes");
        write_optional_size(writer, status.status == ModStatus::ok ? status.size_bytes : std::nullopt);
        writer.end_object();
    }
    writer.end_array();
    writer.key("downloadBytes");
    write_optional_size(writer, ready ? std::optional<std::uint64_t>(0) : std::nullopt);
    writer.key("ready");
    writer.boolean(ready);
    writer.end_object();
    return writer.take();
}

std::string search_mods(const AppState& state, std::string_view text, std::uint64_t limit) {
    const Catalog catalog = catalog_snapshot(state);
    const std::string query = core::to_lower_unicode(text);
    std::vector<ModGroup> groups;
    std::unordered_map<std::uint64_t, std::size_t> group_of;
    for (const auto& server : *catalog.servers) {
        for (const auto& mod : server.mods) {
            auto [it, added] = group_of.try_emplace(mod.workshop_id, groups.size());
            if (added) {
                groups.push_back({mod.workshop_id, mod.name, 0});
            }
            ++groups[it->second].server_count;
        }
    }
    struct Result {
        ModGroup group;
        std::string id_text;
    };
    std::vector<Result> results;
    for (auto& group : groups) {
        std::string id_text = std::to_string(group.workshop_id);
        if (query.empty() || id_text == query ||
            core::to_lower_unicode(group.name).find(query) != std::string::npos) {
            results.push_back({std::move(group), std::move(id_text)});
        }
    }
    std::ranges::stable_sort(results, [](const Result& a, const Result& b) {
        if (a.group.server_count != b.group.server_count) {
            return a.group.server_count > b.group.server_count;
        }
        return a.id_text < b.id_text;
    });
    const auto effective = std::clamp<std::uint64_t>(limit, 1, max_mod_search_results);
    if (results.size() > effective) {
        results.resize(static_cast<std::size_t>(effective));
    }
    core::JsonWriter writer;
    writer.begin_array();
    for (const auto& result : results) {
        const auto installed = catalog.local_index->installed.find(result.group.workshop_id);
        const bool is_installed = installed != catalog.local_index->installed.end();
        writer.begin_object();
        writer.key("workshopId");
        writer.string(result.id_text);
        writer.key("name");
        writer.string(result.group.name);
        writer.key("serverCount");
        writer.number(result.group.server_count);
        writer.key("installed");
        writer.boolean(is_installed);
        writer.key("sizeBytes");
        write_optional_size(writer,
                            is_installed ? std::optional(installed->second.size_bytes) : std::nullopt);
        writer.end_object();
    }
    writer.end_array();
    return writer.take();
}

std::string list_installed_mods(const AppState& state) {
    const Catalog catalog = catalog_snapshot(state);
    std::unordered_map<std::string, std::uint64_t> last_start_by_server;
    {
        auto sessions = state.sessions.read();
        for (const auto& session : *sessions) {
            auto& latest = last_start_by_server[session.server_id];
            latest = std::max(latest, session.started_at);
        }
    }
    std::unordered_map<std::uint64_t, std::uint64_t> last_use_by_mod;
    std::unordered_map<std::uint64_t, std::uint64_t> favorite_servers_by_mod;
    for (const auto& server : *catalog.servers) {
        const std::string id = desktop::server_id(server);
        const auto used = last_start_by_server.find(id);
        const bool favorite = catalog.local_index->favorites.contains(id);
        for (const auto& mod : server.mods) {
            if (used != last_start_by_server.end()) {
                auto& latest = last_use_by_mod[mod.workshop_id];
                latest = std::max(latest, used->second);
            }
        }
        if (favorite) {
            // A server that lists a mod twice still counts once for it.
            std::vector<std::uint64_t> ids;
            for (const auto& mod : server.mods) {
                ids.push_back(mod.workshop_id);
            }
            std::ranges::sort(ids);
            const auto [first, last] = std::ranges::unique(ids);
            ids.erase(first, last);
            for (const auto mod_id : ids) {
                ++favorite_servers_by_mod[mod_id];
            }
        }
    }
    struct Row {
        std::uint64_t id;
        const InstalledMod* mod;
    };
    std::vector<Row> rows;
    for (const auto& [id, mod] : catalog.local_index->installed) {
        rows.push_back({id, &mod});
    }
    std::ranges::stable_sort(
        rows, [](const Row& a, const Row& b) { return a.mod->size_bytes > b.mod->size_bytes; });
    core::JsonWriter writer;
    writer.begin_array();
    for (const auto& row : rows) {
        writer.begin_object();
        writer.key("workshopId");
        writer.string(std::to_string(row.id));
        writer.key("name");
        writer.string(row.mod->name);
        writer.key("sizeBytes");
        writer.number(row.mod->size_bytes);
        writer.key("usedByFavorites");
        const auto favorites = favorite_servers_by_mod.find(row.id);
        writer.number(favorites == favorite_servers_by_mod.end() ? std::uint64_t{0} : favorites->second);
        writer.key("lastUsed");
        if (const auto used = last_use_by_mod.find(row.id); used != last_use_by_mod.end()) {
            writer.string(date_text(used->second));
        } else {
            writer.null();
        }
        writer.key("outdated");
        writer.boolean(row.mod->needs_update);
        writer.key("verified");
        writer.boolean(row.mod->installed && !row.mod->downloading);
        writer.end_object();
    }
    writer.end_array();
    return writer.take();
}

std::string play_stats(const AppState& state) {
    struct Group {
        std::string server_id;
        std::string server_name;
        std::uint64_t total_secs = 0;
        std::uint64_t sessions = 0;
        std::string last_played;
    };
    std::vector<Group> groups;
    {
        std::unordered_map<std::string, std::size_t> group_of;
        auto sessions = state.sessions.read();
        for (const auto& session : *sessions) {
            if (!session.game_seen) {
                continue;
            }
            auto [it, added] = group_of.try_emplace(session.server_id, groups.size());
            if (added) {
                groups.push_back({session.server_id, session.server_name, 0, 0, {}});
            }
            auto& group = groups[it->second];
            ++group.sessions;
            const std::uint64_t end = session.ended_at.value_or(session.started_at);
            // Stored times come from a file anyone can edit: a sum past 64 bits stays at the top
            // instead of wrapping round to a small number.
            const std::uint64_t length = end > session.started_at ? end - session.started_at : 0;
            group.total_secs =
                length > UINT64_MAX - group.total_secs ? UINT64_MAX : group.total_secs + length;
            if (auto started = date_text(session.started_at); started > group.last_played) {
                group.last_played = std::move(started);
            }
        }
    }
    std::ranges::stable_sort(groups,
                             [](const Group& a, const Group& b) { return a.total_secs > b.total_secs; });
    core::JsonWriter writer;
    writer.begin_array();
    for (const auto& group : groups) {
        writer.begin_object();
        writer.key("serverId");
        writer.string(group.server_id);
        writer.key("serverName");
        writer.string(group.server_name);
        writer.key("totalSecs");
        writer.number(group.total_secs);
        writer.key("sessions");
        writer.number(group.sessions);
        writer.key("lastPlayed");
        writer.string(group.last_played);
        writer.end_object();
    }
    writer.end_array();
    return writer.take();
}

} // namespace vextral::desktop
