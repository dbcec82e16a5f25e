// The spawn path of the program's children: the Steam helper tied to the program (a process group
// of its own, the system's death signal, the tracked kill before a fast exit) and the game's
// launcher apart from it (a session of its own, its standard error kept for the last line).
#include "platform/child_process.hpp"
#include "support/child_process.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

#include <array>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vextral::desktop::platform {
namespace {

using namespace std::chrono_literals;

// A shell that starts a long sleep in its own process group, writes the sleep's pid and waits.
const std::vector<std::string> shell_with_grandchild{"-c", "sleep 60 & echo $!; wait"};

int read_pid(testing::ChildProcess& spawner) {
    const auto line = spawner.read_line(10s);
    return line ? std::atoi(line->c_str()) : 0;
}

TEST(ChildProcess, AProgramThatCannotRunIsAnErrorNotAChild) {
    Runtime runtime;
    const std::vector<std::string> none;
    const auto missing = start_child_process(runtime.task_executor(), "/nonexistent/varrow", none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    const auto folder = start_child_process(runtime.task_executor(), "/tmp", none);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), std::errc::permission_denied);
    // A NUL would cut the argument short at the exec: refused before anything starts.
    const std::vector<std::string> cut{std::string("a\0b", 3)};
    const auto nul = start_child_process(runtime.task_executor(), "/bin/true", cut);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), std::errc::invalid_argument);
}

TEST(ChildProcess, KillEndsTheChildAndWhatItStarted) {
    Runtime runtime;
    auto child = start_child_process(runtime.task_executor(), "/bin/sh", shell_with_grandchild);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(::getpgid(static_cast<pid_t>((*child)->pid())), static_cast<pid_t>((*child)->pid()))
        << "the child leads a process group of its own";
    std::array<char, 64> buffer{};
    const auto got = testing::run_task(runtime, (*child)->read_output(buffer));
    ASSERT_TRUE(got && *got > 0);
    const int grandchild = std::atoi(buffer.data());
    ASSERT_GT(grandchild, 0);

    ASSERT_TRUE((*child)->kill());
    const auto status = testing::run_task(runtime, (*child)->wait());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_TRUE(testing::process_ends_within(grandchild, 5s)) << "the grandchild outlived the kill";
}

// The child is started with every signal blocked in the starting thread; that thread gets its own
// mask back, and the child runs its program with nothing blocked.
TEST(ChildProcess, TheStarterKeepsItsSignalMaskAndTheChildBlocksNothing) {
    Runtime runtime;
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
    const std::vector<std::string> show_mask{"-c", "exec grep '^SigBlk' /proc/self/status"};
    auto child = start_child_process(runtime.task_executor(), "/bin/sh", show_mask);
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, &before, &after);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
    EXPECT_EQ(sigismember(&after, SIGUSR1), 0) << "the starting thread was left with every signal blocked";

    std::string output;
    std::array<char, 256> buffer{};
    for (;;) {
        const auto got = testing::run_task(runtime, (*child)->read_output(buffer));
        ASSERT_TRUE(got);
        if (*got == 0) {
            break;
        }
        output.append(buffer.data(), *got);
    }
    EXPECT_EQ(output, "SigBlk:\t0000000000000000\n");
    const auto status = testing::run_task(runtime, (*child)->wait());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

// The program is killed outright: the system's death signal still ends its helper.
TEST(ChildProcess, TheChildEndsWhenTheProgramIsKilled) {
    testing::ChildProcess spawner(VEXTRAL_CHILD_SPAWNER, {"/bin/sleep", "60"}, {});
    ASSERT_TRUE(spawner.started());
    const int child = read_pid(spawner);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(testing::process_alive(child));
    spawner.kill();
    spawner.wait();
    EXPECT_TRUE(testing::process_ends_within(child, 5s)) << "the helper outlived a SIGKILL of the program";
}

