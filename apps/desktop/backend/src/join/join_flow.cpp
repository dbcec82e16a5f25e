#include "join/join_flow.hpp"

#include "base/app_state.hpp"
#include "base/operation_registry.hpp"
#include "catalog/live_check.hpp"
#include "catalog/server_rows.hpp"
#include "join/launch_args.hpp"
#include "mods/helper_runner.hpp"
#include "mods/mod_links.hpp"
#include "mods/mod_status.hpp"
#include "platform/named_thread.hpp"
#include "runtime/gcc_bug_109224.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <vextral/core/game_paths.hpp>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

using namespace asio::experimental::awaitable_operators;

using Step = std::expected<void, CommandError>;

JoinTimings join_timings(const AppHandle& app) {
    if (const auto* registered = app.store().find<JoinTimings>()) {
        return *registered;
    }
    return JoinTimings{};
}

// The live check raced against the user's cancel request; the losing check is dropped, which
// closes its socket and writes nothing.
Task<std::expected<LiveCheck, CommandError>> checked_live(AppState& state, const std::string& server_id,
                                                          const OperationGuard& guard) {
    auto outcome = co_await (live_check(state, server_id) || wait_cancelled(guard));
    if (outcome.index() == 1) {
        co_return std::unexpected(operation_cancelled_error());
    }
    co_return std::move(std::get<0>(outcome));
}

std::vector<std::uint64_t> mod_ids(const core::Server& server) {
    std::vector<std::uint64_t> ids;
    ids.reserve(server.mods.size());
    for (const auto& mod : server.mods) {
        ids.push_back(mod.workshop_id);
    }
    return ids;
}

// The required mods Steam does not report ready, in the server's order.
std::vector<std::uint64_t> mods_to_download(const AppState& state, const core::Server& server) {
    const Catalog copy = catalog_snapshot(state);
    std::vector<std::uint64_t> ids;
    for (const auto& entry : required_mod_statuses(server.mods, *copy.local_index)) {
        if (entry.status != ModStatus::ok) {
            ids.push_back(entry.workshop_id);
        }
    }
    return ids;
}

Task<Step> download_mods(AppHandle& app, const Host& host, const std::vector<std::uint64_t>& ids,
                         const OperationGuard& guard) {
    for (std::size_t first = 0; first < ids.size(); first += join_download_batch) {
        const auto last = std::min(ids.size(), first + join_download_batch);
        const std::vector<std::uint64_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                               ids.begin() + static_cast<std::ptrdiff_t>(last));
        auto output = co_await run_helper(app, host, std::string(helper_download_command), batch, guard);
        if (!output) {
            co_return std::unexpected(std::move(output.error()));
        }
        if (!output->errors.empty()) {
            co_return std::unexpected(command_error("operation_failed", output->errors.front().message));
        }
        for (const auto id : batch) {
            if (std::ranges::find(output->installed, std::to_string(id)) == output->installed.end()) {
                co_return std::unexpected(
                    command_error("helper_protocol", "Steam did not confirm every download"));
            }
        }
    }
    co_return Step{};
}

Step link_mods(const Host& host, const core::GamePaths& paths, const std::vector<std::uint64_t>& ids,
               const OperationGuard& guard) {
    const auto links = paths.dayz / mod_link_folder_name;
    if (auto checked = check_link_folder(links); !checked) {
        return std::unexpected(storage_error_from(checked.error()));
    }
    for (const auto id : ids) {
        if (auto live = check_cancelled(guard); !live) {
            return live;
        }
        if (auto closed = ensure_game_closed(host); !closed) {
            return closed;
        }
        if (auto linked = replace_mod_link(links / mod_link_name(id), paths.workshop / std::to_string(id));
            !linked) {
            return std::unexpected(
                command_error("operation_failed", display_link_removal_error(linked.error())));
        }
    }
    [[maybe_unused]] const auto removed = remove_broken_links(links);
    return ensure_game_closed(host);
}

LaunchPlan launch_plan(const AppState& state, const core::Server& server, std::uint16_t game_port,
                       std::vector<std::uint64_t> ids, const std::optional<std::string>& password) {
    Stored settings;
    {
        auto locked = state.settings.read();
        settings = *locked;
    }
    return LaunchPlan{
        .ip = server.ip,
        .mod_ids = std::move(ids),
        .link_folder_name = std::string(mod_link_folder_name),
        .extra_tokens = split_launch_tokens(settings.extra_launch_args),
        .password = password,
        .profile_name = settings.profile_name,
        .game_port = game_port,
    };
}

// Reaps the started process whenever it ends; the join has long answered by then.
void wait_in_background(std::unique_ptr<platform::StartedProcess> process) {
    std::shared_ptr<platform::StartedProcess> shared(std::move(process));
    if (auto spawned = platform::spawn_named_thread("game-waiter", [shared] { shared->wait(); }); !spawned) {
        spdlog::warn("cannot watch the started game process: {}", spawned.error().message());
    }
}

// Polls until the game process shows, each probe on the blocking pool; false at the deadline.
Task<bool> wait_for_game(AppHandle& app, const Host& host, JoinTimings timings) {
    const Clock& clock = host.clock();
    const auto deadline = clock.monotonic_now() + timings.game_wait;
    const Host* probe = &host;
    for (;;) {
        const bool running = co_await run_blocking(app.runtime(), [probe] { return probe->game_running(); });
        if (running) {
            co_return true;
        }
        const auto now = clock.monotonic_now();
        if (now >= deadline) {
            co_return false;
        }
        co_await clock.sleep_until(now + timings.game_poll);
    }
}

