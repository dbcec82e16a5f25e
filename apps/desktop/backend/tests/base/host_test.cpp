// The host seam and the fake machine the tests state through it: the one refusal while DayZ runs,
// the missing host as a programming error, and a fake clock, game and launcher as strict as the
// real ones.
#include "base/host.hpp"
#include "fakes/fake_host.hpp"
#include "support/test_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <thread>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeHost;
using testing::TestApp;

TEST(EnsureGameClosed, RefusesOnlyWhileTheGameRuns) {
    FakeHost host;
    EXPECT_TRUE(ensure_game_closed(host).has_value());
    host.set_game_running(true);
    const auto refused = ensure_game_closed(host);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), game_running_error());
    EXPECT_EQ(refused.error().code, "game_running");
    EXPECT_TRUE(refused.error().retryable);
    EXPECT_TRUE(refused.error().message.starts_with("Close DayZ")) << refused.error().message;
    EXPECT_EQ(host.game_probes(), 2);
}

TEST(RequireHost, MissingHostEndsTheProcessWithStatus101) {
    const auto look_up_without_host = [] {
        Runtime runtime({.workers = 1, .blocking_threads = 1});
        testing::RecordingEventSink events;
        AppHandle app(runtime, events);
        [[maybe_unused]] const Host& host = require_host(app);
    };
    EXPECT_EXIT(look_up_without_host(), ::testing::ExitedWithCode(101), "Host");
}

TEST(RequireHost, TheFirstRegisteredHostStays) {
    TestApp test;
    EXPECT_FALSE(register_host(test.app(), std::make_shared<FakeHost>()));
    EXPECT_EQ(&require_host(test.app()), &test.host());
}

TEST(FakeClock, SleepingTaskWakesOnlyOnceTheTestMovesThePastItsTime) {
    TestApp test;
    FakeClock& clock = test.host().fake_clock();
    const auto start = clock.monotonic_now();
    auto slept =
        asio::co_spawn(test.runtime().task_executor(), clock.sleep_until(start + 10s), asio::use_future);
    EXPECT_EQ(clock.wait_for_waits(1), std::vector{start + 10s});

    clock.advance(9s);
    // A task the move does not wake: it went back to waiting (a second change would not come).
    EXPECT_EQ(slept.wait_for(50ms), std::future_status::timeout);
    clock.advance(1s);
    ASSERT_EQ(slept.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(clock.monotonic_now(), start + 10s);
    EXPECT_EQ(clock.wall_now(), FakeClock::start_wall + 10s);
}

TEST(FakeClock, WaitingThreadEndsAtItsTimeOrWhenStopped) {
    FakeClock clock;
    bool reached = false;
    std::jthread timed(
        [&](std::stop_token stop) { reached = clock.wait_until(clock.monotonic_now() + 3s, stop); });
    clock.wait_for_waits(1);
    clock.advance(3s);
    timed.join();
    EXPECT_TRUE(reached);

    bool stopped_early = true;
    std::jthread stopped(
        [&](std::stop_token stop) { stopped_early = !clock.wait_until(clock.monotonic_now() + 1h, stop); });
    clock.wait_for_waits(2);
    stopped.request_stop();
    stopped.join();
    EXPECT_TRUE(stopped_early);
}

// The fake refuses what the real launcher could not start: a test whose paths are wrong must not
// pass only because the fake accepted them.
TEST(FakeGameLauncher, RefusesWhatTheRealLauncherCannotStart) {
    testing::TempDir root;
    const auto library = root / "library";
    const auto dayz = library / "steamapps/common/DayZ";
    root.write("library/steamapps/common/DayZ/DayZ_x64.exe");
    root.write("library/steamapps/common/DayZ/DayZ_BE.exe");
    root.write("other/DayZ/DayZ_x64.exe");
    root.write("other/DayZ/DayZ_BE.exe");
    root.write("library/steamapps/common/Half/DayZ_x64.exe");
    struct Case {
        const char* name;
        platform::GameStart start;
        bool starts;
    } cases[] = {
        {"a DayZ install in its library", {dayz, library, {"-connect=127.0.0.1", "-port=2302"}}, true},
        {"no such library", {dayz, root / "gone", {}}, false},
        {"the folder is outside the library", {root / "other/DayZ", library, {}}, false},
        {"an executable is missing", {library / "steamapps/common/Half", library, {}}, false},
        {"an empty argument", {dayz, library, {"-connect=127.0.0.1", ""}}, false},
        {"past a Windows command line", {dayz, library, {std::string(32'767, 'a')}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        auto& launcher = host.use_game_launcher();
        const auto started = host.game_launcher().start_game(c.start);
        EXPECT_EQ(started.has_value(), c.starts);
        EXPECT_EQ(launcher.starts().size(), c.starts ? 1U : 0U);
        EXPECT_EQ(host.game_running(), c.starts) << "a started game runs; a refused one does not";
    }
}

TEST(FakeHost, HelperIsFoundOnlyWhileItIsAFile) {
    FakeHost host;
    EXPECT_EQ(host.locate_helper(), std::nullopt);
    const auto helper = host.home() / "varrow";
    host.use_helper(helper);
    EXPECT_EQ(host.locate_helper(), std::nullopt) << "not there yet";
    testing::write_text(helper, "#!/bin/sh\n");
    EXPECT_EQ(host.locate_helper(), helper);
    EXPECT_EQ(host.environment().get("HOME"), host.home().string());
    EXPECT_EQ(host.environment().get("PATH"), std::nullopt) << "nothing of the real environment";
}

} // namespace
} // namespace vextral::desktop
