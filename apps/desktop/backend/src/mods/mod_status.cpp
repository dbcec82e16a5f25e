/*
 * Keeps the installed-mod table in line with Steam. refresh_mod_status first marks the requested
 * rows unconfirmed, then asks the helper for their status in batches. store_batch writes each
 * answer under the catalog write lock, and each write moves list_revision on. Batches written
 * before a failure stay, and rows not yet reached stay marked not installed.
 */
#include "mods/mod_status.hpp"

#include "base/app_state.hpp"
#include "bridge/events.hpp"
#include "mods/helper_runner.hpp"

#include <algorithm>
#include <string>
#include <vector>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

// Clears installed only on rows that already exist; ids with no row are skipped. The revision
// moves on even when nothing changed.
void mark_unconfirmed(AppState& state, std::span<const std::uint64_t> ids) {
    auto catalog = state.catalog.write();
    auto& installed = make_local_index_mut(*catalog).installed;
    for (const auto id : ids) {
        if (auto row = installed.find(id); row != installed.end()) {
            row->second.installed = false;
        }
    }
    ++catalog->list_revision;
}

// Folder checks run under the write lock, so readers wait for at most one batch of them.
void store_batch(AppState& state, const std::filesystem::path& workshop, std::span<const std::uint64_t> batch,
                 const HelperOutput& output) {
    auto catalog = state.catalog.write();
    auto& installed = make_local_index_mut(*catalog).installed;
    for (const auto id : batch) {
        const std::string key = std::to_string(id);
        // States are keyed by the id's decimal text. at() throws std::out_of_range if the helper
        // answered under other keys, even when the count matched.
        const SteamState& steam = output.states.at(key);
        if (!steam.installed) {
            installed.erase(id);
            continue;
        }
        // A new row takes its digits as its name until a folder scan gives it one.
        auto [entry, added] = installed.try_emplace(id);
        InstalledMod& row = entry->second;
        if (added) {
            row.name = key;
        }
        row.workshop_id = id;
        row.folder = steam.folder ? std::filesystem::path(*steam.folder) : std::filesystem::path();
        row.size_bytes = steam.size_on_disk;
        row.timestamp = steam.timestamp;
        // Counted as installed only when Steam names a folder and that folder resolves to
        // <workshop>/<id>.
        row.installed = steam.folder && reported_folder_matches(row.folder, workshop / key);
        row.needs_update = steam.needs_update;
        row.downloading = steam.downloading;
    }
    ++catalog->list_revision;
}

} // namespace

void emit_mods_updated(const AppState& state, const EventSender& sender) {
    const std::uint64_t revision = catalog_snapshot(state).list_revision;
    sender.emit<events::mods_updated>(ModsUpdated{revision});
}

bool reported_folder_matches(const std::filesystem::path& reported, const std::filesystem::path& expected) {
    std::error_code error;
    // is_directory follows links, so a link to a folder passes.
    if (!std::filesystem::is_directory(reported, error) || error) {
        return false;
    }
    // Both paths must exist for canonical to succeed; either failing gives false.
    const auto reported_canonical = std::filesystem::canonical(reported, error);
    if (error) {
        return false;
    }
    const auto expected_canonical = std::filesystem::canonical(expected, error);
    if (error) {
        return false;
    }
    return reported_canonical == expected_canonical;
}

Task<std::expected<void, CommandError>> refresh_mod_status(AppState& state, const EventSender& sender,
                                                           const Host& host,
                                                           std::span<const std::uint64_t> ids,
                                                           const OperationGuard& guard) {
    const auto paths = clone_game_paths(state);
    if (!paths) {
        co_return std::unexpected(command_error("operation_failed", "DayZ installation not found"));
    }
    // A batch holding an id twice would get one state for two ids and fail the count check.
    const std::vector<std::uint64_t> requested = distinct_ids(ids);

    // Marking first means a refresh that fails partway leaves the unconfirmed rows shown as not
    // installed, not as stale installs.
    mark_unconfirmed(state, requested);
    emit_mods_updated(state, sender);

    // Example: 300 distinct ids with a batch size of 128 give runs of 128, 128 and 44; the last
    // run's size is min(128, 300 - 256).
    for (std::size_t start = 0; start < requested.size(); start += helper_batch_size) {
        const auto batch =
            std::span(requested).subspan(start, std::min(helper_batch_size, requested.size() - start));
        auto output =
            co_await run_helper(state, sender, host, std::string(helper_status_command), batch, guard);
        if (!output) {
            co_return std::unexpected(std::move(output.error()));
        }
        // One item error fails the whole refresh and discards this batch's states.
        if (!output->errors.empty()) {
            co_return std::unexpected(command_error("operation_failed", output->errors.front().message));
        }
        if (output->states.size() != batch.size()) {
            co_return std::unexpected(
                command_error(helper_protocol_code, "Steam did not return every requested mod status"));
        }
        store_batch(state, paths->workshop, batch, *output);
    }

    // Sent only on success; every failure path returns before reaching here.
    emit_mods_updated(state, sender);
    co_return std::expected<void, CommandError>{};
}

} // namespace vextral::desktop
