#include "mods/mod_links.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

bool is_link(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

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

TEST(CheckLinkFolder, AcceptsOnlyAMissingOrRealFolder) {
    TempDir root;
    fs::create_directory(root / "real");
    write_text(root / "file", "x");
    fs::create_directory_symlink(root / "real", root / "link");
    fs::create_directory_symlink(root / "gone", root / "dangling");
    struct Case {
        const char* name;
        const char* error; // empty: accepted
    } cases[] = {
        {"missing", ""},
        {"real", ""},
        {"file", "The Skelvane mod folder is not a directory"},
        {"link", "The Skelvane mod folder must not be a link"},
        {"dangling", "The Skelvane mod folder must not be a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_link_folder(root / c.name);
        if (*c.error == '\0') {
            EXPECT_TRUE(checked);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text, c.error);
        }
    }
}

// The layouts a link path can meet, and what replace_mod_link leaves there.
TEST(ReplaceModLink, ReplacesLinksAndNeverPlainEntries) {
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
        const fs::path link = root / "dayz/!skelvane" / mod_link_name(123);
        c.prepare(link, root.path());

        const auto replaced = replace_mod_link(link, root / "workshop/123");

        if (c.replaced) {
            ASSERT_TRUE(replaced) << display_link_removal_error(replaced.error());
            EXPECT_TRUE(is_link(link));
            EXPECT_EQ(fs::read_symlink(link), root / "workshop/123");
        } else {
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().kind, LinkError::Kind::not_a_link);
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

TEST(ReplaceModLink, WritesAnAbsoluteTargetThatNeedNotExist) {
    TempDir root;
    const fs::path before = fs::current_path();
    fs::current_path(root.path());
    const auto replaced = replace_mod_link(root / "!skelvane/@a", "workshop/./77");
    fs::current_path(before);

    ASSERT_TRUE(replaced);
    EXPECT_EQ(fs::read_symlink(root / "!skelvane/@a"), root / "workshop/77");
    EXPECT_FALSE(fs::exists(root / "workshop/77"));
}

TEST(RemoveLink, RemovesOnlyLinksAndNeverTheirTargets) {
    TempDir root;
    write_text(root / "target/content.txt", "kept");
    fs::create_directory_symlink(root / "target", root / "link");
    fs::create_directories(root / "plain");

    ASSERT_TRUE(remove_link(root / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
    EXPECT_EQ(testing::read_text(root / "target/content.txt"), "kept");

    for (const char* name : {"plain", "missing"}) {
        SCOPED_TRACE(name);
        const auto removed = remove_link(root / name);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), (LinkError{LinkError::Kind::not_a_link, {}, root / name}));
    }
    EXPECT_TRUE(fs::is_directory(root / "plain"));
}

TEST(RemoveBrokenLinks, RemovesOnlyLinksWhoseTargetIsGone) {
    TempDir root;
    const fs::path links = root / "!skelvane";
    write_text(links / "plain-file", "x");
    fs::create_directories(links / "plain-folder");
    fs::create_directories(root / "workshop/1");
    fs::create_directories(root / "workshop/2");
    write_text(root / "a-file", "x");
    fs::create_directory_symlink(root / "workshop/1", links / "@working");
    fs::create_directory_symlink(root / "workshop/2", links / "@broken");
    fs::create_symlink(root / "a-file", links / "@to-a-file");
    fs::remove(root / "workshop/2");

    EXPECT_EQ(remove_broken_links(links), 1u);

    EXPECT_FALSE(fs::exists(fs::symlink_status(links / "@broken")));
    for (const char* kept : {"plain-file", "plain-folder", "@working", "@to-a-file"}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(links / kept))) << kept;
    }
    EXPECT_EQ(remove_broken_links(root / "missing"), 0u);
}

} // namespace
} // namespace vextral::desktop
