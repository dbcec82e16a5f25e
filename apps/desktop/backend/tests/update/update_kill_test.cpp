#include "app/setup_hook.hpp"
#include "fakes/http_test_server.hpp"
#include "platform/update_installer.hpp"
#include "support/child_process.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "update/finish_update.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TarBuilder;
using testing::TempDir;

const std::string big_file(4 << 20, 'b');

// Beside the install tree `tree` of a round's folder: the self-check's mark.
const std::string self_check_mark = ": > \"$here/../../../checking\"\n";

// A line of the program's script that writes `words` into the file `name` beside the install, whole:
// the test reads it as soon as it appears, so it appears by a rename, never half written.
std::string written_whole(std::string_view name, std::string_view words) {
    return fmt::format(
        "echo {1} > \"$here/../../{0}.part\" && mv \"$here/../../{0}.part\" \"$here/../../{0}\"\n", name,
        words);
}

// Each program answers its self-check; `desktop_start` is what the desktop program does when
// started without it. By default it is the new version on trial with the product's own code
// (support/update_trial_child.cpp), its output out of the test's way.
std::string
new_package(std::string_view desktop_self_check = self_check_mark,
            std::string_view desktop_start = "exec '" VEXTRAL_UPDATE_TRIAL_CHILD
                                             "' \"$here\" \"$here/../../../data\" 0.2.0 >/dev/null 2>&1") {
    return testing::gzip(
        TarBuilder()
            .file("vextral_desktop",
                  "#!/bin/sh\nhere=$(cd \"$(dirname \"$0\")\" && pwd -P)\nif [ \"$1\" = --self-check ]; "
                  "then\n" +
                      std::string(desktop_self_check) +
                      "echo 'vextral_desktop 0.2.0 can start'\nexit 0\nfi\n" + std::string(desktop_start) +
                      "\n",
                  0755)
            .file("varrow", "#!/bin/sh\n[ \"$1\" = --self-check ] && echo 'varrow can start'\nexit 0\n", 0755)
            .file("VERSION", "0.2.0")
            .file("resources/big.bin", big_file)
            .finish());
}

void install_old_version(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "versions/0.1.4");
    testing::write_text(root / "versions/0.1.4/vextral_desktop", "#!/bin/sh\nexit 0\n");
    testing::write_text(root / "versions/0.1.4/varrow", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(root / "versions/0.1.4/vextral_desktop", std::filesystem::perms::owner_all);
    std::filesystem::permissions(root / "versions/0.1.4/varrow", std::filesystem::perms::owner_all);
    testing::write_text(root / "versions/0.1.4/VERSION", "0.1.4");
    std::filesystem::create_directory_symlink("versions/0.1.4", root / "current");
}

