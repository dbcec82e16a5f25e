/*
 * Tests helper_path, which finds a helper program beside a given program path. The table test
 * builds a fresh scratch folder for each case, with the program at app/vextral_desktop and the
 * helper present as a file, a folder, a link, or not at all. Only a regular file, or a link to
 * one, at app/varrow is found. The second test checks that an error instead of a path, or a bare
 * name with no folder, gives none.
 */
#include "mods/helper_path.hpp"
#include "support/scratch_folder.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

using testing::ScratchFolder;

TEST(HelperPath, FindsOnlyARegularFileBesideTheProgram) {
    struct Case {
        const char* name;
        std::function<void(const ScratchFolder&)> build;
        bool found;
    };
    const Case cases[] = {
        {"helper file beside the program", [](const ScratchFolder& f) { f.write("app/varrow", "ELF"); },
         true},
        {"helper missing", [](const ScratchFolder&) {}, false},
        {"helper is a folder",
         [](const ScratchFolder& f) { std::filesystem::create_directories(f.path() / "app/varrow"); }, false},
        {"helper links to a file",
         [](const ScratchFolder& f) {
             // The expected result is the link's own path, not elsewhere/varrow-1.0, as the check
             // below requires.
             std::filesystem::create_symlink(f.write("elsewhere/varrow-1.0", "ELF"), f.path() / "app/varrow");
         },
         true},
        {"helper link dangles",
         [](const ScratchFolder& f) {
             std::filesystem::create_symlink(f.path() / "gone", f.path() / "app/varrow");
         },
         false},
        {"helper one folder up", [](const ScratchFolder& f) { f.write("varrow", "ELF"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new scratch folder, so one case's files never reach another.
        const ScratchFolder folder;
        const auto program = folder.write("app/vextral_desktop", "ELF");
        c.build(folder);
        const auto found = helper_path(program, "varrow");
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(*found, folder.path() / "app/varrow");
        }
    }
}

TEST(HelperPath, NoneWithoutAProgramFolder) {
    EXPECT_EQ(
        helper_path(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)), "varrow"),
        std::nullopt);
    // A bare file name, with no parent folder to look in.
    EXPECT_EQ(helper_path(std::filesystem::path("vextral_desktop"), "varrow"), std::nullopt);
}

} // namespace
} // namespace vextral::desktop
