#include "mods/installed_mods_scan.hpp"

#include "base/operation_registry.hpp"
#include "mods/helper_runner.hpp"
#include "platform/folder_listing.hpp"

#include <algorithm>
#include <spdlog/spdlog.h>
#include <vextral/core/json.hpp>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

constexpr std::string_view verified_message = "Installed mods checked";

std::optional<std::uint64_t> workshop_id_of(std::string_view name) {
    const auto id = core::parse_u64_text(name);
    if (!id || *id == 0) {
        return std::nullopt;
    }
    return *id;
}

// Sizes come from the listings alone; links are neither followed nor counted. An explicit stack,
// so no depth of nested folders can exhaust the thread's stack.
std::expected<std::uint64_t, CommandError> folder_size(const std::filesystem::path& folder,
                                                       const ScanCancel& cancel) {
    std::uint64_t total = 0;
    std::vector<std::filesystem::path> pending{folder};
    while (!pending.empty()) {
        if (cancel && cancel()) {
            return std::unexpected(operation_cancelled_error());
        }
        const std::filesystem::path current = std::move(pending.back());
        pending.pop_back();
        auto entries = platform::list_folder(current);
        if (!entries) {
            spdlog::warn("mod scan: skipping {}: {}", current.string(), entries.error().message());
            continue;
        }
        for (auto& entry : *entries) {
            if (cancel && cancel()) {
                return std::unexpected(operation_cancelled_error());
            }
            if (entry.kind == platform::FolderEntry::Kind::directory) {
                pending.push_back(current / entry.name);
            } else if (entry.kind != platform::FolderEntry::Kind::link) {
                total += entry.size;
            }
        }
    }
    return total;
}

ModMeta read_meta(const std::filesystem::path& folder) {
    // Regular files only and bounded: a FIFO or a huge file named meta.cpp must not stall the scan.
    auto bytes = platform::read_regular_file(folder / "meta.cpp", max_meta_cpp_bytes);
    if (!bytes || !core::is_valid_utf8(*bytes)) {
        return {};
    }
    return parse_meta_cpp(*bytes);
}

Task<std::expected<void, CommandError>> verify_after_begin(AppState& state, Runtime& runtime,
                                                           const EventSender& sender, const Host& host,
                                                           const OperationGuard& guard) {
    if (auto closed = ensure_game_closed(host); !closed) {
        co_return std::unexpected(std::move(closed.error()));
    }
    const ScanCancel cancel = [&guard] { return !check_cancelled(guard); };
    const ScanCancel* cancel_ptr = &cancel;
    AppState* state_ptr = &state;
    auto scanned = co_await run_blocking(
        runtime, [state_ptr, cancel_ptr] { return scan_installed_mods(*state_ptr, *cancel_ptr); });
    if (!scanned) {
        co_return std::unexpected(std::move(scanned.error()));
    }
    if (auto live = check_cancelled(guard); !live) {
        co_return live;
    }
    emit_mods_updated(state, sender);
    const std::vector<std::uint64_t> ids = installed_mod_ids(catalog_snapshot(state).local_index->installed);
    if (ids.empty()) {
        co_return std::expected<void, CommandError>{};
    }
    co_return co_await refresh_mod_status(state, sender, host, ids, guard);
}

// The mods as the folder holds them, listed without Steam and without an operation, so nothing is
// published. Only while DayZ runs: every operation that changes the table is refused then, so no
// other scan or status refresh can meet this one.
Task<void> list_while_game_runs(AppState& state, Runtime& runtime, const EventSender& sender) {
    AppState* state_ptr = &state;
    auto scanned = co_await run_blocking(runtime, [state_ptr] { return scan_installed_mods(*state_ptr); });
    if (!scanned) {
        spdlog::info("start-up mod listing: {}", scanned.error().message);
        co_return;
    }
    emit_mods_updated(state, sender);
}

// Whether a check of the installed mods has ended well since the operation `before` (none: since
// the start): the last operation is such a check and not that one.
bool checked_since(const AppState& state, const std::optional<std::string>& before) {
    const auto last = state.operations->current();
    return last && last->kind == operation_kind::verify && last->state == operation_state::done &&
           last->operation_id != before;
}

// The start-up check put off while DayZ ran: it waits on the host's clock until the game has closed
// and no other operation runs, then checks the mods once. Its own outcome is only logged, as the
// start-up check's is.
Task<void> check_once_game_closed(AppState& state, Runtime& runtime, const EventSender& sender,
                                  const Host& host) {
    const auto before = state.operations->current();
    const std::optional<std::string> last_before =
        before ? std::optional<std::string>(before->operation_id) : std::nullopt;
    const Clock& clock = host.clock();
    for (;;) {
        co_await clock.sleep_until(clock.monotonic_now() + closed_game_poll);
        if (checked_since(state, last_before)) {
            spdlog::info("start-up mod check: the mods were checked since DayZ closed");
            co_return;
        }
        // The probe walks the process list: blocking work, off the runtime's workers.
        const Host* probe = &host;
        if (co_await run_blocking(runtime, [probe] { return probe->game_running(); })) {
            continue;
        }
        const auto checked = co_await verify_mods_task(state, runtime, sender, host);
        if (checked) {
            spdlog::info("start-up mod check ran once DayZ had closed");
            co_return;
        }
        // Another operation holds the slot, or the game started again between the look and the
        // check: the next look tries again. Anything else ends it, as at start-up.
        if (checked.error().code != operation_busy_code && checked.error().code != game_running_code) {
            spdlog::info("start-up mod check: {}", checked.error().message);
            co_return;
        }
    }
}

} // namespace

