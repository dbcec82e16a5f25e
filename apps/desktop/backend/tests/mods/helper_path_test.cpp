/*
 * Checks helper_path, which takes the program's own path (or an error in its place) and a helper
 * name, and expects a path back only when that name in the program's folder is a regular file or a
 * link that resolves to one. Each table row gets a fresh temporary folder holding
 * app/vextral_desktop, adds its own arrangement under the name varrow, and then compares both
 * whether a path was found and which path it was.
 */
#include "mods/helper_path.hpp"
#include "support/temp_dir.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

using testing::TempDir;

TEST(HelperPath, FindsOnlyARegularFileBesideTheProgram) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> build;
        bool found;
    };
    const Case cases[] = {
        {"helper file beside the program", [](const TempDir& f) { f.write("app/varrow", "ELF"); }, true},
        {"helper missing", [](const TempDir&) {}, false},
        {"helper is a folder",
         [](const TempDir& f) { std::filesystem::create_directories(f.path() / "app/varrow"); }, false},
        {"helper links to a file",
         [](const TempDir& f) {
             std::filesystem::create_symlink(f.write("elsewhere/varrow-1.0", "ELF"), f.path() / "app/varrow");
         },
         true},
        {"helper link dangles",
         [](const TempDir& f) {
             std::filesystem::create_symlink(f.path() / "gone", f.path() / "app/varrow");
         },
         false},
        {"helper one folder up", [](const TempDir& f) { f.write("varrow", "ELF"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir folder;
        const auto program = folder.write("app/vextral_desktop", "ELF");
        c.build(folder);
        const auto found = helper_path(program, "varrow");
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            // Even for the symlink row the expected path is app/varrow itself, not the
            // elsewhere/varrow-1.0 it points to.
            EXPECT_EQ(*found, folder.path() / "app/varrow");
        }
    }
}

TEST(HelperPath, NoneWithoutAProgramFolder) {
    EXPECT_EQ(
        helper_path(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)), "varrow"),
        std::nullopt);
    // A bare name with no parent folder gives nullopt, the same as a failed program lookup.
    EXPECT_EQ(helper_path(std::filesystem::path("vextral_desktop"), "varrow"), std::nullopt);
}

} // namespace
} // namespace vextral::desktop
