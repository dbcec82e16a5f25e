/*
 * Tests the session watcher, which settles the newest open session against a probe of whether the
 * game runs and follows a game the page has been told runs. settle_open_session uses the session's
 * game-seen flag, the probe result and a clock reading to decide whether that session ends.
 * session_watch_pass applies this on the host's clock, saves state.json and sends session_ended
 * events, keeping what it follows between passes in a GameFollow. watch_sessions repeats passes on
 * the host's monotonic clock until a stop is requested. A fake host supplies the clocks, the
 * running flag and a count of game probes.
 */
#include "app/settings_commands.hpp"
#include "base/app_state.hpp"
#include "base/operation_registry.hpp"
#include "bridge/events.hpp"
#include "sessions/session_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vextral::desktop {
namespace {

using testing::TestApp;

TEST(SessionWatcher, SettlesTheNewestOpenSession) {
    // Session b starts at 1000. If the game was never seen, b ends only after 1000 + 180 = 1180,
    // with 0 seconds and endedAt left at its start. A seen session that is gone at 1300 ends with
    // 1300 − 1000 = 300 seconds. A clock reading of 900, behind the start, gives 0 seconds rather
    // than wrapping.
    struct Case {
        const char* name;
        bool game_seen;
        bool running;
        std::uint64_t now;
        std::optional<EndedSession> ended;
        std::optional<std::uint64_t> ended_at;
        bool seen_after;
    } cases[] = {
        {"unseen, game appears", false, true, 1050, std::nullopt, std::nullopt, true},
        {"unseen within grace", false, false, 1180, std::nullopt, std::nullopt, false},
        {"unseen past grace", false, false, 1181, EndedSession{"b", 0}, 1000, false},
        {"seen and running", true, true, 5000, std::nullopt, std::nullopt, true},
        {"seen and gone", true, false, 1300, EndedSession{"b", 300}, 1300, true},
        {"clock behind start", true, false, 900, EndedSession{"b", 0}, 900, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStateInit init;
        // Session a is older and also open; only b, the newest, is settled in this pass.
        init.sessions = {{"a", "A", 10, std::nullopt, true}, {"b", "B", 1000, std::nullopt, c.game_seen}};
        TestApp test(std::move(init));
        // The result names the ended session's server and its counted seconds, or is empty when
        // nothing ends.
        EXPECT_EQ(settle_open_session(test.state(), c.running, c.now), c.ended);
        const auto sessions = clone_sessions(test.state());
        EXPECT_EQ(sessions[1].ended_at, c.ended_at);
        EXPECT_EQ(sessions[1].game_seen, c.seen_after);
        EXPECT_EQ(sessions[0].ended_at, std::nullopt) << "older sessions wait for a later pass";
    }
}

TEST(SessionWatcher, PassSavesTheEndedSessionThenAnnouncesIt) {
    testing::TempDir data;
    AppStateInit init;
    init.data_dir = data.path();
    init.sessions = {{"1.2.3.4:2302", "S", 1000, std::nullopt, true}};
    TestApp test(std::move(init));
    auto& host = test.host();
    // Sets the fake wall clock to a Unix time in seconds.
    const auto at = [&host](std::int64_t unix) {
        host.fake_clock().set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(unix)));
    };
    host.set_game_running(true);
    GameFollow follow;

    // The game still runs at 1300, so the session stays open.
    at(1300);
    session_watch_pass(test.app(), host, follow);
    EXPECT_TRUE(test.events().events().empty()) << "the game still runs";

    host.set_game_running(false);
    // At 1400, with the game gone, the session ends with 1400 − 1000 = 400 seconds.
    at(1400);
    session_watch_pass(test.app(), host, follow);
    EXPECT_EQ(test.events().events(),
              (std::vector<testing::RecordedEvent>{
                  {std::string(events::session_ended), R"({"serverId":"1.2.3.4:2302","secs":400})"}}));
    // The ended time must be written to state.json on disk, not only held in memory.
    EXPECT_NE(testing::read_text(data / "state.json").find(R"("endedAt":1400)"), std::string::npos);

