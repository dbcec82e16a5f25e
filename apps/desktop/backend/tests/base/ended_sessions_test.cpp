#include "base/app_state.hpp"
#include "base/ended_sessions.hpp"
#include "bridge/events.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

// Every open session ends: a seen one at the given time (never before its start), an unseen one
// at its start with no time counted; ended ones stay as they were.
TEST(EndedSessions, EveryOpenSessionEndsAsOfTheGivenTime) {
    AppStateInit init;
    init.sessions = {
        {"ended:1", "A", 100, 150, true},
        {"seen:1", "B", 1000, std::nullopt, true},
        {"unseen:1", "C", 1100, std::nullopt, false},
        {"future:1", "D", 5000, std::nullopt, true}, // a clock set back since it started
    };
    testing::TestApp test(std::move(init));
    const auto ended = end_open_sessions(test.state(), 1200);
    EXPECT_EQ(ended, (std::vector<EndedSession>{{"seen:1", 200}, {"unseen:1", 0}, {"future:1", 0}}));
    const auto sessions = clone_sessions(test.state());
    EXPECT_EQ(sessions[0].ended_at, 150U);
    EXPECT_EQ(sessions[1].ended_at, 1200U);
    EXPECT_EQ(sessions[2].ended_at, 1100U);
    EXPECT_EQ(sessions[3].ended_at, 5000U);
    EXPECT_TRUE(end_open_sessions(test.state(), 1300).empty()) << "nothing is open any more";
}

TEST(EndedSessions, TheEventCarriesTheServerAndTheSeconds) {
    testing::TestApp test;
    announce_ended_session(test.app().events(), EndedSession{"1.2.3.4:2302", 61});
    const auto events = test.events().events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, events::session_ended);
    EXPECT_EQ(events[0].payload, R"({"serverId":"1.2.3.4:2302","secs":61})");
}

} // namespace
} // namespace vextral::desktop
