#include "fakes/fake_process_list.hpp"
#include "operations/game_watch.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using platform::RunningProcess;
using testing::FakeProcessList;

RunningProcess named(std::uint32_t pid, std::string name) {
    return RunningProcess{pid, std::move(name), "/usr/bin/" + std::to_string(pid), ""};
}

// The watch over a process list the test changes, on a clock that moves only when told to.
class GameWatchTest : public ::testing::Test {
protected:
    GameWatchTest() {
        auto list = std::make_unique<FakeProcessList>(
            std::vector<RunningProcess>{named(1, "systemd"), named(2, "steam"), named(3, "DayZ_BE.exe")});
        processes_ = list.get();
        watch_ = std::make_unique<GameWatch>(std::move(list), GameWatch::Timing{2s, 500ms},
                                             [this] { return now_; });
    }

    FakeProcessList* processes_ = nullptr;
    std::chrono::steady_clock::time_point now_{};
    std::unique_ptr<GameWatch> watch_;
};

// The point of the watch: between full passes a check reads nothing it has judged before.
TEST_F(GameWatchTest, ReadsOnlyNewProcessesBetweenFullPasses) {
    EXPECT_FALSE(watch_->game_running());
    EXPECT_EQ(processes_->reads(), 3);
    // What the first pass found is not young: it is not read again at every check.
    now_ += 1ms;
    EXPECT_FALSE(watch_->game_running());
    EXPECT_EQ(processes_->reads(), 3);
    now_ += 3s;
    EXPECT_FALSE(watch_->game_running());
    EXPECT_EQ(processes_->reads(), 6) << "a full pass reads everything again";
    for (int i = 0; i < 100; ++i) {
        now_ += 1ms;
        EXPECT_FALSE(watch_->game_running());
    }
    EXPECT_EQ(processes_->reads(), 6);
}

TEST_F(GameWatchTest, CatchesTheGameAtTheFirstCheckAfterItStarts) {
    EXPECT_FALSE(watch_->game_running());
    now_ += 3s;
    EXPECT_FALSE(watch_->game_running());
    now_ += 1ms;
    auto list = std::vector<RunningProcess>{named(1, "systemd"), named(2, "steam"), named(3, "DayZ_BE.exe"),
                                            named(40, "DayZ_x64.exe")};
    processes_->set(list);
    EXPECT_TRUE(watch_->game_running());
    EXPECT_TRUE(watch_->game_running()) << "the game is never remembered as not the game";
    list.pop_back();
    processes_->set(list);
    EXPECT_FALSE(watch_->game_running());
}

// Under Wine the game's process shows the loader's name first and the game's a moment later.
TEST_F(GameWatchTest, ReadsAYoungProcessAgainUntilItSettles) {
    EXPECT_FALSE(watch_->game_running());
    now_ += 3s;
    EXPECT_FALSE(watch_->game_running());
    now_ += 1ms;
    processes_->set({named(1, "systemd"), named(50, "wine64-preload")});
    EXPECT_FALSE(watch_->game_running());
    now_ += 1ms;
    processes_->set({named(1, "systemd"), named(50, "DayZ_x64.exe")});
    EXPECT_TRUE(watch_->game_running());
}

// A process known for long that turns into the game is caught at the next full pass, not before.
TEST_F(GameWatchTest, CatchesAnOldProcessThatBecameTheGameAtTheNextFullPass) {
    EXPECT_FALSE(watch_->game_running());
    now_ += 3s;
    EXPECT_FALSE(watch_->game_running());
    processes_->set({named(1, "systemd"), named(2, "DayZ_x64.exe")});
    now_ += 100ms;
    EXPECT_FALSE(watch_->game_running());
    now_ += 400ms;
    EXPECT_TRUE(watch_->game_running());
}

