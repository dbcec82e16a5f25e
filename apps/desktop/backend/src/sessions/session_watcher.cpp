/*
 * Follows DayZ from a background thread so sessions get ended and the page learns when the game
 * has gone. Each pass takes the sightings other parts recorded, decides whether to probe the game,
 * settles the newest open session, then saves and announces any end. GameFollow carries what a
 * pass needs from the last one, so passes must run one after another on the same watcher.
 */
#include "sessions/session_watcher.hpp"

#include "base/app_state.hpp"
#include "base/operation_registry.hpp"
#include "bridge/events.hpp"
#include "platform/named_thread.hpp"

#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

bool any_open(const AppState& state) {
    auto sessions = state.sessions.read();
    for (const auto& session : *sessions) {
        if (!session.ended_at) {
            return true;
        }
    }
    return false;
}

// Whether another part saw DayZ running since the last pass: the settings answer's probe, or an
// operation refused because the game ran (each refusal taken in once).
bool take_sightings(AppState& state, GameFollow& follow) {
    // The exchange clears the flag, so each sighting is taken in by exactly one pass.
    bool sighted = state.game_sighted.exchange(false);
    const auto current = state.operations->current();
    // A refused operation stays current over many passes; comparing its id with refusal_taken
    // makes it count as a sighting only once.
    if (current && current->state == operation_state::error && current->error &&
        current->error->code == game_running_code && current->operation_id != follow.refusal_taken) {
        follow.refusal_taken = current->operation_id;
        sighted = true;
    }
    return sighted;
}

} // namespace

std::optional<EndedSession> settle_open_session(AppState& state, bool game_running, std::uint64_t now) {
    auto sessions = state.sessions.write();
    // Searched newest first, and the first open session found decides the pass, so older open
    // sessions are left as they are.
    for (auto it = sessions->rbegin(); it != sessions->rend(); ++it) {
        if (it->ended_at) {
            continue;
        }
        // A wall clock behind the start gives 0 rather than a wrapped difference.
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
        // A seen session whose game has gone ends now: started at 1,000, now 4,600, it reports
        // 3,600 s.
        it->ended_at = now;
        return EndedSession{it->server_id, elapsed};
    }
    return std::nullopt;
}

void session_watch_pass(AppHandle& app, const Host& host, GameFollow& follow) {
    auto& state = require_app_state(app);
    const bool sighted = take_sightings(state, follow);
    const bool look = follow.first_pass || follow.following || any_open(state);
    follow.first_pass = false;
    if (!look) {
        // Looked at from the next pass on.
        follow.following = sighted;
        return;
    }
    const bool running = host.game_running();
    const auto ended = settle_open_session(state, running, unix_seconds(host.clock().wall_now()));
    // Tells the page the game has gone only when it was followed, no session ended for it and no
    // fresh sighting says it just appeared.
    const bool followed_game_gone = !ended && follow.following && !running && !sighted;
    // A game just sighted that is gone already is told at the next pass, after its sighting.
    follow.following = running || (sighted && !ended);
    if (ended) {
        // Saved before announcing; a failed save is reported as a storage error, yet the end is
        // still announced.
        if (auto saved = save_state(state); !saved) {
            emit_storage_error(app.events(), saved.error());
        }
        announce_ended_session(app.events(), *ended);
    } else if (followed_game_gone) {
        announce_ended_session(app.events(), EndedSession{std::nullopt, 0});
    }
}

void watch_sessions(AppHandle& app, const Host& host, std::chrono::milliseconds interval,
                    const std::stop_token& stop) {
    const Clock& clock = host.clock();
    GameFollow follow;
    // wait_until answers false once stop is requested, which ends the loop.
    while (clock.wait_until(clock.monotonic_now() + interval, stop)) {
        session_watch_pass(app, host, follow);
    }
}

std::expected<void, std::error_code> spawn_session_watcher(AppHandle& app, const Host& host,
                                                           std::chrono::milliseconds interval) {
    // app and host are captured by reference and must outlive the thread; a default stop_token can
    // never be stopped.
    return platform::spawn_named_thread("session-watcher", [&app, &host, interval] {
        watch_sessions(app, host, interval, std::stop_token{});
    });
}

} // namespace vextral::desktop
