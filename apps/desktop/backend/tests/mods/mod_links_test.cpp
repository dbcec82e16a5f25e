/*
 * Tests for mod_link_name and for LinkFolder, a handle on the link folder inside a game folder.
 * LinkFolder::open accepts that folder only when it is missing or a real directory. A symlink or a
 * file there is refused with link_folder_unusable. Later calls (replace_mod_link, remove_link,
 * holds, remove_broken_links) act on symlink entries only and refuse plain files or folders with
 * not_a_link. Every case builds its layout in a fresh TempDir. One test compares inode numbers to
 * see whether a link was rewritten; another swaps the folder for a link after opening it.
 */
#include "mods/mod_links.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// Uses symlink_status, so a dangling link still counts. The error_code overload turns a missing
// path into false instead of throwing.
bool is_link(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// A failed open is recorded and then aborts the whole test process, since the tests cannot go on
// without a handle.
LinkFolder open_links(const fs::path& dayz) {
    auto links = LinkFolder::open(dayz);
    if (!links) {
        ADD_FAILURE() << links.error().message;
        std::abort();
    }
    return std::move(*links);
}

// Fixed names for chosen ids, including 0 and the largest uint64, so any change in how names are
// derived shows up here.
TEST(ModLinkName, KnownNames) {
    struct Case {
        std::uint64_t id;
        const char* name;
    } cases[] = {
        {1, "@e53vsoef"},
        {123456789, "@zqtnslxy"},
        {0, "@fooubuig"},
        {18446744073709551615u, "@5bchk6pr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(mod_link_name(c.id), c.name);
    }
}

// Refused in the player's words: what stands at the name and what to do, never "local data".
TEST(LinkFolder, OpensOnlyAMissingOrRealFolder) {
    // One message shared by the three link cases: a link at the folder name is refused whatever it
    // points to.
    constexpr const char* is_link =
        "Mods could not be linked into DayZ: !skelvane in the DayZ folder is a link, "
        "not a folder. Delete that link, then try again; Skelvane makes the folder "
        "itself.";
    // prepare builds what stands at the link folder name for each case; an empty error string
    // means open must succeed.
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& dayz, const fs::path& root);
        const char* error; // empty: accepted
    } cases[] = {
        {"missing", [](const fs::path&, const fs::path&) {}, ""},
        {"real", [](const fs::path& dayz, const fs::path&) { fs::create_directories(dayz / "!skelvane"); },
         ""},
        {"file", [](const fs::path& dayz, const fs::path&) { write_text(dayz / "!skelvane", "x"); },
         "Mods could not be linked into DayZ: !skelvane in the DayZ folder is a file, not a folder. Move or "
         "delete that file, then try again; Skelvane makes the folder itself."},
        {"link to a folder",
         [](const fs::path& dayz, const fs::path& root) {
             fs::create_directories(root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", dayz / "!skelvane");
         },
         is_link},
        {"dangling link",
         [](const fs::path& dayz, const fs::path& root) {
             fs::create_directory_symlink(root / "gone", dayz / "!skelvane");
         },
         is_link},
        {"link to a file",
         [](const fs::path& dayz, const fs::path& root) {
             write_text(root / "a-file", "x");
             fs::create_symlink(root / "a-file", dayz / "!skelvane");
         },
         is_link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto dayz = root / "DayZ";
        fs::create_directories(dayz);
        c.prepare(dayz, root.path());
        const auto opened = LinkFolder::open(dayz);
        // An empty expected message marks an accepted case and is detected by its first character.
        if (*c.error == '\0') {
            ASSERT_TRUE(opened) << opened.error().message;
            EXPECT_EQ(opened->path(), dayz / "!skelvane");
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), command_error("link_folder_unusable", c.error));
        }
    }
}

