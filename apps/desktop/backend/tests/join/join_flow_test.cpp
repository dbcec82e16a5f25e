// The join in process: a fake A2S server on loopback and the fake host's launcher, game and clock.
// The road through Steam (downloads, links of real mods) is the end-to-end test's.
#include "bridge/events.hpp"
#include "catalog/server_index.hpp"
#include "fake_a2s_server.hpp"
#include "join/join_flow.hpp"
#include "support/answer_json.hpp"
#include "support/live_server_replies.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::TestApp;

constexpr std::uint16_t listed_port = 2302;
constexpr std::uint16_t live_port = 2402;

AppStateInit world(const TempDir& folder, std::uint16_t query_port, bool with_paths = true,
                   bool with_executables = true) {
    AppStateInit init;
    core::Server server;
    server.ip = "127.0.0.1";
    server.game_port = listed_port;
    server.query_port = query_port;
    server.name = "Listed";
    server.mods_complete = true;
    set_server_list(
        init.catalog,
        make_server_index(std::make_shared<const ServerList>(std::vector<core::Server>{server}), 0));
    const auto library = folder.path() / "library";
    if (with_paths) {
        init.game_paths = core::game_paths_in_library(library);
        // The DayZ folder exists even without executables, so the "lacks the executables" case
        // differs from "no folder known" only by the missing files.
        fs::create_directories(init.game_paths->dayz);
        if (with_executables) {
            folder.write("library/steamapps/common/DayZ/DayZ_x64.exe");
            folder.write("library/steamapps/common/DayZ/DayZ_BE.exe");
        }
    }
    init.settings.profile_name = "Survivor";
    // The launch test expects -filePatching from here to be dropped and -cpuCount=4 to be passed
    // through.
    init.settings.extra_launch_args = "-filePatching -cpuCount=4";
    // A test can write a plain file at this path so that state.json cannot be written under it.
    init.data_dir = folder.path() / "data";
    return init;
}

class JoinFlowTest : public ::testing::Test {
protected:
    // A vanilla DayZ server that reports another game port than the list.
    void SetUp() override {
        // The info reply carries the keywords as given and live_port as its game port. The rules
        // are the vanilla ones, so the joined server needs no mods.
        testing::a2st::ServedReplies replies;
        replies.info = testing::info_payload(testing::with_keywords(
            "battleye,lqs0", [](testing::InfoPlan& plan) { plan.game_port = live_port; }));
        replies.rules = testing::vanilla_rules();
        auto server = testing::a2st::FakeA2sServer::start(boost::asio::ip::make_address("127.0.0.1"),
                                                          testing::a2st::serve(std::move(replies)));
        // A fatal failure here ends SetUp, and gtest then skips the test body, so a2s_ is never
        // dereferenced while empty.
        ASSERT_TRUE(server) << server.error();
        a2s_ = std::move(*server);
    }

    // Reads running_before_, so tests set that field before calling this. launcher_ points into
    // the host owned by app_, so it is valid only until the next make_app replaces app_.
    void make_app(AppStateInit init) {
        app_ = std::make_unique<TestApp>(std::move(init));
        launcher_ = &app_->host().use_game_launcher();
        app_->host().set_game_running(running_before_);
    }

    // Runs join_flow to its end on the app's runtime for the listed id. Nothing advances the fake
    // clock here, so this helper only suits joins that finish without waiting on it.
    std::expected<JoinResult, CommandError> join(std::optional<std::string> password = std::nullopt) {
        return testing::run_task(app_->runtime(),
                                 join_flow(app_->state(), app_->runtime(), app_->app().events(), app_->host(),
                                           "127.0.0.1:2302", std::move(password)));
    }

    // A join whose game never shows: the time it waits passes on the fake clock.
    std::expected<JoinResult, CommandError> join_waiting_out_the_game() {
        // Spawned with use_future so that this thread is free to advance the fake clock while the
        // flow is suspended in its waits.
        auto joined = asio::co_spawn(app_->runtime().task_executor(),
                                     join_flow(app_->state(), app_->runtime(), app_->app().events(),
                                               app_->host(), "127.0.0.1:2302", std::nullopt),
                                     asio::use_future);
        auto& clock = app_->host().fake_clock();
        const auto started = clock.monotonic_now();
        // The first wait is the pause after the first probe, a second after it.
        EXPECT_EQ(clock.wait_for_waits(1).front(), started + std::chrono::seconds(1));
        // Advancing by the full game_wait, 180 s as ShippedValues pins, lets the flow's wait for
        // the game run out without real time passing.
        clock.advance(shipped_join_timings.game_wait);
        // The 20 s real-time limit catches a flow that never ends. abort stops the run instead of
        // blocking forever in get().
        if (joined.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the join did not end once its wait had passed";
            std::abort();
        }
        return joined.get();
    }

