#include "sessions/session_watcher.hpp"

#include "base/app_state.hpp"
#include "bridge/events.hpp"
#include "operations/game_process.hpp"
#include "platform/named_thread.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

std::uint64_t unix_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

bool any_open(const AppState& state) {
    auto sessions = state.sessions.read();
    for (const auto& session : *sessions) {
        if (!session.ended_at) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<EndedSession> settle_open_session(AppState& state, bool game_running, std::uint64_t now) {
    auto sessions = state.sessions.write();
    for (auto it = sessions->rbegin(); it != sessions->rend(); ++it) {
        if (it->ended_at) {
            continue;
        }
        const std::uint64_t elapsed = now > it->started_at ? now - it->started_at : 0;
        if (!it->game_seen) {
            if (game_running) {
                it->game_seen = true;
            } else if (elapsed > unseen_session_grace_secs) {
                it->ended_at = it->started_at;
                return EndedSession{it->server_id, 0};
            }
            return std::nullopt;
        }
        if (game_running) {
            return std::nullopt;
        }
        it->ended_at = now;
        return EndedSession{it->server_id, elapsed};
    }
    return std::nullopt;
}

void session_watch_pass(AppHandle& app, platform::ProcessList& processes, std::uint64_t now) {
    auto& state = require_app_state(app);
    if (!any_open(state)) {
        return;
    }
    const bool running = game_process_running(processes);
    const auto ended = settle_open_session(state, running, now);
    if (!ended) {
        return;
    }
    if (auto saved = save_state(state); !saved) {
        emit_storage_error(app, saved.error());
    }
    announce_ended_session(app, *ended);
}

void session_watcher(AppHandle& app, std::chrono::milliseconds interval) {
    auto processes = platform::open_process_list();
    for (;;) {
        std::this_thread::sleep_for(interval);
        session_watch_pass(app, *processes, unix_now());
    }
}

void watch_sessions_until(AppHandle& app, std::chrono::milliseconds interval, std::stop_token stop) {
    auto processes = platform::open_process_list();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested()) {
        session_watch_pass(app, *processes, unix_now());
    }
}

std::expected<void, std::error_code> spawn_session_watcher(AppHandle& app,
                                                           std::chrono::milliseconds interval) {
    return platform::spawn_named_thread("session-watcher",
                                        [&app, interval] { session_watcher(app, interval); });
}

} // namespace vextral::desktop
