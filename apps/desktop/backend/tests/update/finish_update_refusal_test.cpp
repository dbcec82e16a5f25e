#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "update/finish_update.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// A program of a version that leaves the mark "started-<version>" beside the tree when run; the
// new version's also confirms its update and runs on, as one that truly runs does.
std::string version_program(std::string_view version, bool confirms) {
    std::string text =
        "#!/bin/sh\nhere=$(cd \"$(dirname \"$0\")\" && pwd -P)\necho $$ > \"$here/../../../started-" +
        std::string(version) + "\"\n";
    if (confirms) {
        text +=
            "cp \"$here/../../../data/update-attempt.json\" \"$here/../../../data/update-completed.json\"\n"
            "exec sleep 1000\n";
    }
    return text;
}

// A trial as the updating program leaves it: 0.1.4 in use, 0.2.0 beside it named by `next`, the
// attempt recorded in the data folder.
void make_trial(const std::filesystem::path& scratch) {
    const auto root = scratch / "tree";
    for (const auto* version : {"0.1.4", "0.2.0"}) {
        const bool is_new = std::string_view(version) == "0.2.0";
        testing::write_text(root / "versions" / version / "vextral_desktop",
                            version_program(version, is_new));
        testing::write_text(root / "versions" / version / "varrow", "#!/bin/sh\n");
        for (const char* name : {"vextral_desktop", "varrow"}) {
            std::filesystem::permissions(root / "versions" / version / name,
                                         std::filesystem::perms::owner_all);
        }
    }
    std::filesystem::create_directory_symlink("versions/0.1.4", root / "current");
    std::filesystem::create_directory_symlink("versions/0.2.0", root / "next");
    testing::write_text(scratch / "data/update-attempt.json",
                        R"({"fromVersion":"0.1.4","targetVersion":"0.2.0","startedAt":5})");
    std::filesystem::create_directories(scratch / "elsewhere");
}

// Every path under `folder` with what a link names and what a file holds.
std::vector<std::string> state_of(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const auto relative = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink()) {
            out.push_back(relative + " -> " + std::filesystem::read_symlink(entry.path()).string());
        } else if (entry.is_regular_file()) {
            out.push_back(relative + ": " + testing::read_text(entry.path()));
        } else {
            out.push_back(relative + "/");
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The process id of a process that has ended: nothing to wait for.
int ended_process() {
    ChildProcess done("/bin/true", {}, {});
    (void)done.wait();
    return done.pid();
}

// The arguments (the option first) with the value behind `name` replaced.
std::vector<std::string> with(std::vector<std::string> arguments, std::string_view name, std::string value) {
    for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == name) {
            arguments[i + 1] = std::move(value);
        }
    }
    return arguments;
}

