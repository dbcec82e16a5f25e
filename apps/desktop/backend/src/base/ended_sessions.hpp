#pragma once

// How play sessions end: the record of an ended session, the rule that ends every open one, and
// the session-ended event. The session watcher ends the session of a game that has gone, and tells
// the end of a game it followed without a session (one the program did not start); the join ends
// older open ones before it adds its own.

#include "base/app_handle.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

class AppState;

// A session that has just ended: its server id and the whole seconds it lasted. A game the program
// did not start has no session: its end carries no server id and no time, which nothing counts.
struct EndedSession {
    std::optional<std::string> server_id;
    std::uint64_t secs = 0;

    bool operator==(const EndedSession&) const = default;
};

// Ends every open session as of `now`, oldest first: one whose game was seen at `now` (at its start
// when `now` is earlier), one whose game was never seen at its start, with no time counted. The
// join calls it right before it adds its own session, with the time its game check found no game
// running, so sessions never overlap and no minute is counted twice. Takes the sessions' write
// lock; answers the ended sessions, which the caller announces after saving.
[[nodiscard]] std::vector<EndedSession> end_open_sessions(AppState& state, std::uint64_t now);

// Sends session-ended {"serverId","secs"} for `ended` (serverId null for a game without a
// session); a failure to send is ignored.
void announce_ended_session(const EventSender& sender, const EndedSession& ended);

} // namespace vextral::desktop

// The payload of the session-ended event.
template <> struct vextral::core::JsonRecord<vextral::desktop::EndedSession> {
    using T = vextral::desktop::EndedSession;
    static constexpr std::string_view name = "EndedSession";
    static constexpr auto fields =
        std::make_tuple(json_required<&T::server_id>("serverId"), json_required<&T::secs>("secs"));
};
