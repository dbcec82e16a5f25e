/*
 * Checks how the game and workshop paths are joined under a library path, which folder layouts
 * is_dayz_folder accepts, and how path_to_text turns path bytes into valid UTF-8. Each layout case
 * builds its files in its own fresh TempTree, so no case sees another's files.
 */
#include "temp_tree.hpp"
#include "vextral/core/game_paths.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace vextral::core {
namespace {

using testing::TempTree;

// A trailing slash on the library must not yield a doubled separator. The library itself is kept
// exactly as given, slash included.
TEST(GamePathsInLibrary, JoinsWithOneSeparator) {
    for (const char* library : {"/games/lib", "/games/lib/"}) {
        SCOPED_TRACE(library);
        const GamePaths paths = game_paths_in_library(library);
        EXPECT_EQ(paths.library, std::filesystem::path(library));
        EXPECT_EQ(paths.dayz.string(), "/games/lib/steamapps/common/DayZ");
        EXPECT_EQ(paths.workshop.string(), "/games/lib/steamapps/workshop/content/221100");
    }
}

// The rows show that both executables must be present under exactly these letter cases. A symbolic
// link that reaches a file counts, while a folder, a dangling link or a missing file does not.
TEST(DayzFolder, NeedsBothExecutablesAsFiles) {
    struct Case {
        const char* name;
        std::function<void(const TempTree&)> build;
        bool is_dayz;
    };
    // Each call gives a builder that writes a two-byte file of the given name inside the DayZ
    // folder.
    const auto file = [](const char* name) {
        return [name](const TempTree& tree) { tree.write(std::filesystem::path("DayZ") / name, "MZ"); };
    };
    const auto both = [file](const TempTree& tree) {
        file("DayZ_x64.exe")(tree);
        file("DayZ_BE.exe")(tree);
    };
    const Case cases[] = {
        {"both executables", both, true},
        {"only DayZ_x64.exe", file("DayZ_x64.exe"), false},
        {"only DayZ_BE.exe", file("DayZ_BE.exe"), false},
        {"DayZ_x64.exe is a folder",
         [file](const TempTree& tree) {
             std::filesystem::create_directories(tree.root() / "DayZ/DayZ_x64.exe");
             file("DayZ_BE.exe")(tree);
         },
         false},
        {"DayZ_BE.exe is a folder",
         [file](const TempTree& tree) {
             file("DayZ_x64.exe")(tree);
             std::filesystem::create_directories(tree.root() / "DayZ/DayZ_BE.exe");
         },
         false},
        {"DayZ_BE.exe links to a file",
         [file](const TempTree& tree) {
             file("DayZ_x64.exe")(tree);
             // write returns the path of the file it made, which becomes the link's target outside
             // the DayZ folder.
             const auto target = tree.write("elsewhere/launcher.exe", "MZ");
             std::filesystem::create_symlink(target, tree.root() / "DayZ/DayZ_BE.exe");
         },
         true},
        {"DayZ_BE.exe links to nothing",
         [file](const TempTree& tree) {
             file("DayZ_x64.exe")(tree);
             std::filesystem::create_symlink(tree.root() / "gone.exe", tree.root() / "DayZ/DayZ_BE.exe");
         },
         false},
        {"names differ in letter case",
         [file](const TempTree& tree) {
             file("dayz_x64.exe")(tree);
             file("dayz_be.exe")(tree);
         },
         false},
        {"folder missing", [](const TempTree&) {}, false},
        {"DayZ is a file", [](const TempTree& tree) { tree.write("DayZ", "not a folder"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempTree tree;
        c.build(tree);
        EXPECT_EQ(is_dayz_folder(tree.root() / "DayZ"), c.is_dayz);
    }
}

// Each ill-formed part becomes one U+FFFD, the bytes EF BF BD. A lead byte cut short, whether by
// ASCII or by the end, gives one. The overlong C0 AF gives two, and the surrogate ED A0 80 gives
// three, since none of those bytes begins a valid sequence.
TEST(PathText, ReplacesInvalidUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "/home/u/DayZ", "/home/u/DayZ"},
        {"valid multi-byte", "/home/zoë/🎮", "/home/zoë/🎮"},
        {"stray byte", "/a\xFF/b", "/a\xEF\xBF\xBD/b"},
        {"truncated sequence then ASCII", "/a\xE2\x82/b", "/a\xEF\xBF\xBD/b"},
        {"overlong slash", "/a\xC0\xAF", "/a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate half", "/\xED\xA0\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"sequence cut at the end", "/\xF0\x9F\x8E", "/\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_to_text(std::filesystem::path(c.bytes)), c.text);
    }
}

} // namespace
} // namespace vextral::core