// `vextral_desktop --finish-update` started by hand, or by anything else than an update, with
// arguments that do not describe the trial the install holds: refused with the usage line and a
// non-zero status before anything is touched. Nothing in the tree or the data folder changes, and
// no program is started, the version in use least of all deleted. The first row, the arguments an
// update gives, shows the table's trial is one the program does finish.
TEST(FinishUpdateRefusal, HostileArgumentsChangeNothing) {
    const struct {
        const char* name;
        std::function<std::vector<std::string>(const std::vector<std::string>&, const std::filesystem::path&)>
            change;
        // Something the row holds while the program runs; the descriptor it answers is closed after.
        std::function<int(const std::filesystem::path&)> arrange = {};
    } cases[] = {
        {"a root that is no install",
         [](const auto& good, const auto& scratch) {
             return with(good, "--root", (scratch / "elsewhere").string());
         }},
        {"a root whose `current` is a folder",
         [](const auto& good, const auto& scratch) {
             return with(good, "--root", (scratch / "tree/versions").string());
         }},
        {"next not naming --to", [](const auto& good, const auto&) { return with(good, "--to", "0.3.0"); }},
        {"--to naming the version in use",
         [](const auto& good, const auto&) { return with(with(good, "--to", "0.1.4"), "--from", "0.1.4"); }},
        {"--from not the version in use",
         [](const auto& good, const auto&) { return with(good, "--from", "0.1.3"); }},
        {"a data folder without the attempt",
         [](const auto& good, const auto& scratch) {
             return with(good, "--data", (scratch / "elsewhere").string());
         }},
        {"an attempt of another start",
         [](const auto& good, const auto&) { return with(good, "--started", "6"); }},
        {"an overflowing --within-ms",
         [](const auto& good, const auto&) { return with(good, "--within-ms", "9200000000000"); }},
        {"another update being finished", [](const auto& good, const auto&) { return good; },
         [](const std::filesystem::path& root) {
             // The lock of a trial under way, held by this test's process.
             const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             EXPECT_EQ(::flock(folder, LOCK_EX), 0);
             return folder;
         }},
    };
    const auto run = [](const std::filesystem::path& scratch, const std::vector<std::string>& arguments) {
        ChildProcess finishing(VEXTRAL_UPDATE_FINISH_CHILD, arguments, {}, scratch / "stderr");
        EXPECT_TRUE(finishing.started());
        return finishing.wait();
    };
    const auto good_arguments = [](const std::filesystem::path& scratch, int waited_for) {
        return std::vector<std::string>{std::string(finish_update_option),
                                        "--root",
                                        (scratch / "tree").string(),
                                        "--data",
                                        (scratch / "data").string(),
                                        "--wait",
                                        std::to_string(waited_for),
                                        "--wait-ms",
                                        "500",
                                        "--from",
                                        "0.1.4",
                                        "--to",
                                        "0.2.0",
                                        "--started",
                                        "5",
                                        "--signature",
                                        "c2ln",
                                        "--within-ms",
                                        "10000",
                                        "--settle-ms",
                                        "100"};
    };
    {
        SCOPED_TRACE("the arguments an update gives");
        TempDir scratch;
        make_trial(scratch.path());
        auto arguments = good_arguments(scratch.path(), ended_process());
        EXPECT_EQ(run(scratch.path(), arguments), 0) << testing::read_text(scratch / "stderr");
        EXPECT_EQ(std::filesystem::read_symlink(scratch / "tree/current"), "versions/0.2.0");
        // The new version runs on; it goes with the test.
        const auto text = testing::read_text(scratch / "started-0.2.0");
        const int pid = std::atoi(text.c_str());
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGKILL);
        EXPECT_TRUE(testing::process_ends_within(pid, 10s));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        make_trial(scratch.path());
        const auto before = state_of(scratch.path());
        const auto arguments = c.change(good_arguments(scratch.path(), ended_process()), scratch.path());
        const int held = c.arrange ? c.arrange(scratch / "tree") : -1;
        const int status = run(scratch.path(), arguments);
        if (held >= 0) {
            ::close(held);
        }
        EXPECT_NE(status, 0);
        const auto said = testing::read_text(scratch / "stderr");
        EXPECT_NE(said.find("usage: vextral_desktop --finish-update --root VALUE --data VALUE"),
                  std::string::npos)
            << said;
        std::filesystem::remove(scratch / "stderr");
        EXPECT_EQ(state_of(scratch.path()), before) << "something was changed or started";
    }
    {
        // A process that never ends, given as the updating program: the wait is bounded, and then the
        // update is left as it was.
        SCOPED_TRACE("a --wait process that never ends");
        TempDir scratch;
        make_trial(scratch.path());
        ChildProcess never_ends("/bin/cat", {}, {});
        const auto before = state_of(scratch.path());
        auto arguments = good_arguments(scratch.path(), never_ends.pid());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_NE(run(scratch.path(), arguments), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the wait was not bounded";
        std::filesystem::remove(scratch / "stderr");
        EXPECT_EQ(state_of(scratch.path()), before);
        never_ends.kill();
    }
}

} // namespace
} // namespace vextral::desktop
