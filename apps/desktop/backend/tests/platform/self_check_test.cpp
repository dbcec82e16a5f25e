#include "platform/linux/self_check.hpp"
#include "support/child_process.hpp"
#include "support/elf_programs.hpp"
#include "support/temp_dir.hpp"

#include <charconv>
#include <gtest/gtest.h>

namespace vextral::desktop::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr std::string_view expected_answer = "vextral_desktop 0.2.0 can start";

std::filesystem::path runnable(const TempDir& folder, const std::string& bytes) {
    const auto program = folder.write("vextral_desktop", bytes);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

std::string script(std::string_view body) {
    return "#!/bin/sh\n" + std::string(body) + "\n";
}

// Each way a program of a new version can fail to start here, told apart as the player is told,
// with the loader's or the program's own words kept for the details.
TEST(SelfCheck, TellsWhyAProgramCannotStartHere) {
    const std::string system_program = testing::system_program();
    ASSERT_FALSE(system_program.empty());
    struct Case {
        const char* name;
        std::string program;
        std::optional<SelfCheckProblem> problem; // none: passes
        std::string detail;                      // a part of the details
    } cases[] = {
        {"answers and exits 0", script("[ \"$1\" = --self-check ] && echo 'vextral_desktop 0.2.0 can start'"),
         std::nullopt, ""},
        // Every symbol is bound at load, as a real start would need them: a missing one shows now.
        {"checked with every symbol bound at load",
         script("[ \"$LD_BIND_NOW\" = 1 ] && echo 'vextral_desktop 0.2.0 can start'"), std::nullopt, ""},
        {"another processor", testing::for_another_processor(system_program),
         SelfCheckProblem::other_processor, "ELF machine"},
        {"a library the system lacks", testing::needing_a_missing_library(system_program),
         SelfCheckProblem::missing_libraries,
         "error while loading shared libraries: libq.so.6: cannot open shared object file"},
        {"a newer C library than the system's", testing::needing_a_newer_library(system_program),
         SelfCheckProblem::missing_libraries, "version `GLIBC_9.34' not found"},
        // /bin/true starts, but has no self-check: it answers nothing.
        {"a program without the self-check", system_program, SelfCheckProblem::failed, "exit status 0"},
        {"another version's answer", script("echo 'vextral_desktop 0.1.9 can start'"),
         SelfCheckProblem::failed, "answered \"vextral_desktop 0.1.9 can start\""},
        {"the right answer, then a failure",
         script("echo 'vextral_desktop 0.2.0 can start'; echo broke >&2; exit 3"), SelfCheckProblem::failed,
         "exit status 3, answered \"vextral_desktop 0.2.0 can start\", standard error: broke"},
        {"ended by a signal", script("kill -SEGV $$"), SelfCheckProblem::failed, "ended by signal 11"},
        {"no program the system runs", "not a program", SelfCheckProblem::failed, "Exec format error"},
        // Exit status 127 alone is no loader failure: only the loader's own words are.
        {"127 from the program itself", script("echo 'command not found' >&2; exit 127"),
         SelfCheckProblem::failed, "exit status 127"},
        {"control characters in what it wrote", script("printf 'bad\\033[31m\\n' >&2; exit 1"),
         SelfCheckProblem::failed, "standard error: bad\\x1b[31m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.program.empty());
        TempDir folder;
        const auto checked = run_self_check(runnable(folder, c.program), expected_answer, 30s, {});
        if (!c.problem) {
            EXPECT_TRUE(checked) << checked.error().detail;
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().problem, *c.problem);
        EXPECT_NE(checked.error().detail.find(c.detail), std::string::npos) << checked.error().detail;
    }
}

int pid_of_mark(const std::filesystem::path& file) {
    const auto text = testing::read_text(file);
    int pid = 0;
    std::from_chars(text.data(), text.data() + text.size(), pid);
    return pid;
}

// A self-check that does not end is ended at the limit.
TEST(SelfCheck, OneThatDoesNotEndIsEndedAtTheLimit) {
    TempDir folder;
    const auto checked =
        run_self_check(runnable(folder, script("exec sleep 1000")), expected_answer, 300ms, {});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().problem, SelfCheckProblem::timed_out);
    EXPECT_EQ(checked.error().detail, "no end within 300 ms");
}

// Stopped by the caller, the self-check ends with its whole group: a process it started that keeps
// running, and left the output behind, included. Nothing is left running.
TEST(SelfCheck, OneStoppedIsEndedWithEverythingItStarted) {
    TempDir folder;
    const auto marks = folder / "started";
    const auto program = runnable(
        folder,
        script("sleep 1000 </dev/null >/dev/null 2>&1 & echo $! > \"$(dirname \"$0\")/started.new\"; "
               "mv \"$(dirname \"$0\")/started.new\" \"$(dirname \"$0\")/started\"; exec sleep 1000"));
    // Stops once the program and what it started are there, however long that takes.
    const auto checked = run_self_check(program, expected_answer, std::chrono::hours(1),
                                        [&] { return std::filesystem::exists(marks); });
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().problem, SelfCheckProblem::stopped);
    EXPECT_TRUE(testing::process_ends_within(pid_of_mark(marks), 10s))
        << "what the self-check started still runs";
}

} // namespace
} // namespace vextral::desktop::platform