bool is_program(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

// Staging folders, unrenamed links and trial links of earlier attempts.
int leftovers(const std::filesystem::path& root) {
    int count = 0;
    for (const auto& folder : {root, root / "versions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            count += name.starts_with(".staging-") || name.starts_with(".current-") || name == "next" ? 1 : 0;
        }
    }
    return count;
}

// Waits, up to 10 s, until no process holds a lock on the versions folder.
bool versions_lock_released(const std::filesystem::path& root) {
    const int folder = ::open((root / "versions").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return true;
    }
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    bool released = false;
    while (!(released = ::flock(folder, LOCK_EX | LOCK_NB) == 0) &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    ::close(folder);
    return released;
}

// The process ids a mark holds, in order.
std::vector<int> pids_in(const std::filesystem::path& mark) {
    std::istringstream text(testing::read_text(mark));
    std::vector<int> pids;
    for (int pid = 0; text >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

// The version `current` names, when that version is whole; else a description of the damage.
std::string working_version(const std::filesystem::path& root) {
    const auto current = root / "current";
    if (!std::filesystem::exists(current)) {
        return "no current version";
    }
    if (!is_program(current / "vextral_desktop") || !is_program(current / "varrow")) {
        return "programs missing";
    }
    const auto version = testing::read_text(current / "VERSION");
    if (version == "0.2.0" && testing::read_text(current / "resources/big.bin") != big_file) {
        return "new version incomplete";
    }
    return version;
}

// The running processes whose program is `program` (any, when empty) and whose command line holds
// `text`.
std::vector<int> processes_with(const std::filesystem::path& program, const std::string& text) {
    std::vector<int> pids;
    for (const int pid : testing::running_processes()) {
        const auto folder = std::filesystem::path("/proc") / std::to_string(pid);
        std::error_code error;
        const auto running = std::filesystem::read_symlink(folder / "exe", error);
        if (error || (!program.empty() && running != program)) {
            continue;
        }
        auto command_line = testing::read_text(folder / "cmdline");
        std::replace(command_line.begin(), command_line.end(), '\0', ' ');
        if (command_line.find(text) != std::string::npos) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// The programs finishing an update in the install tree `root` that still run.
std::vector<int> finishers_of(const std::filesystem::path& root) {
    return processes_with(VEXTRAL_UPDATE_FINISH_CHILD, " " + root.string() + " ");
}

// The new version's programs that run from the install tree `root` (its script, or the program it
// became).
std::vector<int> new_version_runs(const std::filesystem::path& root) {
    std::error_code gone;
    const auto resolved = std::filesystem::weakly_canonical(root, gone);
    return processes_with({}, ((gone ? root : resolved) / "versions/0.2.0").string());
}

// The phases of an update, in order, as the kill test tells them apart.
enum class Phase { download, unpack, self_check, placing, trial, settling, switching, done };
constexpr std::array<const char*, 8> phase_names = {"download", "unpack",   "self-check", "placing",
                                                    "trial",    "settling", "switch",     "after the switch"};
// The phases a kill is aimed at, in turn.
constexpr std::array<Phase, 6> aimed_phases = {Phase::download, Phase::unpack,   Phase::self_check,
                                               Phase::trial,    Phase::settling, Phase::switching};

// One update in a round's folder (`tree`, `data`, and the marks its programs leave), started as
// the updating program and followed through what its programs print and leave.
class Round {
public:
    Round(const std::filesystem::path& folder, const std::filesystem::path& package)
        : folder_(folder), child_(VEXTRAL_UPDATE_INSTALL_CHILD,
                                  {root().string(), data().string(), package.string(), "0.2.0",
                                   VEXTRAL_UPDATE_FINISH_CHILD, "20000", "300"},
                                  {{"SKELVANE_LOG", "info"}}) {}

    [[nodiscard]] std::filesystem::path root() const { return folder_ / "tree"; }
    [[nodiscard]] std::filesystem::path data() const { return folder_ / "data"; }
    [[nodiscard]] std::filesystem::path mark(std::string_view name) const { return folder_ / name; }
    [[nodiscard]] ChildProcess& child() { return child_; }

    // The phase the update has reached by what was said and left so far.
    [[nodiscard]] Phase reached() const {
        // The finishing program's log lines hold these words; the updating program's lines are them.
        const auto said = [this](std::string_view text) {
            return std::any_of(lines_.begin(), lines_.end(), [text](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        };
        const auto printed = [this](std::string_view line) {
            return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
        };
        if (said("is the version in use")) {
            return Phase::done;
        }
        if (said("ran through its settling time")) {
            return Phase::switching;
        }
        if (said("confirmed that it runs; watching")) {
            return Phase::settling;
        }
        if (printed("placed")) {
            return Phase::trial;
        }
        if (printed("prepared")) {
            return Phase::placing;
        }
        if (std::filesystem::exists(mark("checking"))) {
            return Phase::self_check;
        }
        return printed("downloaded") ? Phase::unpack : Phase::download;
    }

    // Reads what the programs say until the update has reached `phase`; false after 20 s.
    bool await(Phase phase) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (reached() < phase) {
            if (std::chrono::steady_clock::now() > give_up) {
                return false;
            }
            if (auto line = child_.read_line(1ms)) {
                lines_.push_back(std::move(*line));
            }
        }
        return true;
    }

    // Kills the updating program and the program finishing the update (never the new version's),
    // and answers the phase the kill landed in: what was said before it. A program the finishing
    // one was starting as it was killed has its program until it runs its own: it goes too, or, once
    // it runs the new version, it stays.
    Phase kill() {
        child_.kill();
        (void)child_.wait();
        for (int quiet = 0; quiet < 3;) {
            const auto finishing = finishers_of(root());
            quiet = finishing.empty() ? quiet + 1 : 0;
            for (const int pid : finishing) {
                ::kill(pid, SIGKILL);
                EXPECT_TRUE(testing::process_ends_within(pid, 10s));
            }
            std::this_thread::sleep_for(10ms);
        }
        for (auto& line : child_.drain_lines()) {
            lines_.push_back(std::move(line));
        }
        return reached();
    }

private:
    std::filesystem::path folder_;
    ChildProcess child_;
    std::vector<std::string> lines_;
};

// Nothing of a round outlives it, whether it passes or not: a program left running would keep the
// test's output open.
struct EndsWithTheRound {
    std::filesystem::path root;
    ~EndsWithTheRound() {
        for (const auto& pids : {finishers_of(root), new_version_runs(root)}) {
            for (const int pid : pids) {
                ::kill(pid, SIGKILL);
                (void)testing::process_ends_within(pid, 10s);
            }
        }
    }
};

// The updating program, or the program that finishes the update, is killed at random moments of
// each phase in turn: the download, the unpacking, the self-checks, the trial, the settling time
// and the switch. Every time `current` must name a whole version; the version that runs (the new
// one, started before the kill, finishes the switch itself once it has confirmed) must be the one
// `current` names; the next start must tell the same story (the update confirmed, or not
// finished); what was left must go at that start; and a later update must be admitted. Rounds run
// until a time budget is spent, at least a few of each phase, so a loaded machine makes fewer
// rounds rather than a failure.
TEST(UpdateInstallKill, EveryKillLeavesAWorkingVersion) {
    constexpr int least_rounds = 7 * static_cast<int>(aimed_phases.size());
    constexpr int most_rounds = 120;
    constexpr auto budget = 90s;
    TempDir scratch;
    const auto package = scratch / "package.tar.gz";
    testing::write_text(package, new_package());

    // One undisturbed round tells how long each phase takes on this machine.
    std::array<std::chrono::microseconds, 8> span{};
    {
        const auto folder = scratch / "timed";
        install_old_version(folder / "tree");
        std::filesystem::create_directories(folder / "data");
        const EndsWithTheRound cleanup{folder / "tree"};
        Round timed(folder, package);
        ASSERT_TRUE(timed.child().started());
        auto at = std::chrono::steady_clock::now();
        for (int phase = 1; phase < static_cast<int>(span.size()); ++phase) {
            ASSERT_TRUE(timed.await(static_cast<Phase>(phase))) << phase_names[phase];
            const auto now = std::chrono::steady_clock::now();
            span[phase - 1] = std::max<std::chrono::microseconds>(
                std::chrono::duration_cast<std::chrono::microseconds>(now - at), 100us);
            at = now;
        }
        ASSERT_TRUE(testing::file_appears_within(folder / "new-in-use", 10s));
        EXPECT_EQ(working_version(timed.root()), "0.2.0");
        const auto runs = new_version_runs(timed.root());
        ASSERT_EQ(runs.size(), 1U);
        ::kill(runs[0], SIGKILL);
        EXPECT_TRUE(testing::process_ends_within(runs[0], 10s));
        (void)timed.child().wait();
    }

    std::mt19937 random(12345);
    std::array<int, 8> landed{};
    int old_kept = 0;
    int new_in_use = 0;
    int abandoned = 0;
    int rounds = 0;
    const auto began = std::chrono::steady_clock::now();
    for (;
         rounds < most_rounds && (rounds < least_rounds || std::chrono::steady_clock::now() - began < budget);
         ++rounds) {
        const Phase aim = aimed_phases[static_cast<std::size_t>(rounds) % aimed_phases.size()];
        SCOPED_TRACE(::testing::Message()
                     << "round " << rounds << ", aimed at " << phase_names[static_cast<std::size_t>(aim)]);
        const auto folder = scratch / ("round-" + std::to_string(rounds));
        std::filesystem::create_directories(folder / "data");
        install_old_version(folder / "tree");
        const EndsWithTheRound cleanup{folder / "tree"};
        Round round(folder, package);
        const auto root = round.root();
        ASSERT_TRUE(round.child().started());
        ASSERT_TRUE(round.await(aim));
        // The switch takes a few system calls: a kill aimed at it goes as soon as it begins.
        std::uniform_int_distribution<long> delay(
            0, aim == Phase::switching ? 0 : span[static_cast<std::size_t>(aim)].count());
        if (const auto pause = delay(random); pause > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
        }
        const Phase phase = round.kill();
        ++landed[static_cast<std::size_t>(phase)];

        // A new version started before the kill runs on: once it has confirmed, it finds the
        // program finishing the update gone and switches to itself.
        const bool new_runs = !new_version_runs(root).empty();
        if (new_runs) {
            EXPECT_TRUE(testing::file_appears_within(folder / "new-in-use", 10s))
                << "the new version runs, but it never became the version in use";
        }
        const auto version = working_version(root);
        ASSERT_TRUE(version == "0.1.4" || version == "0.2.0") << version;
        EXPECT_EQ(version, new_runs ? "0.2.0" : "0.1.4") << "what runs and `current` tell two stories";
        (version == "0.1.4" ? old_kept : new_in_use) += 1;
        for (const int pid : new_version_runs(root)) {
            ::kill(pid, SIGKILL);
            ASSERT_TRUE(testing::process_ends_within(pid, 10s));
        }

        // The next start, of the version `current` names, tells the same story: the update over
        // (its records gone with the new version's switch), or not finished.
        const auto message = reconcile_update_attempt(round.data(), version, InstalledRelease::in_use);
        if (version == "0.2.0") {
            EXPECT_EQ(message, std::nullopt);
        } else {
            EXPECT_TRUE(!message || *message == "Update to 0.2.0 was not confirmed. You are running 0.1.4. "
                                                "Retry or reinstall the package.")
                << *message;
        }
        abandoned += leftovers(root);
        // A self-check the kill interrupted ends a moment after the installer (the system ends it
        // with the installer's thread); until then it may still hold its copy of the installer's
        // lock on the versions folder, which keeps any start from clearing.
        ASSERT_TRUE(versions_lock_released(root));
        auto installer = platform::make_update_installer(root);
        clear_startup_leftovers(installer.get(), round.data(), std::chrono::system_clock::now());
        ASSERT_EQ(leftovers(root), 0) << "the next start kept the killed attempt's staging folder or link";
        if (version == "0.1.4") {
            // Nor may anything stand in the way of the next attempt.
            const std::string bytes = testing::read_text(package);
            auto prepared = installer->prepare(
                platform::PackageInstall{
                    std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), "0.2.0"},
                {});
            ASSERT_TRUE(prepared) << prepared.error().reason;
            ASSERT_TRUE((*prepared)->place_and_start({"/bin/true", {}}));
        }
        std::filesystem::remove_all(folder);
    }
    std::string summary;
    for (std::size_t phase = 0; phase < landed.size(); ++phase) {
        summary += fmt::format("{}{} {}", summary.empty() ? "" : ", ", phase_names[phase], landed[phase]);
        RecordProperty(std::string("killed_in_") + phase_names[phase], landed[phase]);
    }
    std::printf("%d kills in %lld s: %s; %d left the old version in use, %d the new one; %d leftovers "
                "cleared at the next start\n",
                rounds,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
                        .count()),
                summary.c_str(), old_kept, new_in_use, abandoned);
    RecordProperty("rounds", rounds);
    RecordProperty("old_version_kept", old_kept);
    RecordProperty("new_version_in_use", new_in_use);
    RecordProperty("staging_left_by_kills", abandoned);
}

// Killed while a program of the new version runs its self-check, the updating process leaves the
// version in use as it was, and no self-check running: the system ends it with the process that
// started it. The next start clears the unpacked version.
TEST(UpdateInstallKill, KillDuringTheSelfCheckLeavesTheVersionInUseAndNoCheckRunning) {
    TempDir scratch;
    const auto root = scratch / "tree";
    install_old_version(root);
    std::filesystem::create_directories(scratch / "data");
    const auto package = scratch / "package.tar.gz";
    testing::write_text(package, new_package(written_whole("checking", "$$") + "exec sleep 1000\n"));
    ChildProcess child(VEXTRAL_UPDATE_INSTALL_CHILD,
                       {root.string(), (scratch / "data").string(), package.string(), "0.2.0",
                        VEXTRAL_UPDATE_FINISH_CHILD, "20000", "300"},
                       {});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(testing::file_appears_within(root / "checking", 20s));
    const auto checking = pids_in(root / "checking");
    ASSERT_EQ(checking.size(), 1U);
    child.kill();
    (void)child.wait();
    EXPECT_TRUE(testing::process_ends_within(checking[0], 10s)) << "the self-check outlived the update";
    EXPECT_EQ(working_version(root), "0.1.4");
    auto installer = platform::make_update_installer(root);
    clear_startup_leftovers(installer.get(), root / "data", std::chrono::system_clock::now());
    EXPECT_EQ(leftovers(root), 0);
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.1.4");
}

// Killed while it waits for the new version to confirm its start, the program that finishes the
// update leaves `current` naming the version before, whole and able to start, as it did all along;
// the new version's program, already started and never confirming, runs on, and the next start
// clears the trial.
TEST(UpdateInstallKill, KillWhileTheNewVersionIsAwaitedLeavesTheVersionBeforeInUse) {
    TempDir scratch;
    const auto root = scratch / "tree";
    const auto data = scratch / "data";
    install_old_version(root);
    std::filesystem::create_directories(data);
    const std::string bytes =
        new_package(self_check_mark, written_whole("waiting", "$$ $PPID") + "exec sleep 1000");
    auto installer = platform::make_update_installer(root);
    auto prepared = installer->prepare(
        platform::PackageInstall{
            std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), "0.2.0"},
        {});
    ASSERT_TRUE(prepared) << prepared.error().reason;
    // The updating program, which the program that finishes the update waits for.
    ChildProcess updating("/bin/cat", {}, {});
    ASSERT_TRUE(updating.started());
    const Attempt attempt{"0.1.4", "0.2.0", 1};
    ASSERT_TRUE(save_update_record(data / update_attempt_file_name, attempt));
    const FinishUpdate finish{root,    data,   static_cast<std::uint32_t>(updating.pid()),
                              attempt, "c2ln", shipped_update_times};
    ASSERT_TRUE((*prepared)->place_and_start({VEXTRAL_UPDATE_FINISH_CHILD, finish_update_arguments(finish)}));
    prepared->reset();
    updating.kill();
    (void)updating.wait();
    ASSERT_TRUE(testing::file_appears_within(root / "waiting", 20s));
    const auto waiting = pids_in(root / "waiting");
    ASSERT_EQ(waiting.size(), 2U);
    const int started = waiting[0];
    const int finishing = waiting[1];
    EXPECT_TRUE(platform::update_being_finished(root / "versions/0.1.4"))
        << "a start meanwhile does not know an update is being finished";
    ::kill(finishing, SIGKILL);
    EXPECT_TRUE(testing::process_ends_within(finishing, 10s));

    EXPECT_EQ(working_version(root), "0.1.4");
    EXPECT_FALSE(platform::update_being_finished(root / "versions/0.1.4"))
        << "a killed trial still counts as one under way";
    ChildProcess again((root / "current/vextral_desktop").string(), {}, {});
    EXPECT_EQ(again.wait(), 0) << "the version in use does not start";
    EXPECT_TRUE(testing::process_alive(started))
        << "the new version's program went with the one that awaited it";
    EXPECT_FALSE(std::filesystem::exists(data / "update-rollback.json"));
    ::kill(started, SIGKILL);
    EXPECT_TRUE(testing::process_ends_within(started, 10s));
    clear_startup_leftovers(installer.get(), data, std::chrono::system_clock::now());
    EXPECT_EQ(leftovers(root), 0);
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.1.4");
}

} // namespace
} // namespace vextral::desktop
