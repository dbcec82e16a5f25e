/*
 * Tests play-time progression and per-server play statistics built from recorded sessions.
 * progression_for maps a total of seconds to a level, the seconds into it, the seconds needed for
 * the next level, the unlocked skins and the next unlock. counted_play_secs, and progression over
 * app state, produce that total from sessions. They count only sessions where the game was seen,
 * cap each at a day and measure open sessions up to a given now. play_stats and play_stats_rows
 * group seen sessions by server with uncapped, saturating totals and the latest start as
 * lastPlayed.
 */
#include "sessions/play_time.hpp"
#include "support/answer_json.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace vextral::desktop {
namespace {

using testing::TestApp;

// Used to probe saturation where sums or spans would pass 64 bits.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

TEST(Progression, ShippedLevelsAndUnlocks) {
    // Levels are 7200 seconds each, and level 1 starts at zero. Reaching level 50 therefore takes
    // 49 × 7200 = 352800 seconds.
    EXPECT_EQ(level_secs, 7'200U);
    EXPECT_EQ(max_level, 50U);
    EXPECT_EQ(max_level_secs, 352'800U);
    EXPECT_EQ(max_counted_session_secs, 86'400U);
    ASSERT_EQ(skin_unlocks.size(), 3U);
    // Entry 0 is not checked here; the boundary cases show "field" is held from zero seconds.
    EXPECT_EQ(skin_unlocks[1].skin, "clean");
    EXPECT_EQ(skin_unlocks[1].at_secs, 18'000U);
    EXPECT_EQ(skin_unlocks[2].skin, "cinematic");
    EXPECT_EQ(skin_unlocks[2].at_secs, 72'000U);
}

TEST(Progression, LevelsAndUnlocksAtTheirBoundaries) {
    using Skins = std::vector<std::string>;
    const Skins field{"field"};
    const Skins two{"field", "clean"};
    const Skins all{"field", "clean", "cinematic"};
    const std::optional<SkinUnlock> clean = SkinUnlock{"clean", 18'000};
    const std::optional<SkinUnlock> cinematic = SkinUnlock{"cinematic", 72'000};
    // Each case gives a total and the expected level, the seconds into that level, the seconds for
    // the next level (0 at the cap), the skins and the next unlock. For example, 17999 gives 17999
    // / 7200 = 2 whole levels, so level 3 with 17999 − 14400 = 3599 seconds into it.
    struct Case {
        std::uint64_t total;
        std::uint64_t level;
        std::uint64_t into;
        std::uint64_t next;
        Skins skins;
        std::optional<SkinUnlock> unlock;
    } cases[] = {
        {0, 1, 0, 7'200, field, clean},
        {7'199, 1, 7'199, 7'200, field, clean},
        {7'200, 2, 0, 7'200, field, clean},
        {17'999, 3, 3'599, 7'200, field, clean},
        {18'000, 3, 3'600, 7'200, two, cinematic},
        {71'999, 10, 7'199, 7'200, two, cinematic},
        {72'000, 11, 0, 7'200, all, std::nullopt},
        {352'799, 49, 7'199, 7'200, all, std::nullopt},
        {352'800, 50, 0, 0, all, std::nullopt},
        {360'000, 50, 0, 0, all, std::nullopt},
        {u64_max, 50, 0, 0, all, std::nullopt},
    };
    // Past 352800, including u64_max, the level stays at 50 with nothing left to earn.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        const Progression got = progression_for(c.total);
        EXPECT_EQ(got, (Progression{c.total, c.level, c.into, c.next, c.skins, c.unlock}));
    }
    // The JSON uses camelCase names and writes nextUnlock as null once every skin is unlocked.
    EXPECT_EQ(core::write_json(progression_for(0)),
              R"({"totalSecs":0,"level":1,"xpIntoLevel":0,"xpForNext":7200,"unlockedSkins":["field"],)"
              R"("nextUnlock":{"skin":"clean","atSecs":18000}})");
    EXPECT_EQ(core::write_json(progression_for(72'000)),
              R"({"totalSecs":72000,"level":11,"xpIntoLevel":0,"xpForNext":7200,)"
              R"("unlockedSkins":["field","clean","cinematic"],"nextUnlock":null})");
}

TEST(Progression, CountsSeenSessionsCappedAtADayAndOpenOnesUpToNow) {
    // A fixed now makes open sessions measurable without a real clock.
    constexpr std::uint64_t now = 1'800'000'000;
    // Sessions are {server id, name, start, optional end, game seen}. A two-day session counts
    // 86400, an open one counts now − start, and a start after now counts 0 rather than wrapping.
    // An unseen session or one ending before it starts counts 0. The last case is 3 × 86400
    // because each session is capped before summing.
    struct Case {
        const char* name;
        std::vector<Session> sessions;
        std::uint64_t total;
    } cases[] = {
        {"none", {}, 0},
        {"two days count one", {{"a:1", "A", 1000, 1000 + 172'800, true}}, 86'400},
        {"open for ten minutes", {{"a:1", "A", now - 600, std::nullopt, true}}, 600},
        {"open, started in the future", {{"a:1", "A", now + 600, std::nullopt, true}}, 0},
        {"never seen", {{"a:1", "A", 1000, 5000, false}}, 0},
        {"ends before it starts", {{"a:1", "A", 5000, 1000, true}}, 0},
        {"several", {{"a:1", "A", 0, 100, true}, {"b:1", "B", 0, 7'100, true}}, 7'200},
        // Sums saturate: no wrap-around whatever the sessions say.
        {"huge", std::vector<Session>(3, Session{"a:1", "A", 0, u64_max, true}), 3 * 86'400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(counted_play_secs(c.sessions, now), c.total);
        // The same sessions loaded into app state must give the same total through progression.
        AppStateInit init;
        init.sessions = c.sessions;
        TestApp test(std::move(init));
        EXPECT_EQ(progression(test.state(), now).total_secs, c.total);
    }
}

TEST(PlayStats, GroupsSeenSessionsByServer) {
    AppStateInit init;
    // Expected order is by total, largest first. Names are taken from a server's first session,
    // and the unseen server is left out. lastPlayed is the latest start, for example 5000 seconds
    // = 01:23:20.
    init.sessions = {
        {"1.1.1.1:2302", "First name", 100, 400, true},   {"2.2.2.2:2302", "Never seen", 100, 9000, false},
        {"1.1.1.1:2302", "Later name", 5000, 5100, true}, {"3.3.3.3:2302", "Open", 7000, std::nullopt, true},
        {"3.3.3.3:2302", "Open", 8000, 7000, true},     // ends before it starts: counts 0
        {"4.4.4.4:2302", "Two days", 0, 172'800, true}, // uncapped, unlike the progression
    };
    TestApp test(std::move(init));
    EXPECT_EQ(testing::answer_json(play_stats(test.state())),
              R"([{"serverId":"4.4.4.4:2302","serverName":"Two days","totalSecs":172800,"sessions":1,)"
              R"("lastPlayed":"1970-01-01T00:00:00Z"},)"
              R"({"serverId":"1.1.1.1:2302","serverName":"First name","totalSecs":400,"sessions":2,)"
              R"("lastPlayed":"1970-01-01T01:23:20Z"},)"
              R"({"serverId":"3.3.3.3:2302","serverName":"Open","totalSecs":0,"sessions":2,)"
              R"("lastPlayed":"1970-01-01T02:13:20Z"}])");
    // State with no sessions gives an empty array.
    EXPECT_EQ(testing::answer_json(play_stats(TestApp().state())), "[]");
}

// Totals saturate instead of wrapping, and the latest start is chosen by time even where the texts
// of years past 9999 would sort the other way.
TEST(PlayStats, HugeValuesSaturateAndKeepTheLatestStart) {
    // Server a's sum of two u64_max spans saturates. Its latest start is 253402300800, whose text
    // "10000-…" sorts below "9999-…", so the choice must compare times.
    const std::vector<Session> sessions = {
        {"a:1", "A", 0, u64_max, true},
        {"a:1", "A", 0, u64_max, true},
        {"a:1", "A", 253'402'300'800, 253'402'300'800, true}, // year 10000
        {"a:1", "A", 253'402'300'799, 253'402'300'799, true}, // year 9999
        {"b:1", "B", u64_max, std::nullopt, true},
    };
    const auto rows = play_stats_rows(sessions);
    ASSERT_EQ(rows.size(), 2U);
    // Row 0 is server a, with all four of its sessions counted.
    EXPECT_EQ(rows[0].total_secs, u64_max);
    EXPECT_EQ(rows[0].sessions, 4U);
    EXPECT_EQ(rows[0].last_played, "10000-01-01T00:00:00Z");
    // Even a start of u64_max formats to some text.
    EXPECT_FALSE(rows[1].last_played.empty());
}

// Edited or damaged times can make two sessions together longer than 64 bits hold: the sum stays
// at the largest value instead of wrapping round to a small one.
TEST(PlayStats, TotalSaturatesInsteadOfWrapping) {
    AppStateInit init;
    // Adding these two spans, UINT64_MAX − 1 and 10, would wrap to 8; the total must stay at
    // UINT64_MAX.
    init.sessions = {{"9.9.9.9:1", "Long", 0, UINT64_MAX - 1, true}, {"9.9.9.9:1", "Long", 0, 10, true}};
    TestApp test(std::move(init));
    EXPECT_EQ(testing::answer_json(play_stats(test.state())),
              R"([{"serverId":"9.9.9.9:1","serverName":"Long","totalSecs":18446744073709551615,"sessions":2,)"
              R"("lastPlayed":"1970-01-01T00:00:00Z"}])");
}

} // namespace
} // namespace vextral::desktop
