#pragma once

#include "base/app_handle.hpp"
#include "base/host.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

namespace vextral::desktop {

class AppState;

inline constexpr std::chrono::seconds session_watch_interval{3};
// A session whose game never appeared is ended, with no time counted, after this long.
inline constexpr std::uint64_t unseen_session_grace_secs = 180;

struct EndedSession {
    std::string server_id;
    std::uint64_t secs = 0;

    bool operator==(const EndedSession&) const = default;
};

// The decision of one pass on the newest open session, under the sessions' write lock: marks it
// seen, ends it, or leaves it. Answers the ended session.
[[nodiscard]] std::optional<EndedSession> settle_open_session(AppState& state, bool game_running,
                                                              std::uint64_t now);

// One pass without the wait, at the host clock's wall time: no probe when no session is open; an
// ended session is saved (storage-error on failure) and announced with `session-ended`.
void session_watch_pass(AppHandle& app, const Host& host);

// A pass every `interval` of the host's clock until `stop` is requested, which also cuts the wait
// short. The program's watcher is never stopped; the headless driver's ends before the state it
// reaches goes away.
void watch_sessions(AppHandle& app, const Host& host, std::chrono::milliseconds interval,
                    const std::stop_token& stop);

// Starts watch_sessions, never stopped, on its own detached thread named "session-watcher".
[[nodiscard]] std::expected<void, std::error_code>
spawn_session_watcher(AppHandle& app, const Host& host,
                      std::chrono::milliseconds interval = session_watch_interval);

} // namespace vextral::desktop