std::expected<InstalledTable, CommandError> scan_workshop_folder(const std::filesystem::path& workshop,
                                                                 const ScanCancel& cancel) {
    InstalledTable mods;
    auto entries = platform::list_folder(workshop);
    if (!entries) {
        return mods;
    }
    for (const auto& entry : *entries) {
        if (cancel && cancel()) {
            return std::unexpected(operation_cancelled_error());
        }
        const auto id = workshop_id_of(entry.name);
        if (!id || entry.kind != platform::FolderEntry::Kind::directory) {
            continue;
        }
        const std::filesystem::path folder = workshop / entry.name;
        ModMeta meta = read_meta(folder);
        auto size = folder_size(folder, cancel);
        if (!size) {
            return std::unexpected(std::move(size.error()));
        }
        InstalledMod mod;
        mod.workshop_id = *id;
        mod.name = meta.name ? std::move(*meta.name) : std::to_string(*id);
        mod.folder = folder;
        mod.size_bytes = *size;
        mod.timestamp = meta.timestamp.value_or(0);
        mods.insert_or_assign(*id, std::move(mod));
    }
    return mods;
}

std::expected<void, CommandError> scan_installed_mods(AppState& state, const ScanCancel& cancel) {
    if (cancel && cancel()) {
        return std::unexpected(operation_cancelled_error());
    }
    InstalledTable mods;
    if (const auto paths = clone_game_paths(state)) {
        auto scanned = scan_workshop_folder(paths->workshop, cancel);
        if (!scanned) {
            return std::unexpected(std::move(scanned.error()));
        }
        mods = std::move(*scanned);
    }
    if (cancel && cancel()) {
        return std::unexpected(operation_cancelled_error());
    }
    auto catalog = state.catalog.write();
    make_local_index_mut(*catalog).installed = std::move(mods);
    ++catalog->list_revision;
    return {};
}

std::vector<std::uint64_t> installed_mod_ids(const InstalledTable& installed) {
    std::vector<std::uint64_t> ids;
    ids.reserve(installed.size());
    for (const auto& [id, mod] : installed) {
        ids.push_back(id);
    }
    return ids;
}

Task<std::expected<void, CommandError>> verify_mods_task(AppState& state, Runtime& runtime,
                                                         const EventSender& sender, const Host& host) {
    auto guard = begin_operation(state.operations, operation_kind::verify, std::nullopt, {});
    if (!guard) {
        co_return std::unexpected(std::move(guard.error()));
    }
    auto result = co_await verify_after_begin(state, runtime, sender, host, *guard);
    finish_operation_guard(*guard, result ? OperationResult(std::string(verified_message))
                                          : OperationResult(std::unexpected(result.error())));
    emit_mods_updated(state, sender);
    co_return result;
}

Task<std::expected<void, CommandError>> verify_mods_on_request(AppState& state, Runtime& runtime,
                                                               const EventSender& sender, const Host& host) {
    if (!clone_game_paths(state)) {
        co_return std::unexpected(CommandError{
            .code = "no_dayz_folder",
            .message =
                "There are no mods to check: DayZ was not found on this computer. Install Steam and DayZ, "
                "or choose the DayZ folder in Settings → Game.",
            .retryable = false});
    }
    co_return co_await verify_mods_task(state, runtime, sender, host);
}

Task<void> startup_mod_check(AppState& state, Runtime& runtime, const EventSender& sender, const Host& host) {
    // Nobody asked for this check, so it says only what it did. Without a DayZ folder there is
    // nothing to check: "Installed mods checked" would be a success without any work.
    if (!clone_game_paths(state)) {
        spdlog::info("start-up mod check skipped: no DayZ folder is known");
        co_return;
    }
    // With DayZ running it would only end in "Close DayZ", a red banner the player did nothing to
    // earn. The mods are listed as not yet confirmed by Steam until the game has closed, when the
    // check runs; every change meanwhile (a join, an update, a repair) checks them with Steam
    // before it starts.
    if (host.game_running()) {
        spdlog::info("start-up mod check put off: DayZ is running");
        co_await list_while_game_runs(state, runtime, sender);
        co_await check_once_game_closed(state, runtime, sender, host);
        co_return;
    }
    if (auto verified = co_await verify_mods_task(state, runtime, sender, host); !verified) {
        spdlog::info("start-up mod check: {}", verified.error().message);
    }
}

void start_mod_verification(AppState& state, Runtime& runtime, const EventSender& sender, const Host& host) {
    runtime.spawn(startup_mod_check(state, runtime, sender, host));
}

} // namespace vextral::desktop