// Waits until the shell has written its sleep's pid to `file`.
int grandchild_from(const std::filesystem::path& file) {
    for (int i = 0; i < 500; ++i) {
        const auto text = testing::read_text(file);
        if (!text.empty() && text.back() == '\n') {
            return std::atoi(text.c_str());
        }
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// The fast exit kills every tracked child's group before the process ends.
TEST(ChildProcess, TheFastExitEndsTrackedChildrenAndWhatTheyStarted) {
    testing::TempDir folder;
    const auto pid_file = folder / "grandchild.pid";
    testing::ChildProcess spawner(VEXTRAL_CHILD_SPAWNER,
                                  {"/bin/sh", "-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait"},
                                  {});
    ASSERT_TRUE(spawner.started());
    const int child = read_pid(spawner);
    ASSERT_GT(child, 0);
    const int grandchild = grandchild_from(pid_file);
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(spawner.write_line("end"));
    EXPECT_EQ(spawner.wait(), 0);
    EXPECT_TRUE(testing::process_ends_within(child, 5s));
    EXPECT_TRUE(testing::process_ends_within(grandchild, 5s));
}

// The launcher outlives nothing of ours and keeps what it wrote to standard error.
TEST(DetachedProcess, RunsApartAndKeepsItsLastErrorLine) {
    Runtime runtime;
    testing::TempDir folder;
    // Exit 8 or 9 when the working folder or the variable set over the environment are wrong.
    const auto folder_text = std::filesystem::canonical(folder.path()).string();
    DetachedCommand command{
        "/bin/sh",
        {"-c", "test \"$(pwd -P)\" = '" + folder_text +
                   "' || exit 8; test \"$MARK\" = set || exit 9; "
                   "echo first >&2; printf 'refused: bad\\033[31m call\\n\\n' >&2; exit 4"},
        folder.path(),
        {{"MARK", "set"}}};
    auto process = start_detached_process(runtime.task_executor(), command);
    ASSERT_TRUE(process) << process.error().message();
    const auto status = testing::run_task(runtime, (*process)->wait());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 4);
    EXPECT_EQ((*process)->last_error_line(), "refused: bad\\x1b[31m call");
}

// Its standard error is read while it is awaited, and only the end is kept; once released, the
// program's writes fail at once: it is neither ended by a signal nor left blocked on a full buffer.
TEST(DetachedProcess, ItsErrorOutputIsBoundedAndRefusedOnceReleased) {
    Runtime runtime;
    auto loud = start_detached_process(
        runtime.task_executor(),
        DetachedCommand{
            "/bin/sh", {"-c", "yes noise | head -c 8388606 >&2; echo 'the last line' >&2; exit 5"}, {}, {}});
    ASSERT_TRUE(loud) << loud.error().message();
    const auto ended = testing::run_task(runtime, (*loud)->wait());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 5);
    EXPECT_EQ((*loud)->last_error_line(), "the last line");
    (*loud)->release_error_output();
    EXPECT_EQ((*loud)->last_error_line(), "");

    auto stays = start_detached_process(
        runtime.task_executor(),
        DetachedCommand{"/bin/sh", {"-c", "while echo more >&2; do :; done; exit 7"}, {}, {}});
    ASSERT_TRUE(stays) << stays.error().message();
    (*stays)->release_error_output();
    const auto refused = testing::run_task(runtime, (*stays)->wait());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 7) << "a write after the release did not fail";
}

TEST(DetachedProcess, LeadsASessionOfItsOwnAndIsNotKilledWhenReleased) {
    Runtime runtime;
    auto process =
        start_detached_process(runtime.task_executor(), DetachedCommand{"/bin/sleep", {"60"}, {}, {}});
    ASSERT_TRUE(process);
    const auto pid = static_cast<int>((*process)->pid());
    EXPECT_EQ(::getsid(pid), pid);
    (*process).reset();
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(testing::process_alive(pid));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(DetachedProcess, AProgramThatCannotRunIsAnError) {
    Runtime runtime;
    const auto missing =
        start_detached_process(runtime.task_executor(), DetachedCommand{"/nonexistent/steam", {}, {}, {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    const auto no_folder = start_detached_process(runtime.task_executor(),
                                                  DetachedCommand{"/bin/true", {}, "/nonexistent/DayZ", {}});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), std::errc::no_such_file_or_directory);
}

} // namespace
} // namespace vextral::desktop::platform