    // Nothing open: the game is not probed at all.
    const int probes = host.game_probes();
    at(1500);
    session_watch_pass(test.app(), host, follow);
    // No open session and nothing followed, so the pass leaves the probe count unchanged.
    EXPECT_EQ(host.game_probes(), probes);
}

// The watcher thread waits its interval on the host's clock before each pass, and a stop request
// ends its wait at once.
TEST(SessionWatcher, PassesEveryIntervalOfTheHostClockUntilStopped) {
    testing::TempDir data;
    AppStateInit init;
    init.data_dir = data.path();
    init.sessions = {{"1.2.3.4:2302", "S", 1000, std::nullopt, true}};
    TestApp test(std::move(init));
    auto& host = test.host();
    host.set_game_running(true);
    auto& clock = host.fake_clock();
    // Deadlines of the watcher's waits are checked against this starting monotonic reading.
    const auto start = clock.monotonic_now();
    std::jthread watcher(
        [&](std::stop_token stop) { watch_sessions(test.app(), host, std::chrono::seconds(3), stop); });

    // wait_for_waits blocks until the given number of waits has begun and returns their deadlines.
    // The first deadline is start + 3s.
    EXPECT_EQ(clock.wait_for_waits(1).back(), start + std::chrono::seconds(3));
    EXPECT_EQ(host.game_probes(), 0) << "no pass before the first interval";
    // Advancing 3s releases the first wait, so exactly one pass runs and probes the game.
    clock.advance(std::chrono::seconds(3));
    // The second wait begins once the first pass is over.
    EXPECT_EQ(clock.wait_for_waits(2).back(), start + std::chrono::seconds(6));
    EXPECT_EQ(host.game_probes(), 1);
    // The stop request ends the second wait early, and no further pass runs.
    watcher.request_stop();
    watcher.join();
    EXPECT_EQ(host.game_probes(), 1);
    EXPECT_TRUE(test.events().events().empty()) << "the game still runs";
}

TEST(SessionWatcher, FailedSaveIsReportedAndTheSessionStillEnds) {
    testing::TempDir data;
    // A plain file stands where the data folder should be, so saving state fails.
    testing::write_text(data / "blocker", "a file where the data folder should be");
    AppStateInit init;
    init.data_dir = data / "blocker";
    init.sessions = {{"1.2.3.4:2302", "S", 1000, std::nullopt, true}};
    TestApp test(std::move(init));
    test.host().fake_clock().set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1010)));
    GameFollow follow;
    session_watch_pass(test.app(), test.host(), follow);
    const auto recorded = test.events().events();
    // A storage_error comes first, then the session still ends with 1010 − 1000 = 10 seconds.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].name, events::storage_error);
    EXPECT_EQ(recorded[1], (testing::RecordedEvent{std::string(events::session_ended),
                                                   R"({"serverId":"1.2.3.4:2302","secs":10})"}));
    // The in-memory session is ended even though the save failed.
    EXPECT_EQ(clone_sessions(test.state())[0].ended_at, 1010u);
}