    // Dereferences the current operation without a check; tests call it only after a join or
    // begin_operation has set one.
    [[nodiscard]] OperationStatus status() const { return *app_->state().operations->current(); }

    TempDir folder_;
    std::unique_ptr<testing::a2st::FakeA2sServer> a2s_;
    testing::FakeGameLauncher* launcher_ = nullptr;
    // Declared after a2s_ and folder_, so app_ is destroyed first, while the temp folder and fake
    // server still exist.
    std::unique_ptr<TestApp> app_;
    bool running_before_ = false;
};

// Each case gets its own temp folder and app. The join must fail before the server is queried or
// anything is launched, leaving an error operation of kind join under the listed id.
TEST_F(JoinFlowTest, RefusesBeforeAnythingStarts) {
    const struct {
        const char* name;
        bool with_paths;
        bool with_executables;
        bool game_running;
        CommandError error;
    } cases[] = {
        {"DayZ already running", true, true, true, game_running_error()},
        {"no DayZ folder known", false, false, false,
         command_error("operation_failed",
                       "DayZ installation not found. Choose the game folder in Settings.")},
        {"the folder lacks the executables", true, false, false,
         command_error("dayz_missing",
                       "The DayZ executables are missing. Check the game folder in Settings.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        running_before_ = c.game_running;
        make_app(world(folder, a2s_->endpoint().port(), c.with_paths, c.with_executables));
        EXPECT_EQ(join(), std::unexpected(c.error));
        EXPECT_EQ(status().state, "error");
        EXPECT_EQ(status().error, c.error);
        EXPECT_EQ(status().kind, "join");
        EXPECT_EQ(status().server_id, "127.0.0.1:2302");
        // a2s_ is shared by all cases; this holds only because no case ever sends a query.
        EXPECT_TRUE(a2s_->requests().empty()) << "the server is not asked";
        EXPECT_TRUE(launcher_->starts().empty());
    }
}

// A running verify operation occupies the slot. The join is refused with operation_busy, and the
// verify operation stays current and running.
TEST_F(JoinFlowTest, SecondJoinIsRefusedAndLeavesTheRunningOperation) {
    make_app(world(folder_, a2s_->endpoint().port()));
    auto running = begin_operation(app_->state().operations, "verify", std::nullopt, {});
    ASSERT_TRUE(running);
    const auto answer = join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "operation_busy");
    EXPECT_EQ(status().operation_id, running->operation_id());
    EXPECT_EQ(status().state, "running");
}

// The launch connects by IP to live_port 2402, not to the listed 2302. The password passes through
// with its space, and the name comes from the profile. The session is still recorded under the
// listed id, with the name the fake server reported.
TEST_F(JoinFlowTest, StartsTheGameOnTheLivePortAndRecordsTheSessionUnderTheListedId) {
    make_app(world(folder_, a2s_->endpoint().port()));
    const auto answer = join("pass word");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(testing::answer_json(*answer),
              R"({"launched":true,"message":"DayZ is running; the game handles the server connection."})");

    const auto starts = launcher_->starts();
    ASSERT_EQ(starts.size(), 1U);
    const auto paths = *clone_game_paths(app_->state());
    EXPECT_EQ(starts[0].dayz_folder, paths.dayz);
    EXPECT_EQ(starts[0].library, paths.library);
    // A server without mods: no -mod= argument; -filePatching dropped.
    EXPECT_EQ(
        starts[0].arguments,
        (std::vector<std::string>{"-connect=127.0.0.1", "-port=2402", "-nolauncher", "-world=empty",
                                  "-skipIntro", "-password=pass word", "-name=Survivor", "-cpuCount=4"}));

    EXPECT_EQ(status().state, "done");
    EXPECT_EQ(status().stage, "gameRunning");
    EXPECT_EQ(status().message, "DayZ is running. Connection to the server is handled by the game.");
    EXPECT_FALSE(status().cancellable);

    const auto sessions = clone_sessions(app_->state());
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].server_id, "127.0.0.1:2302");
    EXPECT_EQ(sessions[0].server_name, "Live name");
    EXPECT_TRUE(sessions[0].game_seen);
    EXPECT_FALSE(sessions[0].ended_at);
    // The id appearing in state.json shows the session was written to the data folder.
    EXPECT_NE(testing::read_text(folder_.path() / "data/state.json").find("127.0.0.1:2302"),
              std::string::npos);
    for (const auto& event : app_->events().events()) {
        EXPECT_NE(event.name, events::storage_error);
    }
}

