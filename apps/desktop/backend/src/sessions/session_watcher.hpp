#pragma once

#include "base/app_handle.hpp"
#include "base/ended_sessions.hpp"
#include "base/host.hpp"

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

// The decision of one pass on the newest open session, under the sessions' write lock: marks it
// seen, ends it, or leaves it. Answers the ended session.
[[nodiscard]] std::optional<EndedSession> settle_open_session(AppState& state, bool game_running,
                                                              std::uint64_t now);

// What the watcher remembers from one pass to the next; only its own thread touches it. Besides
// the sessions it follows DayZ itself whenever the page may believe it runs: a game running when
// the program started, one a refused operation or the settings answer found. The page learns a
// game runs from those answers, so without a session nobody would tell it the game has gone.
struct GameFollow {
    // The first pass looks whether DayZ runs as the program starts.
    bool first_pass = true;
    // DayZ ran at the last look, or another part saw it since: every pass looks until it has gone.
    bool following = false;
    // The last operation refused because DayZ ran that the watcher has taken in.
    std::string refusal_taken;
};

// One pass without the wait, at the host clock's wall time. The game is probed only at the first
// pass, while a session is open and while the game is followed. An ended session is saved
// (storage-error on failure) and announced with `session-ended`; a followed game that has gone
// without a session is announced with `session-ended` and no server id. A game another part saw
// since the last pass is followed from this pass on, and its end told no earlier than the next:
// the page hears that it runs (the refusal's operation-status, the settings answer) first.
void session_watch_pass(AppHandle& app, const Host& host, GameFollow& follow);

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
