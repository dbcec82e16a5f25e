#pragma once

#include "base/app_handle.hpp"
#include "platform/process_list.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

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

// Ends every open session as of `now`, oldest first: one whose game was seen at `now` (at its start
// when `now` is earlier), one whose game was never seen at its start, with no time counted. The
// join calls it right before it adds its own session, with the time its game check found no game
// running, so sessions never overlap and no minute is counted twice. Under the sessions' write
// lock; answers the ended sessions, which the caller announces after saving.
[[nodiscard]] std::vector<EndedSession> end_open_sessions(AppState& state, std::uint64_t now);

// Sends session-ended for `ended`; a failure to send is ignored.
void announce_ended_session(const AppHandle& app, const EndedSession& ended);

// One pass without the sleep: no probe when no session is open; an ended session is saved
// (storage-error on failure) and announced with `session-ended`.
void session_watch_pass(AppHandle& app, platform::ProcessList& processes, std::uint64_t now);

// For ever: sleep `interval`, then one pass. The body of the thread "session-watcher".
[[noreturn]] void session_watcher(AppHandle& app,
                                  std::chrono::milliseconds interval = session_watch_interval);

// Passes every `interval` until `stop` is requested, which also cuts the sleep short. For a
// watcher that must end before the state it reaches goes away (the headless driver's).
void watch_sessions_until(AppHandle& app, std::chrono::milliseconds interval, std::stop_token stop);

// Starts session_watcher on its own detached thread named "session-watcher".
[[nodiscard]] std::expected<void, std::error_code>
spawn_session_watcher(AppHandle& app, std::chrono::milliseconds interval = session_watch_interval);

} // namespace vextral::desktop
