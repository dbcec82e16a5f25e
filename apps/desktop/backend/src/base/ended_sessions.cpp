/*
 * Closes each open session in place under the sessions' write lock, and sends the session-ended
 * event for an ended one.
 */
#include "base/ended_sessions.hpp"

#include "base/app_state.hpp"
#include "bridge/events.hpp"

#include <algorithm>
#include <vextral/core/json.hpp>

namespace vextral::desktop {

std::vector<EndedSession> end_open_sessions(AppState& state, std::uint64_t now) {
    std::vector<EndedSession> ended;
    auto sessions = state.sessions.write();
    for (auto& session : *sessions) {
        if (session.ended_at) {
            continue;
        }
        // Example: with started_at 1000, now 1600 and the game seen, the end is 1600 and secs is
        // 600. With now 900 the end is 1000 and secs is 0. A game never seen ends at its start.
        const std::uint64_t end = session.game_seen ? std::max(now, session.started_at) : session.started_at;
        session.ended_at = end;
        ended.push_back(EndedSession{session.server_id, end - session.started_at});
    }
    return ended;
}

void announce_ended_session(const EventSender& sender, const EndedSession& ended) {
    sender.emit<events::session_ended>(ended);
}

} // namespace vextral::desktop
