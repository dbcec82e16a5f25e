/*
 * Checks save_record, which writes a record file and keeps a .bak copy of the last content that
 * passed a validity check, and backup_path_for, which names that copy. The predicate passed to
 * save_record decides whether the current target content may become the backup. A damaged target
 * is replaced without touching the backup. A failed backup write aborts the whole save and leaves
 * no temporary file.
 */
#include "base/record_file.hpp"
#include "base/records.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

using testing::count_temporary_files;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr std::string_view first_state = R"({"favorites":["1.2.3.4:2302"],"sessions":[]})";
constexpr std::string_view second_state = R"({"favorites":["5.6.7.8:2402"],"sessions":[]})";

// The predicate accepts only bytes the strict reader parses, so truncated JSON never reaches the
// backup.
bool is_persisted(std::string_view bytes) {
    return parse_persisted(bytes).has_value();
}

TEST(SaveRecord, MissingTargetIsCreatedWithoutABackup) {
    TempDir dir;
    const auto target = dir / "data/state.json";
    // The missing data folder is created on the way.
    ASSERT_TRUE(save_record(target, first_state, is_persisted).has_value());
    EXPECT_EQ(read_text(target), first_state);
    // There was no earlier content to keep, so no backup is made.
    EXPECT_FALSE(std::filesystem::exists(dir / "data/state.json.bak"));
}

TEST(SaveRecord, TwoSavesLeaveTheFirstContentInTheBackup) {
    TempDir dir;
    const auto target = dir / "state.json";
    ASSERT_TRUE(save_record(target, first_state, is_persisted).has_value());
    ASSERT_TRUE(save_record(target, second_state, is_persisted).has_value());
    EXPECT_EQ(read_text(target), second_state);
    EXPECT_EQ(read_text(dir / "state.json.bak"), first_state);
}

// A damaged file must never overwrite the last good backup.
TEST(SaveRecord, DamagedTargetIsReplacedWithoutTouchingTheBackup) {
    TempDir dir;
    const auto target = dir / "state.json";
    // This truncated JSON fails is_persisted, so the save must not copy it over the good backup.
    write_text(target, "{\"favorites\":");
    write_text(dir / "state.json.bak", first_state);
    ASSERT_TRUE(save_record(target, second_state, is_persisted).has_value());
    EXPECT_EQ(read_text(target), second_state);
    EXPECT_EQ(read_text(dir / "state.json.bak"), first_state);
}

// The backup cannot be written (a folder sits at its name): the save fails as a whole, the target
// keeps its content and no temporary file is left behind.
TEST(SaveRecord, FailedBackupWriteLeavesTheTargetUnchanged) {
    TempDir dir;
    const auto target = dir / "state.json";
    write_text(target, first_state);
    // A folder with a child at the backup's name stops the backup from being written.
    std::filesystem::create_directories(dir / "state.json.bak/blocker");
    const auto saved = save_record(target, second_state, is_persisted);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(read_text(target), first_state);
    // The temporary file the save made before failing is removed.
    EXPECT_EQ(count_temporary_files(dir.path()), 0);
}

TEST(BackupPath, ReplacesTheExtension) {
    // The expected results keep the whole file name and add .bak after it, so state.json gives
    // state.json.bak.
    EXPECT_EQ(backup_path_for("/d/state.json"), std::filesystem::path("/d/state.json.bak"));
    EXPECT_EQ(backup_path_for("settings.json"), std::filesystem::path("settings.json.bak"));
    EXPECT_EQ(backup_path_for("/d/update-attempt.json"), std::filesystem::path("/d/update-attempt.json.bak"));
}

} // namespace
} // namespace vextral::desktop
