#include "app/setup_hook.hpp"
#include "fakes/http_test_server.hpp"
#include "platform/update_installer.hpp"
#include "support/child_process.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "update/finish_update.hpp"

#include <charconv>
#include <chrono>
#include <csignal>
#include <fcntl.h>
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

// Each program answers its self-check; `desktop_start` is what the desktop program does then, or
// when started without it.
std::string new_package(std::string_view desktop_self_check = "echo 'vextral_desktop 0.2.0 can start'",
                        std::string_view desktop_start = "exit 0") {
    return testing::gzip(
        TarBuilder()
            .file("vextral_desktop",
                  "#!/bin/sh\nhere=$(cd \"$(dirname \"$0\")\" && pwd -P)\nif [ \"$1\" = --self-check ]; "
                  "then\n" +
                      std::string(desktop_self_check) + "\nexit 0\nfi\n" + std::string(desktop_start) + "\n",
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

// The installer is killed at random moments; every time `current` must name a whole version, the
// old or the new one, the next start must clear what was left behind, and a later installation
// must still succeed.
TEST(UpdateInstallKill, EveryKillLeavesAWorkingVersion) {
    constexpr int kills = 120;
    TempDir scratch;
    const auto package = scratch / "package.tar.gz";
    testing::write_text(package, new_package());

    // One undisturbed run tells how long an installation takes on this machine.
    const auto timed_root = scratch / "timed";
    install_old_version(timed_root);
    const auto started = std::chrono::steady_clock::now();
    {
        ChildProcess child(VEXTRAL_UPDATE_INSTALL_CHILD, {timed_root.string(), package.string(), "0.2.0"},
                           {});
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.wait(), 0);
    }
    const auto span = std::max<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started),
        1ms);
    ASSERT_EQ(working_version(timed_root), "0.2.0");

    std::mt19937 random(12345);
    std::uniform_int_distribution<long> delay(0, span.count());
    int old_kept = 0;
    int new_whole = 0;
    int abandoned = 0;
    for (int i = 0; i < kills; ++i) {
        SCOPED_TRACE(i);
        const auto root = scratch / ("root-" + std::to_string(i));
        install_old_version(root);
        {
            ChildProcess child(VEXTRAL_UPDATE_INSTALL_CHILD, {root.string(), package.string(), "0.2.0"}, {});
            ASSERT_TRUE(child.started());
            ASSERT_EQ(child.read_line(10s), "ready");
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            child.kill();
            (void)child.wait();
        }
        const auto version = working_version(root);
        ASSERT_TRUE(version == "0.1.4" || version == "0.2.0") << version;
        (version == "0.1.4" ? old_kept : new_whole) += 1;
        abandoned += leftovers(root);
        // A self-check the kill interrupted ends a moment after the installer (the system ends it
        // with the installer's thread); until then it may still hold its copy of the installer's
        // lock on the versions folder, which keeps any start from clearing.
        ASSERT_TRUE(versions_lock_released(root));
        // The next start clears what the killed attempt left, wherever the kill landed.
        auto installer = platform::make_update_installer(root);
        clear_startup_leftovers(installer.get(), root / "data", std::chrono::system_clock::now());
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
            auto confirmed = installer->start_new_version({"0.1.4", "0.2.0", 0, 60s}, [] { return true; });
            ASSERT_TRUE(confirmed) << confirmed.error().detail;
            EXPECT_EQ(working_version(root), "0.2.0");
        }
        std::filesystem::remove_all(root);
    }
    RecordProperty("old_version_kept", old_kept);
    RecordProperty("new_version_whole", new_whole);
    RecordProperty("staging_left_by_kills", abandoned);
}

// Killed while a program of the new version runs its self-check, the updating process leaves the
// version in use as it was, and no self-check running: the system ends it with the process that
// started it. The next start clears the unpacked version.
TEST(UpdateInstallKill, KillDuringTheSelfCheckLeavesTheVersionInUseAndNoCheckRunning) {
    TempDir scratch;
    const auto root = scratch / "tree";
    install_old_version(root);
    const auto package = scratch / "package.tar.gz";
    testing::write_text(package, new_package("echo $$ > \"$here/../../checking\"\nexec sleep 1000"));
    ChildProcess child(VEXTRAL_UPDATE_INSTALL_CHILD, {root.string(), package.string(), "0.2.0"}, {});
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
// the new version's program, already started, runs on, and the next start clears the trial.
TEST(UpdateInstallKill, KillWhileTheNewVersionIsAwaitedLeavesTheVersionBeforeInUse) {
    TempDir scratch;
    const auto root = scratch / "tree";
    const auto data = scratch / "data";
    install_old_version(root);
    std::filesystem::create_directories(data);
    const std::string bytes = new_package("echo 'vextral_desktop 0.2.0 can start'",
                                          "echo $$ $PPID > \"$here/../../waiting\"\nexec sleep 1000");
    auto installer = platform::make_update_installer(root);
    auto prepared = installer->prepare(
        platform::PackageInstall{
            std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), "0.2.0"},
        {});
    ASSERT_TRUE(prepared) << prepared.error().reason;
    // The updating program, which the program that finishes the update waits for.
    ChildProcess updating("/bin/cat", {}, {});
    ASSERT_TRUE(updating.started());
    const FinishUpdate finish{root,
                              data,
                              static_cast<std::uint32_t>(updating.pid()),
                              "0.1.4",
                              Attempt{"0.1.4", "0.2.0", 1},
                              "c2ln",
                              std::chrono::milliseconds(60'000)};
    ASSERT_TRUE((*prepared)->place_and_start({VEXTRAL_UPDATE_FINISH_CHILD, finish_update_arguments(finish)}));
    prepared->reset();
    updating.kill();
    (void)updating.wait();
    ASSERT_TRUE(testing::file_appears_within(root / "waiting", 20s));
    const auto waiting = pids_in(root / "waiting");
    ASSERT_EQ(waiting.size(), 2U);
    const int started = waiting[0];
    const int finishing = waiting[1];
    ::kill(finishing, SIGKILL);
    EXPECT_TRUE(testing::process_ends_within(finishing, 10s));

    EXPECT_EQ(working_version(root), "0.1.4");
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
