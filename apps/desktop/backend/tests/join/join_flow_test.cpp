// The join in process: a fake A2S server on loopback, a fake game launcher and a game probe the
// test controls. The road through Steam (downloads, links of real mods) is the end-to-end test's.
#include "app/host_context.hpp"
#include "bridge/events.hpp"
#include "catalog/server_index.hpp"
#include "fake_a2s_server.hpp"
#include "join/join_flow.hpp"
#include "support/live_server_replies.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <mutex>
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

// Records what it was asked to plan and start; the game "appears" when the launcher says so. The
// started program runs until the join stops watching it, or ends at once with `exit_`.
class FakeLauncher final : public platform::GameLauncher {
public:
    class Process final : public platform::DetachedProcess {
    public:
        Process(asio::any_io_executor executor, std::optional<platform::ExitStatus> exit, std::string line)
            : timer_(std::move(executor)), exit_(exit), line_(std::move(line)) {}
        [[nodiscard]] std::uint32_t pid() const override { return 4242; }
        Task<std::expected<platform::ExitStatus, std::error_code>> wait() override {
            if (exit_) {
                co_return *exit_;
            }
            timer_.expires_at(asio::steady_timer::time_point::max());
            [[maybe_unused]] auto [error] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
        }
        [[nodiscard]] std::string last_error_line() const override { return line_; }

    private:
        asio::steady_timer timer_;
        std::optional<platform::ExitStatus> exit_;
        std::string line_;
    };

    std::expected<platform::GameLaunchPlan, platform::GameStartError>
    plan(const platform::GameStart& start) override {
        std::lock_guard lock(mutex_);
        if (error_) {
            return std::unexpected(platform::GameStartError{*error_});
        }
        starts_.push_back(start);
        return platform::GameLaunchPlan{"the fake route", {"/fake/launcher", start.arguments, {}, {}}, 0};
    }

    std::expected<std::unique_ptr<platform::DetachedProcess>, platform::GameStartError>
    start(const platform::GameLaunchPlan&, asio::any_io_executor executor) override {
        if (game_appears_) {
            game_->store(true);
        }
        return std::make_unique<Process>(std::move(executor), exit_, exit_line_);
    }

    std::vector<platform::GameStart> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }

    std::shared_ptr<std::atomic<bool>> game_ = std::make_shared<std::atomic<bool>>(false);
    bool game_appears_ = true;
    std::optional<std::string> error_;
    std::optional<platform::ExitStatus> exit_;
    std::string exit_line_;

private:
    mutable std::mutex mutex_;
    std::vector<platform::GameStart> starts_;
};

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
        fs::create_directories(init.game_paths->dayz);
        if (with_executables) {
            folder.write("library/steamapps/common/DayZ/DayZ_x64.exe");
            folder.write("library/steamapps/common/DayZ/DayZ_BE.exe");
        }
    }
    init.settings.profile_name = "Survivor";
    init.settings.extra_launch_args = "-filePatching -cpuCount=4";
    init.data_dir = folder.path() / "data";
    return init;
}

class JoinFlowTest : public ::testing::Test {
protected:
    // A vanilla DayZ server that reports another game port than the list.
    void SetUp() override {
        testing::a2st::ServedReplies replies;
        replies.info = testing::info_payload(testing::with_keywords(
            "battleye,lqs0", [](testing::InfoPlan& plan) { plan.game_port = live_port; }));
        replies.rules = testing::vanilla_rules();
        auto server = testing::a2st::FakeA2sServer::start(boost::asio::ip::make_address("127.0.0.1"),
                                                          testing::a2st::serve(std::move(replies)));
        ASSERT_TRUE(server) << server.error();
        a2s_ = std::move(*server);
    }

    void make_app(AppStateInit init) {
        app_ = std::make_unique<TestApp>(std::move(init));
        auto game = launcher_->game_;
        app_->app().store().manage(std::make_shared<HostContext>(HostContext{
            Environment::from_map({}), [game, this] { return game->load() || running_before_; }}));
        app_->app().store().manage(std::make_shared<JoinSettings>(JoinSettings{
            launcher_, JoinTimings{std::chrono::milliseconds(200), std::chrono::milliseconds(10)}}));
    }

    std::expected<std::string, CommandError> join(std::optional<std::string> password = std::nullopt) {
        return testing::run_task(app_->runtime(),
                                 join_flow(app_->app(), "127.0.0.1:2302", std::move(password)));
    }

    [[nodiscard]] OperationStatus status() const { return *app_->state().operations->current(); }

    TempDir folder_;
    std::unique_ptr<testing::a2st::FakeA2sServer> a2s_;
    std::shared_ptr<FakeLauncher> launcher_ = std::make_shared<FakeLauncher>();
    std::unique_ptr<TestApp> app_;
    bool running_before_ = false;
};

TEST_F(JoinFlowTest, RefusesBeforeAnythingStarts) {
    const struct {
        const char* name;
        bool with_paths;
        bool with_executables;
        bool game_running;
        CommandError error;
    } cases[] = {
        {"DayZ already running", true, true, true,
         command_error("game_running", "Close DayZ before changing mods or starting another game.")},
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
        EXPECT_TRUE(a2s_->requests().empty()) << "the server is not asked";
    }
    EXPECT_TRUE(launcher_->starts().empty());
}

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

TEST_F(JoinFlowTest, StartsTheGameOnTheLivePortAndRecordsTheSessionUnderTheListedId) {
    make_app(world(folder_, a2s_->endpoint().port()));
    const auto answer = join("pass word");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer,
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
    EXPECT_NE(testing::read_text(folder_.path() / "data/state.json").find("127.0.0.1:2302"),
              std::string::npos);
    for (const auto& event : app_->events().events()) {
        EXPECT_NE(event.name, events::storage_error);
    }
}

TEST_F(JoinFlowTest, EndsOfTheLaunch) {
    const struct {
        const char* name;
        std::optional<std::string> launcher_error;
        bool game_appears;
        bool state_writable;
        std::optional<std::string> code; // none: the join succeeds
        std::size_t sessions;
    } cases[] = {
        {"nothing can be started", "no Steam", true, true, "launch_failed", 0},
        {"the game never appears", std::nullopt, false, true, "launch_timeout", 0},
        {"state.json cannot be written: still joined, storage-error sent", std::nullopt, true, false,
         std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        launcher_ = std::make_shared<FakeLauncher>();
        launcher_->error_ = c.launcher_error;
        launcher_->game_appears_ = c.game_appears;
        auto init = world(folder, a2s_->endpoint().port());
        if (!c.state_writable) {
            folder.write("data", "a file where the data folder should be");
        }
        make_app(std::move(init));
        const auto answer = join();
        EXPECT_EQ(answer.has_value(), !c.code);
        if (c.code) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().code, *c.code);
            EXPECT_EQ(status().state, "error");
        }
        if (c.launcher_error) {
            EXPECT_EQ(answer.error().message, "Could not start DayZ: no Steam");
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
    }
}

// A silent server would fail the check after 2.5 s with live_check_failed; the cancel wins first.
TEST_F(JoinFlowTest, CancelDuringTheLiveCheckWins) {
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
    canceller.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), operation_cancelled_error());
    EXPECT_EQ(status().state, "cancelled");
    EXPECT_TRUE(launcher_->starts().empty());
}

TEST(JoinTimings, ShippedValues) {
    EXPECT_EQ(JoinTimings{}.game_wait, std::chrono::seconds(180));
    EXPECT_EQ(JoinTimings{}.game_poll, std::chrono::seconds(1));
    EXPECT_EQ(join_download_batch, 128U);
}

} // namespace
} // namespace vextral::desktop
