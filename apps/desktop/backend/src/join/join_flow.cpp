#include "join/join_flow.hpp"

#include "base/app_state.hpp"
#include "base/ended_sessions.hpp"
#include "base/operation_registry.hpp"
#include "catalog/live_check.hpp"
#include "catalog/server_rows.hpp"
#include "join/launch_args.hpp"
#include "mods/helper_runner.hpp"
#include "mods/mod_links.hpp"
#include "mods/mod_status.hpp"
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

Task<Step> download_mods(AppState& state, const EventSender& sender, const Host& host,
                         const std::vector<std::uint64_t>& ids, const OperationGuard& guard) {
    for (std::size_t first = 0; first < ids.size(); first += join_download_batch) {
        const auto last = std::min(ids.size(), first + join_download_batch);
        const std::vector<std::uint64_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                               ids.begin() + static_cast<std::ptrdiff_t>(last));
        auto output =
            co_await run_helper(state, sender, host, std::string(helper_download_command), batch, guard);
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
    // One handle of the link folder for the whole batch: a folder swapped for a link meanwhile
    // cannot send a link elsewhere.
    auto links = LinkFolder::open(paths.dayz);
    if (!links) {
        return std::unexpected(std::move(links.error()));
    }
    for (const auto id : ids) {
        if (auto live = check_cancelled(guard); !live) {
            return live;
        }
        if (auto closed = ensure_game_closed(host); !closed) {
            return closed;
        }
        if (auto linked = links->replace_mod_link(mod_link_name(id), paths.workshop / std::to_string(id));
            !linked) {
            return std::unexpected(
                command_error("operation_failed", display_link_removal_error(linked.error())));
        }
    }
    [[maybe_unused]] const auto removed = links->remove_broken_links();
    return ensure_game_closed(host);
}

// The game's arguments from the live record and the settings as they are now, and how they will
// reach the game, or why the game cannot be started. Decided before anything is downloaded or
// linked, so a join that cannot start the game changes nothing.
struct PlannedLaunch {
    std::vector<std::string> arguments;
    platform::GameLaunchPlan plan;
};