// One case per way a launch can end. Only the state.json case succeeds, and only that case records
// a session.
TEST_F(JoinFlowTest, EndsOfTheLaunch) {
    const struct {
        const char* name;
        std::optional<std::string> launcher_error;
        std::optional<platform::ExitStatus> launcher_exit; // the started program ends at once so
        bool game_appears;
        bool state_writable;
        std::optional<std::string> code; // none: the join succeeds
        std::size_t sessions;
    } cases[] = {
        {"nothing can be started", "no Steam", std::nullopt, true, true, "launch_failed", 0},
        {"the game never appears", std::nullopt, std::nullopt, false, true, "launch_timeout", 0},
        // Seen at once, not at the end of the three minutes: no time passes on the clock.
        {"the started program fails before the game appears", std::nullopt, platform::ExitStatus{3, {}},
         false, true, "launch_failed", 0},
        {"state.json cannot be written: still joined, storage-error sent", std::nullopt, std::nullopt, true,
         false, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        auto init = world(folder, a2s_->endpoint().port());
        if (!c.state_writable) {
            // A file named data where data_dir should be a folder makes writing state.json fail.
            // The join still succeeds and reports exactly one storage_error event.
            folder.write("data", "a file where the data folder should be");
        }
        make_app(std::move(init));
        if (c.launcher_error) {
            launcher_->refuse_with(*c.launcher_error);
        }
        if (!c.game_appears) {
            launcher_->game_does_not_appear();
        }
        if (c.launcher_exit) {
            launcher_->launcher_exits(*c.launcher_exit, "proton: unknown verb 'run'");
        }
        // Only when the game never shows and the started program does not exit does the flow wait
        // out game_wait, which needs the fake clock. In the other cases the outcome is known
        // without time passing, so join() is enough.
        const bool waits_out = !c.game_appears && !c.launcher_exit;
        const auto answer = waits_out ? join_waiting_out_the_game() : join();
        EXPECT_EQ(answer.has_value(), !c.code);
        if (c.code) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().code, *c.code);
            EXPECT_EQ(status().state, "error");
        }
        if (c.launcher_error) {
            EXPECT_EQ(answer.error().message, "Could not start DayZ: no Steam");
            EXPECT_TRUE(launcher_->starts().empty());
        }
        if (c.code && c.launcher_exit) {
            // The message joins the launcher's route, the exit status and the output the fake
            // program wrote.
            EXPECT_EQ(answer.error().message, "Could not start DayZ: the fake route (DayZ_BE.exe) ended with "
                                              "exit status 3: proton: unknown verb 'run'");
        }
        if (c.code == "launch_timeout") {
            EXPECT_EQ(answer.error().message,
                      "The DayZ game process did not appear within three minutes. Check "
                      "Steam and BattlEye, then retry.");
        }
        EXPECT_EQ(clone_sessions(app_->state()).size(), c.sessions);
        const auto recorded = app_->events().events();
        const auto storage_errors =
            std::ranges::count(recorded, std::string(events::storage_error), &testing::RecordedEvent::name);
        EXPECT_EQ(storage_errors, c.state_writable ? 0 : 1);
        // Once judged, however the launch ended, nothing the started program writes is kept.
        EXPECT_EQ(launcher_->unreleased_error_outputs(), 0U);
    }
}

// A silent server would fail the check after 2.5 s with live_check_failed; the cancel wins first.
TEST_F(JoinFlowTest, CancelDuringTheLiveCheckWins) {
    // This server answers nothing, so the join stays in its live check. The thread polls every 5
    // ms until the server has seen a request, then cancels operation id "1", the id this test
    // expects the join's operation to have.
    auto silent = testing::a2st::FakeA2sServer::start(
        boost::asio::ip::make_address("127.0.0.1"),
        [](a2s::ByteView, std::size_t) { return std::vector<testing::a2st::Outgoing>{}; });
    ASSERT_TRUE(silent);
    make_app(world(folder_, (*silent)->endpoint().port()));
    auto* server = silent->get();
    std::thread canceller([this, server] {
        while (server->requests().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        (void)cancel_operation(*app_->state().operations, "1");
    });
    const auto answer = join();
    // Joined before any assertion can return, since the thread uses this and server.
    canceller.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), operation_cancelled_error());
    EXPECT_EQ(status().state, "cancelled");
    // The cancel lands before any launch, so nothing was started.
    EXPECT_TRUE(launcher_->starts().empty());
}

// Pins the shipped timings. game_wait must be 180 s to match "three minutes" in the timeout
// message, and game_poll 1 s to match the first wait a second after the probe.
TEST(JoinTimings, ShippedValues) {
    EXPECT_EQ(shipped_join_timings.game_wait, std::chrono::seconds(180));
    EXPECT_EQ(shipped_join_timings.game_poll, std::chrono::seconds(1));
    EXPECT_EQ(join_download_batch, 128U);
}

} // namespace
} // namespace vextral::desktop
