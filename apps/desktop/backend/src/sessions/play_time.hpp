#pragma once

// What recorded play sessions mean to the page: play time per server, and the play-time level
// with the skins it unlocks. Only sessions whose game process was seen count.

#include "base/app_state.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

inline constexpr std::uint64_t level_secs = 7'200;
inline constexpr std::uint64_t max_level = 50;
// Play time at which the last level is reached: 49 levels of 7,200 s.
inline constexpr std::uint64_t max_level_secs = (max_level - 1) * level_secs;
// The progression counts at most one day of any session, so a game left running for a week does
// not buy a week of levels.
inline constexpr std::uint64_t max_counted_session_secs = 86'400;

struct SkinUnlock {
    std::string skin;
    std::uint64_t at_secs = 0;

    bool operator==(const SkinUnlock&) const = default;
};

struct SkinUnlockEntry {
    std::string_view skin;
    std::uint64_t at_secs;
};

// The built-in unlocks in the order the page lists unlocked skins; the ids are the page's skins.
inline constexpr std::array<SkinUnlockEntry, 3> skin_unlocks{{
    {"field", 0},
    {"clean", 18'000},
    {"cinematic", 72'000},
}};

struct Progression {
    std::uint64_t total_secs = 0;
    std::uint64_t level = 1;
    std::uint64_t xp_into_level = 0;
    std::uint64_t xp_for_next = level_secs;
    std::vector<std::string> unlocked_skins;
    std::optional<SkinUnlock> next_unlock;

    bool operator==(const Progression&) const = default;
};

struct PlayStatsRow {
    std::string server_id;
    std::string server_name;
    std::uint64_t total_secs = 0;
    std::uint64_t sessions = 0;
    std::string last_played;

    bool operator==(const PlayStatsRow&) const = default;
};

// The level, progress and skins of `total_secs` of counted play time.
[[nodiscard]] Progression progression_for(std::uint64_t total_secs);

// Counted play time at `now` (Unix seconds): each seen session from its start to its end, or to
// `now` while open, at most one day each; a session that ends before it starts counts 0.
[[nodiscard]] std::uint64_t counted_play_secs(std::span<const Session> sessions, std::uint64_t now);

// The progression of the recorded sessions at `now`.
[[nodiscard]] Progression progression(const AppState& state, std::uint64_t now);

// One row per server with seen sessions, most played first: uncapped time (an open session
// counts 0 s but counts as a session), the session count and the latest start.
[[nodiscard]] std::vector<PlayStatsRow> play_stats_rows(std::span<const Session> sessions);
// The rows of the recorded sessions.
[[nodiscard]] std::vector<PlayStatsRow> play_stats(const AppState& state);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::SkinUnlock> {
    using T = vextral::desktop::SkinUnlock;
    static constexpr std::string_view name = "SkinUnlock";
    static constexpr auto fields =
        std::make_tuple(json_required<&T::skin>("skin"), json_required<&T::at_secs>("atSecs"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::Progression> {
    using T = vextral::desktop::Progression;
    static constexpr std::string_view name = "Progression";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::total_secs>("totalSecs"), json_required<&T::level>("level"),
        json_required<&T::xp_into_level>("xpIntoLevel"), json_required<&T::xp_for_next>("xpForNext"),
        json_required<&T::unlocked_skins>("unlockedSkins"), json_required<&T::next_unlock>("nextUnlock"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::PlayStatsRow> {
    using T = vextral::desktop::PlayStatsRow;
    static constexpr std::string_view name = "PlayStatsRow";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::server_id>("serverId"), json_required<&T::server_name>("serverName"),
        json_required<&T::total_secs>("totalSecs"), json_required<&T::sessions>("sessions"),
        json_required<&T::last_played>("lastPlayed"));
};