// The layouts a link path can meet, and what replace_mod_link leaves there.
TEST(LinkFolder, ReplacesLinksAndNeverPlainEntries) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& link, const fs::path& root);
        bool replaced; // else refused with not_a_link and left as it was
    } cases[] = {
        {"nothing there, link folder missing", [](const fs::path&, const fs::path&) {}, true},
        {"a link to another mod",
         [](const fs::path& link, const fs::path& root) {
             fs::create_directories(link.parent_path());
             fs::create_directory_symlink(root / "workshop/other", link);
         },
         true},
        {"a dangling link",
         [](const fs::path& link, const fs::path& root) {
             fs::create_directories(link.parent_path());
             fs::create_directory_symlink(root / "nowhere", link);
         },
         true},
        {"a link to a file",
         [](const fs::path& link, const fs::path& root) {
             fs::create_directories(link.parent_path());
             write_text(root / "a-file", "x");
             fs::create_symlink(root / "a-file", link);
         },
         true},
        {"a plain folder with content",
         [](const fs::path& link, const fs::path&) { write_text(link / "keep.txt", "mine"); }, false},
        {"a plain file", [](const fs::path& link, const fs::path&) { write_text(link, "mine"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        fs::create_directories(root / "workshop/123");
        fs::create_directories(root / "workshop/other");
        fs::create_directories(root / "dayz");
        const fs::path link = root / "dayz/!skelvane" / mod_link_name(123);
        c.prepare(link, root.path());
        // The handle is opened after prepare, so in the first case the link folder does not exist
        // yet when open is called.
        auto links = open_links(root / "dayz");

        const auto replaced = links.replace_mod_link(mod_link_name(123), root / "workshop/123");

        if (c.replaced) {
            ASSERT_TRUE(replaced) << display_link_removal_error(replaced.error());
            EXPECT_TRUE(is_link(link));
            EXPECT_EQ(fs::read_symlink(link), root / "workshop/123");
        } else {
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().kind, LinkError::Kind::not_a_link);
            // The displayed refusal names the full link path; the batch and repair tests expect
            // this same text in their failures.
            EXPECT_EQ(display_link_removal_error(replaced.error()),
                      "refusing to remove " + link.string() + ": not a link");
            EXPECT_FALSE(is_link(link));
            EXPECT_TRUE(fs::exists(link));
            if (fs::is_directory(link)) {
                EXPECT_EQ(testing::read_text(link / "keep.txt"), "mine");
            }
        }
    }
}

// A link that already holds its target is left as it is, not removed and made again; one that
// names the same folder in other words is written anew.
TEST(LinkFolder, LeavesALinkThatAlreadyHoldsItsTarget) {
    const struct {
        const char* name;
        const char* written;
        bool kept;
    } cases[] = {
        {"the same target", "workshop/123", true},
        {"the same folder in other words", "workshop/./123", false},
        {"another folder", "workshop/other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path link = root / "dayz/!skelvane" / mod_link_name(123);
        fs::create_directories(link.parent_path());
        // The target text is stored as given, so "workshop/./123" keeps its dot segment.
        fs::create_directory_symlink((root / c.written).string(), link);
        // A second name for the link itself keeps its inode taken, so a new link cannot get its number.
        ASSERT_EQ(::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, (root / "held").c_str(), 0), 0);
        struct stat before {};
        ASSERT_EQ(::lstat(link.c_str(), &before), 0);
        auto links = open_links(root / "dayz");

        ASSERT_TRUE(links.replace_mod_link(mod_link_name(123), root / "workshop/123"));

        struct stat after {};
        ASSERT_EQ(::lstat(link.c_str(), &after), 0);
        // An unchanged inode means the link was left in place; a new inode means it was written
        // again. A target that names the same folder but differs as text is still rewritten.
        EXPECT_EQ(after.st_ino == before.st_ino, c.kept);
        EXPECT_EQ(fs::read_symlink(link), root / "workshop/123");
    }
}

// Runs with the working directory at root and a relative target. The stored link comes out
// absolute and without the dot (root/workshop/77), and the target folder is not created. The
// previous directory is restored before any assertion, so a failure cannot leave the process
// elsewhere.
TEST(LinkFolder, WritesAnAbsoluteTargetThatNeedNotExist) {
    TempDir root;
    auto links = open_links(root.path());
    const fs::path before = fs::current_path();
    fs::current_path(root.path());
    const auto replaced = links.replace_mod_link("@a", "workshop/./77");
    fs::current_path(before);

    ASSERT_TRUE(replaced);
    EXPECT_EQ(fs::read_symlink(root / "!skelvane/@a"), root / "workshop/77");
    EXPECT_FALSE(fs::exists(root / "workshop/77"));
}

// remove_link deletes the link but leaves its target's content. A plain folder or a missing name
// gives not_a_link with the full entry path and an empty middle field, and the plain folder stays.
TEST(LinkFolder, RemovesOnlyLinksAndNeverTheirTargets) {
    TempDir root;
    write_text(root / "target/content.txt", "kept");
    fs::create_directories(root / "!skelvane/plain");
    fs::create_directory_symlink(root / "target", root / "!skelvane/link");
    auto links = open_links(root.path());

    EXPECT_TRUE(links.holds("link"));
    ASSERT_TRUE(links.remove_link("link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "!skelvane/link")));
    EXPECT_FALSE(links.holds("link"));
    EXPECT_EQ(testing::read_text(root / "target/content.txt"), "kept");

    for (const char* name : {"plain", "missing"}) {
        SCOPED_TRACE(name);
        const auto removed = links.remove_link(name);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), (LinkError{LinkError::Kind::not_a_link, {}, root / "!skelvane" / name}));
    }
    EXPECT_TRUE(fs::is_directory(root / "!skelvane/plain"));

    // Without a link folder nothing stands anywhere.
    TempDir empty;
    // Opening succeeds with no link folder at all. holds is then false, and remove_link reports
    // not_a_link rather than any other kind.
    auto none = open_links(empty.path());
    EXPECT_FALSE(none.holds("link"));
    EXPECT_EQ(none.remove_link("link").error().kind, LinkError::Kind::not_a_link);
}

// Only the directory link whose target was deleted counts as broken. A link to an existing file, a
// working link and plain entries all stay, so the count is 1. An absent link folder gives 0.
TEST(LinkFolder, RemovesOnlyBrokenLinks) {
    TempDir root;
    const fs::path links_path = root / "!skelvane";
    write_text(links_path / "plain-file", "x");
    fs::create_directories(links_path / "plain-folder");
    fs::create_directories(root / "workshop/1");
    fs::create_directories(root / "workshop/2");
    write_text(root / "a-file", "x");
    fs::create_directory_symlink(root / "workshop/1", links_path / "@working");
    fs::create_directory_symlink(root / "workshop/2", links_path / "@broken");
    fs::create_symlink(root / "a-file", links_path / "@to-a-file");
    fs::remove(root / "workshop/2");
    auto links = open_links(root.path());

    EXPECT_EQ(links.remove_broken_links(), 1u);

    EXPECT_FALSE(fs::exists(fs::symlink_status(links_path / "@broken")));
    for (const char* kept : {"plain-file", "plain-folder", "@working", "@to-a-file"}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(links_path / kept))) << kept;
    }
    TempDir empty;
    EXPECT_EQ(open_links(empty.path()).remove_broken_links(), 0u);
}

