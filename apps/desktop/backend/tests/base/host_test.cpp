// The host seam: the one refusal while DayZ runs, and the missing host as a programming error.
#include "base/host.hpp"
#include "fakes/fake_host.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

using testing::FakeHost;
using testing::TestApp;

TEST(EnsureGameClosed, RefusesOnlyWhileTheGameRuns) {
    FakeHost host;
    // The fake host reports the game closed by default, so the check passes.
    EXPECT_TRUE(ensure_game_closed(host).has_value());
    host.set_game_running(true);
    const auto refused = ensure_game_closed(host);
    ASSERT_FALSE(refused.has_value());
    // The refusal equals the shared game_running_error value, not just an error with the same
    // code.
    EXPECT_EQ(refused.error(), game_running_error());
    EXPECT_EQ(refused.error().code, "game_running");
    EXPECT_TRUE(refused.error().retryable);
    EXPECT_TRUE(refused.error().message.starts_with("Close DayZ")) << refused.error().message;
    // Each ensure_game_closed call probes the host once: two calls, two probes.
    EXPECT_EQ(host.game_probes(), 2);
}

TEST(RequireHost, MissingHostEndsTheProcessWithStatus101) {
    const auto look_up_without_host = [] {
        // This runtime and AppHandle are built without registering any host.
        Runtime runtime({.workers = 1, .blocking_threads = 1});
        testing::RecordingEventSink events;
        AppHandle app(runtime, events);
        [[maybe_unused]] const Host& host = require_host(app);
    };
    // EXPECT_EXIT runs the lambda in a child process and expects exit status 101 with "Host" in
    // its error output.
    EXPECT_EXIT(look_up_without_host(), ::testing::ExitedWithCode(101), "Host");
}

TEST(RequireHost, TheFirstRegisteredHostStays) {
    TestApp test;
    // TestApp has already registered a fake host, so this second registration returns false.
    EXPECT_FALSE(register_host(test.app(), std::make_shared<FakeHost>()));
    // The lookup still returns the host TestApp registered first.
    EXPECT_EQ(&require_host(test.app()), &test.host());
}

} // namespace
} // namespace vextral::desktop
