#include "app/setup_hook.hpp"
#include "fakes/http_test_server.hpp"
#include "platform/update_installer.hpp"
#include "support/child_process.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TarBuilder;
using testing::TempDir;

const std::string big_file(4 << 20, 'b');

std::string new_package() {
    return testing::gzip(TarBuilder()
                             .file("vextral_desktop", "#!/bin/sh\nexit 0\n", 0755)
                             .file("varrow", "#!/bin/sh\nexit 0\n", 0755)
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

// Staging folders and unrenamed links of earlier attempts.
int leftovers(const std::filesystem::path& root) {
    int count = 0;
    for (const auto& folder : {root, root / "versions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            count += name.starts_with(".staging-") || name.starts_with(".current-") ? 1 : 0;
        }
    }
    return count;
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
        // The next start clears what the killed attempt left, wherever the kill landed.
        auto installer = platform::make_update_installer(root, false);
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
            auto installed = (*prepared)->switch_and_start();
            ASSERT_TRUE(installed) << installed.error().reason;
            EXPECT_EQ(working_version(root), "0.2.0");
        }
        std::filesystem::remove_all(root);
    }
    RecordProperty("old_version_kept", old_kept);
    RecordProperty("new_version_whole", new_whole);
    RecordProperty("staging_left_by_kills", abandoned);
}

} // namespace
} // namespace vextral::desktop