// The link folder is swapped for a link to a folder outside the game folder after it was opened:
// every link made or removed still lands in the folder that was opened (now under another name),
// and the outside folder is untouched.
TEST(LinkFolder, ASwappedLinkFolderCannotSendLinksElsewhere) {
    TempDir root;
    const auto dayz = root / "DayZ";
    fs::create_directories(dayz / "!skelvane");
    fs::create_directories(root / "outside");
    fs::create_directories(root / "workshop/1");
    fs::create_directories(root / "workshop/7");
    write_text(root / "outside/@e53vsoef/precious.txt", "mine");
    fs::create_directory_symlink(root / "gone", root / "outside/@dangling");
    fs::create_directory_symlink(root / "workshop/old", dayz / "!skelvane/@dangling");
    auto links = open_links(dayz);

    fs::rename(dayz / "!skelvane", dayz / "moved-away");
    fs::create_directory_symlink(root / "outside", dayz / "!skelvane");

    ASSERT_TRUE(links.replace_mod_link(mod_link_name(7), root / "workshop/7"));
    // The one broken link removed is the old @dangling in the moved folder; outside's own
    // @dangling stays a link.
    EXPECT_EQ(links.remove_broken_links(), 1U);
    // Outside, a plain folder stands under this name and would refuse the link.
    ASSERT_TRUE(links.replace_mod_link(mod_link_name(1), root / "workshop/1"));

    EXPECT_TRUE(is_link(dayz / "moved-away" / mod_link_name(7)));
    EXPECT_TRUE(is_link(dayz / "moved-away" / mod_link_name(1)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dayz / "moved-away/@dangling")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "outside" / mod_link_name(7))));
    EXPECT_TRUE(is_link(root / "outside/@dangling"));
    // The plain folder outside under id 1's link name still holds its file, which shows the second
    // link never went there.
    EXPECT_EQ(testing::read_text(root / "outside/@e53vsoef/precious.txt"), "mine");
}

} // namespace
} // namespace vextral::desktop