struct Joined {
    core::Server server;
};

Task<std::expected<Joined, CommandError>> run_join(AppHandle& app, const Host& host,
                                                   const OperationGuard& guard, const std::string& server_id,
                                                   const std::optional<std::string>& password) {
    auto& state = require_app_state(app);
    if (auto closed = ensure_game_closed(host); !closed) {
        co_return std::unexpected(std::move(closed.error()));
    }
    const auto paths = clone_game_paths(state);
    if (!paths) {
        co_return std::unexpected(command_error(
            "operation_failed", "DayZ installation not found. Choose the game folder in Settings."));
    }
    if (!core::is_dayz_folder(paths->dayz)) {
        co_return std::unexpected(command_error(
            "dayz_missing", "The DayZ executables are missing. Check the game folder in Settings."));
    }

    auto first = co_await checked_live(state, server_id, guard);
    if (!first) {
        co_return std::unexpected(std::move(first.error()));
    }
    if (!first->server.mods_complete) {
        co_return std::unexpected(command_error(
            "mods_unverified", "The server's current mod list could not be verified. Try again."));
    }
    const auto required = mod_ids(first->server);
    if (auto refreshed = co_await refresh_mod_status(app, host, required, guard); !refreshed) {
        co_return std::unexpected(std::move(refreshed.error()));
    }

    const auto downloads = mods_to_download(state, first->server);
    if (!downloads.empty()) {
        if (auto staged =
                set_stage_downloading(guard, fmt::format("Downloading {} Workshop mod(s)", downloads.size()));
            !staged) {
            co_return std::unexpected(std::move(staged.error()));
        }
        if (auto downloaded = co_await download_mods(app, host, downloads, guard); !downloaded) {
            co_return std::unexpected(std::move(downloaded.error()));
        }
        if (auto refreshed = co_await refresh_mod_status(app, host, required, guard); !refreshed) {
            co_return std::unexpected(std::move(refreshed.error()));
        }
        if (auto staged = set_operation_stage(guard, operation_stage::checking,
                                              "Rechecking the server after downloads");
            !staged) {
            co_return std::unexpected(std::move(staged.error()));
        }
        auto second = co_await checked_live(state, server_id, guard);
        if (!second) {
            co_return std::unexpected(std::move(second.error()));
        }
        // The server may have restarted with other mods or moved while Steam downloaded.
        if (mod_ids(second->server) != required || second->live_game_port != first->live_game_port) {
            co_return std::unexpected(command_error(
                "server_changed", "Server requirements changed during preparation. Review and retry."));
        }
    }

    if (!mods_to_download(state, first->server).empty()) {
        co_return std::unexpected(
            command_error("mods_unverified", "Steam has not confirmed that all required mods are ready."));
    }
    if (auto staged = set_operation_stage(guard, operation_stage::linking,
                                          "Linking verified mods into the DayZ folder");
        !staged) {
        co_return std::unexpected(std::move(staged.error()));
    }
    if (auto linked = link_mods(host, *paths, required, guard); !linked) {
        co_return std::unexpected(std::move(linked.error()));
    }

    // The game connects to the port the server reports now; the listed one may be stale.
    const auto plan = launch_plan(state, first->server, first->live_game_port, required, password);
    auto arguments = build_launch_args(plan);
    if (auto final_stage = enter_final_stage(guard.registry(), operation_stage::launching,
                                             "Waiting for the DayZ game process");
        !final_stage) {
        co_return std::unexpected(std::move(final_stage.error()));
    }

    spdlog::info("starting DayZ for {}: {}", server_id, describe_launch_args(arguments));
    auto started = host.game_launcher().start_game(platform::GameStart{
        .dayz_folder = paths->dayz, .library = paths->library, .arguments = std::move(arguments)});
    if (!started) {
        co_return std::unexpected(
            command_error("launch_failed", fmt::format("Could not start DayZ: {}", started.error().text)));
    }
    wait_in_background(std::move(*started));

    if (!co_await wait_for_game(app, host, join_timings(app))) {
        co_return std::unexpected(command_error("launch_timeout",
                                                "The DayZ game process did not appear within three "
                                                "minutes. Check Steam and BattlEye, then retry."));
    }
    co_return Joined{std::move(first->server)};
}

} // namespace

Task<std::expected<JoinResult, CommandError>> join_flow(AppHandle& app, const Host& host,
                                                        std::string server_id_text,
                                                        std::optional<std::string> password_text) {
    // Moved into locals: g++ 12 mishandles by-value coroutine parameters used across awaits.
    const std::string server_id = std::move(server_id_text);
    const std::optional<std::string> password = std::move(password_text);
    auto& state = require_app_state(app);
    auto guard = begin_operation(state.operations, operation_kind::join, server_id, {});
    if (!guard) {
        co_return std::unexpected(std::move(guard.error()));
    }
    auto joined = co_await run_join(app, host, *guard, server_id, password);
    if (!joined) {
        finish_operation_guard(*guard, std::unexpected(joined.error()));
        co_return std::unexpected(std::move(joined.error()));
    }

    // The session keys on the listed id, which favourites and links use, whatever port answered.
    {
        auto sessions = state.sessions.write();
        sessions->push_back(Session{desktop::server_id(joined->server), joined->server.name,
                                    unix_seconds(host.clock().wall_now()), std::nullopt, true});
    }
    if (auto saved = save_state(state); !saved) {
        emit_storage_error(app, saved.error());
    }
    finish_operation_guard(*guard, std::string(join_finished_message));
    co_return JoinResult{true, std::string(join_result_message)};
}

} // namespace vextral::desktop