// What the watcher follows besides the sessions: a game the page has been told runs (one running
// at start, one a refused operation or the settings answer found) is looked at every pass until it
// has gone, and its end told once with no server id; nothing else is probed.
TEST(SessionWatcher, FollowsAGameThePageWasToldRunsUntilItEnds) {
    // Each step changes the fake host, records a refused join, asks for settings, or runs one
    // pass.
    enum class Do { start_game, stop_game, refuse_join, ask_settings, pass };
    struct Step {
        Do what;
        bool probes = false;
        // The session-ended payload the pass sends, if any.
        const char* ended = nullptr;
    };
    // The end of a followed game that is not tied to a session carries a null server id and 0
    // seconds.
    constexpr const char* gone = R"({"serverId":null,"secs":0})";
    // pass(probes, ended) expects whether the pass probes and which session_ended payload it
    // sends, if any.
    const auto pass = [](bool probes, const char* ended = nullptr) { return Step{Do::pass, probes, ended}; };
    struct Case {
        const char* name;
        bool session_open;
        std::vector<Step> steps;
    } cases[] = {
        {"a game running at start",
         false,
         {{Do::start_game}, pass(true), pass(true), {Do::stop_game}, pass(true, gone), pass(false)}},
        {"no game at start is looked for once", false, {pass(true), pass(false), pass(false)}},
        {"a game a join was refused for, told once",
         false,
         {pass(true),
          {Do::start_game},
          {Do::refuse_join},
          pass(false),
          pass(true),
          {Do::stop_game},
          pass(true, gone),
          pass(false),
          pass(false)}},
        {"a refusal whose game closed before the watcher looked, told a pass after it was taken in",
         false,
         {pass(true),
          {Do::start_game},
          {Do::refuse_join},
          {Do::stop_game},
          pass(false),
          pass(true, gone),
          pass(false)}},
        {"a refusal while the game is followed: its end still waits a pass",
         false,
         {{Do::start_game},
          pass(true),
          {Do::refuse_join},
          {Do::stop_game},
          pass(true),
          pass(true, gone),
          pass(false)}},
        {"the game the settings answer found",
         false,
         {pass(true),
          {Do::start_game},
          {Do::ask_settings},
          pass(false),
          pass(true),
          {Do::stop_game},
          pass(true, gone),
          pass(false)}},
        {"the settings answer found no game", false, {pass(true), {Do::ask_settings}, pass(false)}},
        {"a joined game's session ends once, with its server",
         true,
         {{Do::start_game},
          pass(true),
          {Do::stop_game},
          pass(true, R"({"serverId":"1.2.3.4:2302","secs":300})"),
          pass(false)}},
    };
    // In the refusal cases, the pass right after a refusal does not probe; the following pass
    // probes, so a game already closed is reported one pass later. "No game at start" shows that
    // one probe is made even with nothing followed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir data;
        AppStateInit init;
        init.data_dir = data.path();
        if (c.session_open) {
            // This session starts 300 seconds before the fake wall clock's reading at the ending
            // pass, hence the 300 in its payload.
            init.sessions = {{"1.2.3.4:2302", "S", 1'699'999'700, std::nullopt, true}};
        }
        TestApp test(std::move(init));
        auto& host = test.host();
        GameFollow follow;
        int pass_number = 0;
        for (const auto& step : c.steps) {
            switch (step.what) {
            case Do::start_game:
                host.set_game_running(true);
                break;
            case Do::stop_game:
                host.set_game_running(false);
                break;
            case Do::refuse_join: {
                // Finishing a join operation with the game-running error is the refusal that tells
                // the page a game runs.
                auto guard = begin_operation(test.state().operations, "join", "1.2.3.4:2302", {});
                ASSERT_TRUE(guard);
                finish_operation_guard(*guard, std::unexpected(game_running_error()));
                break;
            }
            case Do::ask_settings:
                // The settings answer must report the host's running state; it also counts as
                // telling the page about a game.
                EXPECT_EQ(get_settings(test.state(), host).game_running, host.game_running());
                break;
            case Do::pass: {
                SCOPED_TRACE(::testing::Message() << "pass " << ++pass_number);
                const int probes = host.game_probes();
                const auto events = test.events().events().size();
                session_watch_pass(test.app(), host, follow);
                // Compares only whether this pass probed, not how many times.
                EXPECT_EQ(host.game_probes() > probes, step.probes);
                const auto recorded = test.events().events();
                // Only events recorded during this pass are compared.
                std::vector<testing::RecordedEvent> sent(
                    recorded.begin() + static_cast<std::ptrdiff_t>(events), recorded.end());
                if (step.ended == nullptr) {
                    EXPECT_TRUE(sent.empty());
                } else {
                    EXPECT_EQ(sent, (std::vector<testing::RecordedEvent>{
                                        {std::string(events::session_ended), step.ended}}));
                }
                break;
            }
            }
        }
    }
}

} // namespace
} // namespace vextral::desktop