std::expected<PlannedLaunch, CommandError> plan_launch(platform::GameLauncher& launcher,
                                                       const AppState& state, const core::GamePaths& paths,
                                                       const core::Server& server, std::uint16_t game_port,
                                                       std::vector<std::uint64_t> ids,
                                                       const std::optional<std::string>& password) {
    Stored settings;
    {
        auto locked = state.settings.read();
        settings = *locked;
    }
    if (auto checked = check_launch_texts(password, settings.extra_launch_args); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto arguments = build_launch_args(LaunchPlan{
        .ip = server.ip,
        .mod_ids = std::move(ids),
        .link_folder_name = std::string(mod_link_folder_name),
        .extra_tokens = split_launch_tokens(settings.extra_launch_args),
        .password = password,
        .profile_name = settings.profile_name,
        .game_port = game_port,
    });
    auto plan = launcher.plan(platform::GameStart{paths.dayz, paths.library, arguments});
    if (!plan) {
        return std::unexpected(
            command_error("launch_failed", fmt::format("Could not start DayZ: {}", plan.error().text)));
    }
    return PlannedLaunch{std::move(arguments), std::move(*plan)};
}

// "exit status N" or "signal N".
std::string ended_with(const platform::ExitStatus& status) {
    if (status.code) {
        return fmt::format("exit status {}", *status.code);
    }
    if (status.signal) {
        return fmt::format("signal {}", *status.signal);
    }
    return "an unknown status";
}

// Waits until the game process shows, each probe on the blocking pool and the pauses on the host's
// clock, while watching the program that was started (and reading its error output): when it ends
// with an error before the game appeared, the join fails at once with its exit status and the last
// line it wrote to standard error, not at the deadline. An ending without error (the Steam client handing the
// request to the running client) only ends the watch. Fails with launch_timeout at the deadline.
Task<std::expected<void, CommandError>> wait_for_game(Runtime& runtime, const Host& host,
                                                      platform::DetachedProcess& launcher,
                                                      const platform::GameLaunchPlan& plan,
                                                      JoinTimings timings) {
    const Clock& clock = host.clock();
    const auto deadline = clock.monotonic_now() + timings.game_wait;
    const Host* probe = &host;
    bool launcher_ended = false;
    for (;;) {
        const bool running = co_await run_blocking(runtime, [probe] { return probe->game_running(); });
        if (running) {
            co_return std::expected<void, CommandError>{};
        }
        const auto now = clock.monotonic_now();
        if (now >= deadline) {
            co_return std::unexpected(command_error("launch_timeout",
                                                    "The DayZ game process did not appear within three "
                                                    "minutes. Check Steam and BattlEye, then retry."));
        }
        if (launcher_ended) {
            co_await clock.sleep_until(now + timings.game_poll);
            continue;
        }
        auto outcome = co_await (launcher.wait() || clock.sleep_until(now + timings.game_poll));
        if (outcome.index() == 1) {
            continue;
        }
        launcher_ended = true;
        const auto& status = std::get<0>(outcome);
        // Judged: nothing read any more would be kept, and whatever it started must not block on
        // a full buffer while the game is awaited.
        const auto line = status && !status->success() ? launcher.last_error_line() : std::string();
        launcher.release_error_output();
        if (status && !status->success()) {
            co_return std::unexpected(command_error(
                "launch_failed", fmt::format("Could not start DayZ: {} ({}) ended with {}{}", plan.route,
                                             plan.command.program.filename().string(), ended_with(*status),
                                             line.empty() ? std::string() : ": " + line)));
        }
    }
}

// Keeps the started program until it ends, then reaps it; the join has long answered by then. A
// task, not a thread: a Steam client that never exits holds no thread.
Task<void> reap_when_it_ends(std::unique_ptr<platform::DetachedProcess> started) {
    // Moved into a local: g++ 12 mishandles by-value coroutine parameters used across awaits.
    const auto process = std::move(started);
    [[maybe_unused]] const auto status = co_await process->wait();
}

struct Joined {
    core::Server server;
    // When the join's game check found no game running: older open sessions end then.
    std::uint64_t game_closed_at = 0;
};

Task<std::expected<Joined, CommandError>> run_join(AppState& state, Runtime& runtime,
                                                   const EventSender& sender, const Host& host,
                                                   const OperationGuard& guard, const std::string& server_id,
                                                   const std::optional<std::string>& password) {
    if (auto closed = ensure_game_closed(host); !closed) {
        co_return std::unexpected(std::move(closed.error()));
    }
    const std::uint64_t game_closed_at = unix_seconds(host.clock().wall_now());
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
    // The route first: the final arguments (the game connects to the port the server reports now;
    // the listed one may be stale) and how they reach the game, before anything is downloaded.
    const auto launch = plan_launch(host.game_launcher(), state, *paths, first->server, first->live_game_port,
                                    required, password);
    if (!launch) {
        co_return std::unexpected(launch.error());
    }
    spdlog::info("DayZ for {} will start through {}; its command line has {} characters", server_id,
                 launch->plan.route, launch->plan.command_line_length);
    if (auto refreshed = co_await refresh_mod_status(state, sender, host, required, guard); !refreshed) {
        co_return std::unexpected(std::move(refreshed.error()));
    }

    const auto downloads = mods_to_download(state, first->server);
    if (!downloads.empty()) {
        if (auto staged =
                set_stage_downloading(guard, fmt::format("Downloading {} Workshop mod(s)", downloads.size()));
            !staged) {
            co_return std::unexpected(std::move(staged.error()));
        }
        if (auto downloaded = co_await download_mods(state, sender, host, downloads, guard); !downloaded) {
            co_return std::unexpected(std::move(downloaded.error()));
        }
        if (auto refreshed = co_await refresh_mod_status(state, sender, host, required, guard); !refreshed) {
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

    if (auto final_stage = enter_final_stage(guard.registry(), operation_stage::launching,
                                             "Waiting for the DayZ game process");
        !final_stage) {
        co_return std::unexpected(std::move(final_stage.error()));
    }

    spdlog::info("starting DayZ for {} through {}: {}", server_id, launch->plan.route,
                 describe_launch_args(launch->arguments));
    auto started = host.game_launcher().start(launch->plan, co_await asio::this_coro::executor);
    if (!started) {
        co_return std::unexpected(
            command_error("launch_failed", fmt::format("Could not start DayZ: {}", started.error().text)));
    }
    auto waited = co_await wait_for_game(runtime, host, **started, launch->plan, host.join_timings());
    // The launch is judged: nothing the program writes from now on is kept.
    (*started)->release_error_output();
    runtime.spawn(reap_when_it_ends(std::move(*started)));
    if (!waited) {
        co_return std::unexpected(std::move(waited.error()));
    }
    co_return Joined{std::move(first->server), game_closed_at};
}

} // namespace

Task<std::expected<JoinResult, CommandError>> join_flow(AppState& state, Runtime& runtime,
                                                        const EventSender& sender, const Host& host,
                                                        std::string server_id_text,
                                                        std::optional<std::string> password_text) {
    // Moved into locals: g++ 12 mishandles by-value coroutine parameters used across awaits.
    const std::string server_id = std::move(server_id_text);
    const std::optional<std::string> password = std::move(password_text);
    auto guard = begin_operation(state.operations, operation_kind::join, server_id, {});
    if (!guard) {
        co_return std::unexpected(std::move(guard.error()));
    }
    auto joined = co_await run_join(state, runtime, sender, host, *guard, server_id, password);
    if (!joined) {
        finish_operation_guard(*guard, std::unexpected(joined.error()));
        co_return std::unexpected(std::move(joined.error()));
    }

    // An older session still open ends when this join found the game closed: two quick joins
    // must not count the same minutes twice. The new session keys on the listed id, which
    // favourites and links use, whatever port answered.
    const auto ended = end_open_sessions(state, joined->game_closed_at);
    {
        auto sessions = state.sessions.write();
        sessions->push_back(Session{desktop::server_id(joined->server), joined->server.name,
                                    unix_seconds(host.clock().wall_now()), std::nullopt, true});
    }
    if (auto saved = save_state(state); !saved) {
        emit_storage_error(sender, saved.error());
    }
    for (const auto& session : ended) {
        announce_ended_session(sender, session);
    }
    finish_operation_guard(*guard, std::string(join_finished_message));
    co_return JoinResult{true, std::string(join_result_message)};
}

} // namespace vextral::desktop
