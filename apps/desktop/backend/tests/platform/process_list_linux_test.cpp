#include "operations/game_process.hpp"
#include "platform/process_list.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vextral::desktop {
namespace {

// Copies of a real idle program, started under the game's names, seen through /proc. These
// tests hold the CTest resource lock "game_process": a DayZ_x64.exe started by one test would
// be seen by another's probe.

const std::filesystem::path idle_program = VEXTRAL_IDLE_PROGRAM;

// A started copy of the idle program; closing its input ends it, and it is always collected.
class StartedProgram {
public:
    StartedProgram(const std::filesystem::path& file, const std::string& first_argument) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
        std::string argument = first_argument;
        char* argv[] = {argument.data(), nullptr};
        pid_t pid = 0;
        const int error = posix_spawn(&pid, file.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[0]);
        input_ = pipe_ends[1];
        if (error != 0) {
            ADD_FAILURE() << "posix_spawn failed: " << error;
            return;
        }
        pid_ = pid;
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    ~StartedProgram() {
        if (input_ >= 0) {
            ::close(input_);
        }
        if (pid_) {
            int status = 0;
            ::waitpid(*pid_, &status, 0);
        }
    }
    [[nodiscard]] std::optional<pid_t> pid() const { return pid_; }

private:
    std::optional<pid_t> pid_;
    int input_ = -1;
};

// Waits until the process list shows `expected` fully. The kernel switches a process's exe link,
// name and arguments at slightly different moments of an exec, so a probe right after the
// start may see a mix; the last entry seen is answered when the wait runs out.
std::optional<platform::RunningProcess> wait_for_entry(platform::ProcessList& processes,
                                                       const platform::RunningProcess& expected) {
    std::optional<platform::RunningProcess> seen;
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto listed = processes.refresh();
        if (!listed) {
            return std::nullopt;
        }
        const auto found =
            std::ranges::find_if(*listed, [&](const auto& p) { return p.pid == expected.pid; });
        if (found != listed->end()) {
            seen = *found;
            if (found->name == expected.name && found->executable == expected.executable &&
                found->first_argument == expected.first_argument) {
                return seen;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
}

TEST(ProcessProbe, SeesStartedCopiesUnderTheGameName) {
    struct Case {
        const char* file_name;
        const char* first_argument; // empty: the copy's path
        bool is_game;
    };
    const Case cases[] = {
        {"DayZ_x64.exe", "", true},
        {"DAYZ_X64.EXE", "", true},
        {"DayZ_BE.exe", "", false},
        // Wine keeps the Windows path of the game as the first argument.
        {"idle-program", R"(C:\Games\DayZ\DayZ_x64.exe)", true},
        {"idle-program", "", false},
    };
    const auto processes = platform::open_process_list();
    ASSERT_FALSE(game_process_running(*processes))
        << "a DayZ_x64.exe process is already running on this machine";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file_name) + " " + c.first_argument);
        const testing::TempDir folder;
        const auto copy = folder.path() / c.file_name;
        std::filesystem::copy_file(idle_program, copy);
        const std::string first_argument = *c.first_argument != '\0' ? c.first_argument : copy.string();
        {
            const StartedProgram program(copy, first_argument);
            ASSERT_TRUE(program.pid().has_value());
            const platform::RunningProcess expected{
                .pid = static_cast<std::uint32_t>(*program.pid()),
                .name = std::string(c.file_name).substr(0, 15), // the kernel keeps 15 bytes
                .executable = copy.native(),
                .first_argument = first_argument,
            };
            const auto entry = wait_for_entry(*processes, expected);
            ASSERT_TRUE(entry.has_value()) << "the started copy never showed in the process list";
            ASSERT_EQ(entry->name, expected.name);
            ASSERT_EQ(entry->executable, expected.executable);
            ASSERT_EQ(entry->first_argument, expected.first_argument);
            EXPECT_EQ(game_process_running(*platform::open_process_list()), c.is_game);
            EXPECT_EQ(game_process_running(*processes), c.is_game);
        }
        // Collected: the game is gone from the next refresh.
        EXPECT_FALSE(game_process_running(*processes));
    }
}

TEST(ProcessProbe, ListsThisProcess) {
    const auto listed = platform::open_process_list()->refresh();
    ASSERT_TRUE(listed.has_value());
    const auto self = std::ranges::find_if(
        *listed, [](const auto& p) { return p.pid == static_cast<std::uint32_t>(::getpid()); });
    ASSERT_NE(self, listed->end());
    EXPECT_EQ(self->executable, std::filesystem::read_symlink("/proc/self/exe").native());
    EXPECT_FALSE(self->name.empty());
}

} // namespace
} // namespace vextral::desktop
