#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vextral::desktop {
namespace {

using testing::count_temporary_files;
using testing::read_text;
using testing::TempDir;

TEST(WriteFileAtomic, CreatesTheFolderChainAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto target = dir / "a/b/c/state.json";
    ASSERT_TRUE(platform::write_file_atomic(target, "{\"x\":1}").has_value());
    EXPECT_EQ(read_text(target), "{\"x\":1}");
    EXPECT_EQ(count_temporary_files(target.parent_path()), 0);
}

TEST(WriteFileAtomic, ReplacesTheWholeOldContent) {
    TempDir dir;
    const auto target = dir / "state.json";
    ASSERT_TRUE(platform::write_file_atomic(target, "a much longer first content").has_value());
    ASSERT_TRUE(platform::write_file_atomic(target, "short").has_value());
    EXPECT_EQ(read_text(target), "short");
}

// A relative data folder "." means the working folder, for the temporary file too.
TEST(WriteFileAtomic, RelativeTargetIsWrittenInTheWorkingFolder) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto written = platform::write_file_atomic(std::filesystem::path(".") / "state.json", "{}");
    std::filesystem::current_path(previous);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(read_text(dir / "state.json"), "{}");
    EXPECT_EQ(count_temporary_files(dir.path()), 0);
}

// The rename fails (a folder sits where the file goes): the error says so, the folder stays and
// the temporary file is removed.
TEST(WriteFileAtomic, FailedRenameRemovesTheTemporaryFile) {
    TempDir dir;
    const auto target = dir / "state.json";
    std::filesystem::create_directories(target / "inside");
    const auto written = platform::write_file_atomic(target, "{}");
    ASSERT_FALSE(written.has_value());
    EXPECT_FALSE(written.error().text.empty());
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(count_temporary_files(dir.path()), 0);
}

TEST(WriteFileAtomic, FolderThatCannotBeCreatedFailsWithTheSystemText) {
    TempDir dir;
    testing::write_text(dir / "file", "x");
    const auto written = platform::write_file_atomic(dir / "file/sub/state.json", "{}");
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().text.find("os error"), std::string::npos) << written.error().text;
}

TEST(WriteFileAtomic, RootWithoutFileNameIsRefused) {
    const auto written = platform::write_file_atomic("/", "{}");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text, "file needs a parent directory");
}

// The offline cache's backup is copied piece by piece: a content longer than one piece arrives
// whole, and a source that is not a regular file, or is missing, leaves the target as it was.
TEST(CopyFileAtomic, CopiesTheWholeContentAndLeavesTheTargetAloneOnFailure) {
    TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 200'000; ++i) {
        content += std::to_string(i) + ',';
    }
    testing::write_text(dir / "source", content);
    const auto target = dir / "copy";
    ASSERT_TRUE(platform::copy_file_atomic(dir / "source", target).has_value());
    EXPECT_EQ(read_text(target), content);
    EXPECT_EQ(count_temporary_files(dir.path()), 0);

    testing::write_text(target, "kept");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const auto& source : {dir / "fifo", dir / "missing", dir.path()}) {
        SCOPED_TRACE(source.string());
        const auto copied = platform::copy_file_atomic(source, target);
        ASSERT_FALSE(copied.has_value());
        EXPECT_FALSE(copied.error().text.empty());
        EXPECT_EQ(read_text(target), "kept");
        EXPECT_EQ(count_temporary_files(dir.path()), 0);
    }
}

// At start only what a killed write left goes: a regular file named exactly as the writer names
// it, last changed before the cutoff (this process's start). A write still under way is newer.
TEST(AbandonedTemporaryFiles, OnlyOldFilesNamedAsTheWriterNamesThemGo) {
    TempDir dir;
    constexpr long old_time = 1'000'000'000;
    constexpr long cutoff_time = 1'500'000'000;
    constexpr long new_time = 2'000'000'000;
    const auto touch = [&](const std::string& name, long when) {
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    struct Case {
        const char* name;
        const char* file;
        long changed;
        bool removed;
    } cases[] = {
        {"killed write", ".tmpAb12Cd", old_time, true},
        {"killed write, digits only", ".tmp000000", old_time, true},
        {"write under way", ".tmpZz99yY", new_time, false},
        {"a slow write of another process, held by its writer", ".tmpHe1dBy", old_time, false},
        {"changed at the very cutoff", ".tmpCutOff", cutoff_time, false},
        {"five characters", ".tmpAb12C", old_time, false},
        {"seven characters", ".tmpAb12Cde", old_time, false},
        {"not a letter or digit", ".tmpAb-2Cd", old_time, false},
        {"other prefix", "x.tmpAb12Cd", old_time, false},
        {"another program's suffix", ".tmpAb12Cd.part", old_time, false},
        {"a record", "state.json", old_time, false},
    };
    for (const auto& c : cases) {
        testing::write_text(dir / c.file, "x");
        touch(c.file, c.changed);
    }
    // The writer's lock, as write_file_atomic holds it (flock locks of two descriptions conflict
    // within one process as between two).
    const int held = ::open((dir / ".tmpHe1dBy").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Named like one, but not a regular file: a folder, and a link to an old regular file.
    std::filesystem::create_directory(dir / ".tmpFolder");
    touch(".tmpFolder", old_time);
    std::filesystem::create_symlink("state.json", dir / ".tmpLinkTo");
    touch(".tmpLinkTo", old_time);

    const auto cutoff = std::chrono::system_clock::time_point(std::chrono::seconds(cutoff_time));
    EXPECT_EQ(platform::remove_abandoned_temporary_files(dir.path(), cutoff), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir / c.file)), !c.removed);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".tmpFolder"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".tmpLinkTo"));
    EXPECT_EQ(platform::remove_abandoned_temporary_files(dir / "missing", cutoff), 0);
    // Its writer gone (killed: the lock goes with it), the file is abandoned.
    ::close(held);
    EXPECT_EQ(platform::remove_abandoned_temporary_files(dir.path(), cutoff), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / ".tmpHe1dBy"));
}

// A second instance started beside a running one (the headless driver has no single-instance
// guard) clears leftovers with its own start as the cutoff, which a slow save of the first began
// before. The save's file is its writer's until renamed: every save ends well, however often the
// clearing runs during them. The clearing may still take a file in the instant between its
// creation and its lock, while it is empty: its writer then sees it gone and takes another name.
TEST(AbandonedTemporaryFiles, ASlowSaveBesideTheClearingKeepsItsFile) {
    TempDir dir;
    const std::string content(std::size_t{16} * 1024 * 1024, 's');
    std::atomic<bool> saving{true};
    std::atomic<int> removed{0};
    std::thread clearing([&] {
        // Every file older than this counts as left by a killed run: only the lock protects it.
        const auto later_start = std::chrono::system_clock::now() + std::chrono::hours(1);
        while (saving) {
            removed += platform::remove_abandoned_temporary_files(dir.path(), later_start);
        }
    });
    int failed = 0;
    for (int save = 0; save < 12; ++save) {
        if (auto written = platform::write_file_atomic(dir / "state.json", content); !written) {
            ++failed;
            ADD_FAILURE() << written.error().text;
        }
    }
    saving = false;
    clearing.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "state.json"), content.size());
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "state.json")
            << "a save left its temporary file (" << removed << " cleared during the saves)";
    }
}

TEST(ReadWholeFile, MissingFileIsReportedAsNotFound) {
    TempDir dir;
    const auto read = platform::read_whole_file(dir / "absent.json");
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().not_found());
}

} // namespace
} // namespace vextral::desktop
