/*
 * Checks is_game_process, which decides from a RunningProcess's name, executable path or first
 * argument whether that process is the game. It also checks game_process_running, which reads a
 * process list and reports whether any entry is the game. FakeProcessList supplies the entries;
 * its list can be replaced with set, it counts refreshes, and it can be made to fail.
 */
#include "fakes/fake_process_list.hpp"
#include "operations/game_process.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

using platform::RunningProcess;
using testing::FakeProcessList;

// Executable and first argument stay empty, so only the name can decide.
RunningProcess process_named(std::string name) {
    return {.pid = 42, .name = std::move(name), .executable = {}, .first_argument = {}};
}

TEST(GameProcess, RecognisesTheGameByNameOrPath) {
    struct Case {
        const char* name;
        RunningProcess process;
        bool is_game;
    };
    // A name matches in any letter case when it starts with dayz_x64, with or without more
    // characters after it; a shorter name, the prefix found elsewhere, the BattlEye launcher and
    // the server binary do not match. For paths, a file name DayZ_x64.exe in any case matches, in
    // a Unix path or a backslashed Windows one, while DayZ_x64.exe.sh and a bare dayz_x64 do not.
    const Case cases[] = {
        {"image name", process_named("DayZ_x64.exe"), true},
        {"image name upper case", process_named("DAYZ_X64.EXE"), true},
        {"image name lower case without suffix", process_named("dayz_x64"), true},
        {"name shortened by the system", process_named("DayZ_x64.exe.ol"), true},
        {"BattlEye launcher", process_named("DayZ_BE.exe"), false},
        {"server binary", process_named("DayZServer_x64.exe"), false},
        {"name shorter than the prefix", process_named("dayz_x6"), false},
        {"prefix not at the start", process_named("my_dayz_x64"), false},
        {"empty", process_named(""), false},
        {"executable path under Wine's loader name",
         {.pid = 7, .name = "wine64-preload", .executable = "/games/DayZ/DAYZ_x64.EXE", .first_argument = {}},
         true},
        {"first argument is the Windows path",
         {.pid = 7,
          .name = "wine64-preload",
          .executable = "/usr/lib/wine/wine64-preloader",
          .first_argument = R"(C:\Program Files (x86)\Steam\steamapps\common\DayZ\DayZ_x64.exe)"},
         true},
        {"path to the game folder but another program",
         {.pid = 7,
          .name = "bash",
          .executable = "/games/DayZ/DayZ_BE.exe",
          .first_argument = "/games/DayZ_x64.exe.sh"},
         false},
        {"path ending in the bare name without .exe",
         {.pid = 7, .name = "x", .executable = "/games/dayz_x64", .first_argument = "dayz_x64"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_game_process(c.process), c.is_game);
    }
}

TEST(GameProcess, RunningWhenAnyProcessIsTheGame) {
    FakeProcessList processes(
        {process_named("systemd"), process_named("DayZ_BE.exe"), process_named("steam")});
    EXPECT_FALSE(game_process_running(processes));

    processes.set({process_named("systemd"), process_named("DayZ_x64.exe")});
    EXPECT_TRUE(game_process_running(processes));

    // A kept list is refreshed on every probe, so a game that ended is no longer seen.
    processes.set({process_named("systemd")});
    EXPECT_FALSE(game_process_running(processes));
    // One refresh for each of the three calls.
    EXPECT_EQ(processes.refreshes(), 3);
}

TEST(GameProcess, UnreadableProcessListMeansNotRunning) {
    FakeProcessList processes({process_named("DayZ_x64.exe")});
    // The list still holds the game, but once reading fails the answer is false.
    processes.fail();
    EXPECT_FALSE(game_process_running(processes));
}

} // namespace
} // namespace vextral::desktop
