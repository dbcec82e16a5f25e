/*
 * Turns recorded play sessions into the page's two views: the play-time progression and per-server
 * stats. counted_play_secs sums the capped lengths of seen sessions and progression_for maps that
 * total to a level, progress and skins. play_stats_rows groups seen sessions by server with
 * uncapped time. progression and play_stats only take the sessions under the state's read lock and
 * hand them to these pure functions.
 */
#include "sessions/play_time.hpp"

#include "mods/mod_views.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace vextral::desktop {
namespace {

// Clamps at the maximum instead of wrapping: with a = max - 1 and b = 5 the sum would overflow, so
// the answer is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

} // namespace

Progression progression_for(std::uint64_t total_secs) {
    Progression out;
    out.total_secs = total_secs;
    // The level is one more than the whole levels played, capped: 15,000 s gives 15,000 / 7,200 =
    // 2, so level 3, and from 352,800 s on it stays 50.
    out.level = std::min(total_secs / level_secs + 1, max_level);
    // Below the last level the progress is the rest within the level, 15,000 s giving 600 of
    // 7,200; at level 50 both are 0, so no next level is shown.
    if (total_secs < max_level_secs) {
        out.xp_into_level = total_secs % level_secs;
        out.xp_for_next = level_secs;
    } else {
        out.xp_into_level = 0;
        out.xp_for_next = 0;
    }
    // skin_unlocks rises by at_secs, so the first entry not yet reached is the next unlock: 20,000
    // s unlocks field and clean, with cinematic next at 72,000.
    for (const auto& unlock : skin_unlocks) {
        if (unlock.at_secs <= total_secs) {
            out.unlocked_skins.emplace_back(unlock.skin);
        } else if (!out.next_unlock) {
            out.next_unlock = SkinUnlock{std::string(unlock.skin), unlock.at_secs};
        }
    }
    return out;
}

std::uint64_t counted_play_secs(std::span<const Session> sessions, std::uint64_t now) {
    std::uint64_t total = 0;
    for (const auto& session : sessions) {
        if (!session.game_seen) {
            continue;
        }
        // An open session counts up to `now`, then at most 86,400 s, so each session adds at most
        // one day.
        const std::uint64_t end = session.ended_at.value_or(now);
        const std::uint64_t length = end > session.started_at ? end - session.started_at : 0;
        total = saturating_add(total, std::min(length, max_counted_session_secs));
    }
    return total;
}

Progression progression(const AppState& state, std::uint64_t now) {
    std::uint64_t total = 0;
    {
        // The read guard lives only in this block, so the lock is released before progression_for
        // builds its answer.
        auto sessions = state.sessions.read();
        total = counted_play_secs(*sessions, now);
    }
    return progression_for(total);
}

std::vector<PlayStatsRow> play_stats_rows(std::span<const Session> sessions) {
    struct Group {
        PlayStatsRow row;
        std::uint64_t last_start = 0;
    };
    std::vector<Group> groups;
    // The keys view the sessions' own server_id strings and stay valid while the span does; groups
    // keep first-seen order, which the stable sort keeps for equal totals.
    std::unordered_map<std::string_view, std::size_t> group_of;
    for (const auto& session : sessions) {
        if (!session.game_seen) {
            continue;
        }
        auto [it, added] = group_of.try_emplace(session.server_id, groups.size());
        if (added) {
            Group group;
            group.row.server_id = session.server_id;
            group.row.server_name = session.server_name;
            group.last_start = session.started_at;
            groups.push_back(std::move(group));
        }
        auto& group = groups[it->second];
        // An open session ends at its own start here, so it adds 0 s but still counts as a
        // session.
        const std::uint64_t end = session.ended_at.value_or(session.started_at);
        group.row.total_secs =
            saturating_add(group.row.total_secs, end > session.started_at ? end - session.started_at : 0);
        ++group.row.sessions;
        // Compared as numbers: the texts of years past 9999 would not sort like the times.
        group.last_start = std::max(group.last_start, session.started_at);
    }
    std::vector<PlayStatsRow> rows;
    rows.reserve(groups.size());
    for (auto& group : groups) {
        group.row.last_played = date_text(group.last_start);
        rows.push_back(std::move(group.row));
    }
    // Most played first; servers with equal time keep the order of their first session.
    std::ranges::stable_sort(
        rows, [](const PlayStatsRow& a, const PlayStatsRow& b) { return a.total_secs > b.total_secs; });
    return rows;
}

std::vector<PlayStatsRow> play_stats(const AppState& state) {
    auto sessions = state.sessions.read();
    return play_stats_rows(*sessions);
}

} // namespace vextral::desktop