// Wine's loader keeps its own name until its start-up is done, which under load can come after a
// young process has settled: still under the loader's name, it is read at every check however old,
// so the game is caught at the first check after it takes its name, as a batch asks between two
// links. Any other settled process waits for the next full pass.
TEST(GameWatch, CatchesWinesLoaderTakingTheGamesNameLateAtTheNextCheck) {
    const struct {
        const char* name;
        std::string executable;
        std::string first_name;
        bool caught_at_once;
    } cases[] = {
        {"Proton's loader",
         "/home/u/.steam/steamapps/common/Proton - Experimental/files/bin/wine64-preloader",
         "wine64-preloade", true},
        {"the loader without a preloader", "/usr/bin/wine", "wine", true},
        {"a program Wine has named already", "/opt/wine/bin/wine64-preloader", "steam.exe", false},
        {"another program", "/usr/bin/bash", "bash", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = std::make_unique<FakeProcessList>(std::vector<RunningProcess>{named(1, "systemd")});
        auto* processes = list.get();
        std::chrono::steady_clock::time_point now{};
        GameWatch watch(std::move(list), GameWatch::Timing{2s, 500ms}, [&now] { return now; });
        EXPECT_FALSE(watch.game_running());
        now += 1ms;
        processes->set({named(1, "systemd"), RunningProcess{60, c.first_name, c.executable, c.executable}});
        // Checks as a batch of links makes them, until the process is long past young and a full
        // pass has just been made.
        while (now < std::chrono::steady_clock::time_point{} + 3s) {
            now += 1ms;
            EXPECT_FALSE(watch.game_running());
        }
        const int reads = processes->reads();
        processes->set(
            {named(1, "systemd"), RunningProcess{60, "DayZ_x64.exe", c.executable, "C:\\DayZ_x64.exe"}});
        now += 1ms;
        EXPECT_EQ(watch.game_running(), c.caught_at_once);
        EXPECT_EQ(processes->reads(), reads + (c.caught_at_once ? 1 : 0)) << "nothing else is read";
        now += 500ms;
        EXPECT_TRUE(watch.game_running()) << "the next full pass catches it in any case";
    }
}

// An id handed out again after the ids wrapped around names a new process, which is read afresh.
TEST_F(GameWatchTest, ReadsEverythingAgainOnceTheIdsWrapped) {
    EXPECT_FALSE(watch_->game_running());
    now_ += 3s;
    EXPECT_FALSE(watch_->game_running());
    processes_->set({named(1, "systemd")});
    now_ += 1ms;
    EXPECT_FALSE(watch_->game_running());
    processes_->set({named(1, "systemd"), named(2, "DayZ_x64.exe")});
    now_ += 1ms;
    EXPECT_TRUE(watch_->game_running());
}

// Without the last id handed out, or after a burst of them, the list shows what is new.
TEST_F(GameWatchTest, FindsNewProcessesInTheListWhenTheIdsDoNotTell) {
    const struct {
        const char* name;
        bool hide_last_started;
        std::uint32_t game_pid;
    } cases[] = {
        {"the system does not tell the last id", true, 40},
        {"a burst of ids since the last check", false, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = std::make_unique<FakeProcessList>(std::vector<RunningProcess>{named(1, "systemd")});
        auto* processes = list.get();
        if (c.hide_last_started) {
            processes->hide_last_started();
        }
        std::chrono::steady_clock::time_point now{};
        GameWatch watch(std::move(list), GameWatch::Timing{2s, 500ms}, [&now] { return now; });
        EXPECT_FALSE(watch.game_running());
        now += 3s;
        EXPECT_FALSE(watch.game_running());
        now += 1ms;
        EXPECT_FALSE(watch.game_running());
        const int reads = processes->reads();
        processes->set({named(1, "systemd"), named(c.game_pid, "DayZ_x64.exe")});
        now += 1ms;
        EXPECT_TRUE(watch.game_running());
        EXPECT_EQ(processes->reads(), reads + 1) << "only the new process is read";
    }
}

TEST_F(GameWatchTest, AnUnreadableProcessListMeansNoGame) {
    processes_->set({named(9, "DayZ_x64.exe")});
    processes_->fail();
    EXPECT_FALSE(watch_->game_running());
}

} // namespace
} // namespace vextral::desktop
