/*
 * Tests unpack_package, which takes the bytes of a gzip-compressed tar archive and a target folder
 * that must not exist yet. It returns success or an error carrying an ArchiveProblem and a detail
 * text. Archives are built in memory with TarBuilder and testing::gzip, or written by the system
 * tar tool, and each is unpacked into root / "tree" inside a fresh TempDir. After each refusal,
 * outside_the_tree checks that nothing was left beside the tree and that no link inside it leads
 * out. Other cases cover the size limit in UnpackOptions, bomb packages, a stop callback and a
 * target that already exists.
 */
#include "fakes/http_test_server.hpp"
#include "platform/linux/package_archive.hpp"
#include "support/package_bomb.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace vextral::desktop::platform {
namespace {

using testing::TarBuilder;
using testing::TempDir;

// The span views the string's own bytes, so it is valid only while the string lives. A temporary
// such as a gzip result lasts to the end of the full expression, which covers the unpack_package
// call it is passed to.
std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// What an unpack into `root / "tree"` left outside the tree: anything beside it, and any link in it
// that the system would follow to a place outside.
std::vector<std::string> outside_the_tree(const std::filesystem::path& root) {
    std::vector<std::string> found;
    // Every entry of root other than "tree" is reported, so a file or folder written beside the
    // tree shows up.
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.path().filename() != "tree") {
            found.push_back(entry.path().string());
        }
    }
    const auto tree = root / "tree";
    // A refused unpack may leave no tree at all, and then only the first pass applies.
    if (!std::filesystem::exists(tree)) {
        return found;
    }
    // The base is canonical, so it compares like for like with the weakly_canonical results below,
    // even when the temporary folder itself is reached through a link.
    const auto base = std::filesystem::canonical(tree);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
        if (!entry.is_symlink()) {
            continue;
        }
        std::error_code error;
        // weakly_canonical follows the link and any links in its target as far as they exist.
        // Relative to the base, a link to a sibling of the tree gives something like "../evil",
        // whose first part is "..". An empty result, returned when no relative path can be formed,
        // also counts as outside. A link whose resolution sets error is not reported.
        const auto relative = std::filesystem::weakly_canonical(entry.path(), error).lexically_relative(base);
        if (!error && (relative.empty() || *relative.begin() == "..")) {
            found.push_back(entry.path().string() + " leads outside");
        }
    }
    return found;
}

TEST(PackageArchive, UnpacksFilesFoldersAndInsideLinks) {
    TempDir root;
    const std::string long_file(150, 'n');
    // The 0755 file must keep owner execute, and lib/current.so resolves relative to its own
    // folder. helper's target goes up through lib/.. and still lands inside the tree. The
    // long_name record gives the next file a 155-character name ("deep/" plus 150), longer than
    // tar's 100-byte name field; reading deep/<long> proves the short name "ignored-short-name"
    // was replaced.
    const auto archive = testing::gzip(TarBuilder()
                                           .folder("lib/")
                                           .file("vextral_desktop", "#!/bin/sh\n", 0755)
                                           .file("lib/libsteam_api.so", "library")
                                           .symlink("lib/current.so", "libsteam_api.so")
                                           .symlink("helper", "./lib/../vextral_desktop")
                                           .long_name("deep/" + long_file)
                                           .file("ignored-short-name", "long")
                                           .finish());
    const auto target = root / "tree";
    ASSERT_TRUE(unpack_package(bytes_of(archive), target));
    EXPECT_EQ(testing::read_text(target / "vextral_desktop"), "#!/bin/sh\n");
    const auto status = std::filesystem::status(target / "vextral_desktop");
    EXPECT_NE(status.permissions() & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    EXPECT_EQ(testing::read_text(target / "lib/current.so"), "library");
    EXPECT_TRUE(std::filesystem::is_symlink(target / "helper"));
    EXPECT_EQ(testing::read_text(target / "deep" / long_file), "long");
}

// Names as packages made the usual way write them: "./" for the folder itself, "./name" below it.
TEST(PackageArchive, AcceptsTheFormsPackagesAreWrittenIn) {
    // Each case builds its own tar and unpacks it into a fresh tree, then one named file must read
    // "x". The cases cover "." and "./" entries for the tree itself, "./" inside a name, a folder
    // listed twice, a file before its folder, chains of links, and a link that leaves its folder
    // through ".." but stays in the tree.
    struct Case {
        const char* name;
        std::string tar;
        const char* file; // a file that must hold "x" afterwards
    } cases[] = {
        {"./ then ./name", TarBuilder().folder("./").file("./a", "x").finish(), "a"},
        {"a bare . folder", TarBuilder().folder(".").file("a", "x").finish(), "a"},
        {"./ inside a name", TarBuilder().file("sub/./a", "x").finish(), "sub/a"},
        {"a folder listed twice", TarBuilder().folder("sub/").folder("./sub").file("sub/a", "x").finish(),
         "sub/a"},
        {"a file before its folder", TarBuilder().file("sub/a", "x").folder("sub").finish(), "sub/a"},
        {"a link to a link", TarBuilder().file("a", "x").symlink("b", "a").symlink("c", "b").finish(), "c"},
        {"a link into a linked folder",
         TarBuilder().file("real/a", "x").symlink("alias", "real").symlink("b", "alias/a").finish(), "b"},
        {"a link that climbs back down",
         TarBuilder().file("x/a", "x").folder("y").symlink("y/l", "../x/a").finish(), "y/l"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto unpacked = unpack_package(bytes_of(testing::gzip(c.tar)), root / "tree");
        ASSERT_TRUE(unpacked) << unpacked.error().detail;
        EXPECT_EQ(testing::read_text(root / "tree" / c.file), "x");
    }
}

// The real tar tool's archives, in its GNU and POSIX (pax) formats, long names included, made both
// from a list of names and from "." (the usual `tar -C tree -czf package .`).
TEST(PackageArchive, UnpacksWhatTheTarToolWrites) {
    const std::string long_name(120, 'x');
    // Two formats times two name lists make four archives. The link target is 124 characters
    // ("lib/" plus 120), beyond tar's 100-byte link field, so each format must carry it its own
    // way.
    for (const char* format : {"gnu", "pax"}) {
        for (const char* names : {"vextral_desktop lib link", "."}) {
            SCOPED_TRACE(std::string(format) + " of " + names);
            TempDir work;
            std::filesystem::create_directories(work / "tree/lib");
            testing::write_text(work / "tree/vextral_desktop", "program");
            testing::write_text(work / "tree/lib" / long_name, "long");
            std::filesystem::create_symlink("lib/" + long_name, work / "tree/link");
            const auto archive = work / "package.tar.gz";
            // -C makes tar store names relative to the tree folder. Both paths are wrapped in
            // single quotes for the shell.
            const std::string command = "tar -C '" + (work / "tree").string() + "' --format=" + format +
                                        " -czf '" + archive.string() + "' " + names;
            // std::system returns 0 only when tar exits successfully, so a machine without tar
            // fails here rather than later.
            ASSERT_EQ(std::system(command.c_str()), 0);
            const auto bytes = testing::read_text(archive);
            const auto unpacked = unpack_package(bytes_of(bytes), work / "unpacked");
            ASSERT_TRUE(unpacked) << unpacked.error().detail;
            EXPECT_EQ(testing::read_text(work / "unpacked/vextral_desktop"), "program");
            // Reading through "link" proves the long link target arrived whole.
            EXPECT_EQ(testing::read_text(work / "unpacked/link"), "long");
        }
    }
}

// Each case must fail with the given problem and leave nothing outside the tree. Names or links
// that could place data outside are unsafe, as are hard links, devices, repeated names and a file
// over a folder. A cut or corrupted tar is damaged. In the standard layout good_tar is a 512-byte
// header, one 512-byte data block for "x" and the end blocks. A cut at 600 lands inside the data
// block; a cut at 1024 keeps header and data but drops the end blocks.
TEST(PackageArchive, RefusesWhatCouldReachOutsideTheTree) {
    const std::string good_tar = TarBuilder().file("a", "x").finish();
    struct Case {
        const char* name;
        std::string tar;
        ArchiveProblem problem;
    } cases[] = {
        {"absolute name", TarBuilder().file("/etc/evil", "x").finish(), ArchiveProblem::unsafe},
        {"dot-dot part", TarBuilder().file("a/../../evil", "x").finish(), ArchiveProblem::unsafe},
        {"dot-dot after ./", TarBuilder().file("./../evil", "x").finish(), ArchiveProblem::unsafe},
        {"dot-dot long name", TarBuilder().long_name("../evil").file("x", "x").finish(),
         ArchiveProblem::unsafe},
        {"absolute link", TarBuilder().symlink("l", "/etc").finish(), ArchiveProblem::unsafe},
        {"link out of the tree", TarBuilder().folder("a").symlink("a/l", "../../evil").finish(),
         ArchiveProblem::unsafe},
        // d/up leads to the tree itself; x's ".." after it would be taken from there, one level up.
        {"link climbing through an earlier link",
         TarBuilder().folder("d").symlink("d/up", "..").symlink("x", "d/up/..").finish(),
         ArchiveProblem::unsafe},
        {"link climbing through a later link",
         TarBuilder().folder("d").symlink("x", "d/up/../evil").symlink("d/up", "..").finish(),
         ArchiveProblem::unsafe},
        // Made through a/b, which leads to the tree itself, a/b/c's ".." would point beside the tree.
        {"link made under a link",
         TarBuilder().folder("a").symlink("a/b", "..").symlink("a/b/c", "..").finish(),
         ArchiveProblem::unsafe},
        {"file under a link", TarBuilder().symlink("l", ".").file("l/evil", "x").finish(),
         ArchiveProblem::unsafe},
        {"link over a folder", TarBuilder().folder("a").symlink("a", "..").finish(), ArchiveProblem::unsafe},
        {"the folder itself as a file", TarBuilder().file("./", "x").finish(), ArchiveProblem::unsafe},
        {"the folder itself as a link", TarBuilder().symlink(".", "..").finish(), ArchiveProblem::unsafe},
        {"hard link", TarBuilder().file("a", "x").hard_link("b", "a").finish(), ArchiveProblem::unsafe},
        {"device file", TarBuilder().device("null").finish(), ArchiveProblem::unsafe},
        {"name given twice", TarBuilder().file("a", "x").file("a", "y").finish(), ArchiveProblem::unsafe},
        {"file named like a folder", TarBuilder().folder("a").file("a", "y").finish(),
         ArchiveProblem::unsafe},
        {"truncated", good_tar.substr(0, 600), ArchiveProblem::damaged},
        {"no end blocks", good_tar.substr(0, 1024), ArchiveProblem::damaged},
        {"damaged header",
         [&] {
             std::string tar = good_tar;
             // Changing the first name byte from 'a' to 'b' alters the header without updating its
             // stored checksum, so the header no longer checks.
             tar[0] = 'b';
             return tar;
         }(),
         ArchiveProblem::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        // Each tar is gzipped properly, so these failures come from the tar reader; gzip failures
        // are covered by the next test.
        const auto refused = unpack_package(bytes_of(testing::gzip(c.tar)), root / "tree");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().problem, c.problem) << refused.error().detail;
        // Comparing against an empty vector prints any stray paths when the check fails.
        EXPECT_EQ(outside_the_tree(root.path()), std::vector<std::string>{});
    }
}

// Every case must be damaged: an uncompressed tar, no bytes, a stream cut in half, a stream with
// extra bytes after it, and a stream whose last 8 bytes are overwritten. Those 8 bytes are the
// gzip trailer holding the CRC-32 and the length.
TEST(PackageArchive, RefusesWhatIsNotAGzipTarArchive) {
    const std::string tar = TarBuilder().file("a", "x").finish();
    const auto packed = testing::gzip(tar);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain tar", tar},
        {"empty", ""},
        {"gzip cut short", packed.substr(0, packed.size() / 2)},
        {"gzip with a damaged check", packed.substr(0, packed.size() - 8) + std::string(8, '\x55')},
        {"gzip followed by other bytes", packed + "trailing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto refused = unpack_package(bytes_of(c.bytes), root / "tree");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().problem, ArchiveProblem::damaged) << refused.error().detail;
    }
}

// A compression bomb ends at the limit however it is built, and is read as a stream: a file that
// announces more than the limit is refused before a byte of it is written.
TEST(PackageArchive, StopsACompressionBombAtTheLimit) {
    // All cases run with a 150,000-byte limit. The 1 MiB file (1 << 20 bytes) is refused before
    // "0" is created. Three 64 KiB files total 196,608 bytes: "0" (65,536) is written, and the
    // total passes the limit at the third file. The 1 MiB of zeros after the end marker still
    // counts toward the limit, after "0" was written. The long name is refused as too_large before
    // any file entry.
    const std::string zeros(64 * 1024, '\0');
    struct Case {
        const char* name;
        std::string tar;
        bool file_written; // whether "0" exists afterwards (a refused file's first part)
    } cases[] = {
        {"one file larger than the limit", TarBuilder().file("0", std::string(1 << 20, '\0')).finish(),
         false},
        {"files adding up past the limit",
         TarBuilder().file("0", zeros).file("1", zeros).file("2", zeros).finish(), true},
        {"zeros after the end marker", TarBuilder().file("0", "x").finish() + std::string(1 << 20, '\0'),
         true},
        {"an overlong long name", TarBuilder().long_name(std::string(100'000, 'n')).file("x", "x").finish(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        UnpackOptions options;
        options.max_unpacked_bytes = 150'000;
        const auto refused = unpack_package(bytes_of(testing::gzip(c.tar)), root / "tree", options);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().problem, ArchiveProblem::too_large) << refused.error().detail;
        // file_written tells which cases wrote their first file before the limit was reached.
        EXPECT_EQ(std::filesystem::exists(root / "tree/0"), c.file_written);
        EXPECT_EQ(outside_the_tree(root.path()), std::vector<std::string>{});
    }
}

// The bombs other tests and the memory benchmark install are whole gzip tar streams: refused for
// their size alone, and unpacked in full when the limit allows it.
TEST(PackageArchive, BombPackagesAreWholeArchives) {
    // odd is 3,145,728 + 123 = 3,145,851 bytes, which leaves 123 bytes past a 512-byte block
    // boundary.
    const std::uint64_t odd = (3 << 20) + 123;
    struct Case {
        const char* name;
        std::string bomb;
        std::vector<std::uint64_t> sizes;
    } cases[] = {
        {"one file", testing::bomb_package(odd), {odd}},
        {"several files and zeros after the end",
         testing::bomb_package({odd, 1 << 20, 5}, 2 << 20),
         {odd, 1 << 20, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The compressed bomb must stay under odd / 100, about 31,458 bytes, for files totalling
        // several MiB.
        EXPECT_LT(c.bomb.size(), odd / 100);
        {
            TempDir root;
            UnpackOptions options;
            // The 1 MiB limit is below the first file in both cases, so both are refused for size.
            options.max_unpacked_bytes = 1 << 20;
            const auto refused = unpack_package(bytes_of(c.bomb), root / "tree", options);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().problem, ArchiveProblem::too_large);
        }
        TempDir root;
        // With default options the whole bomb unpacks. For the second case that is 3,145,851 +
        // 1,048,576 + 5 = 4,194,432 bytes of files, named padding-0, padding-1 and so on in order.
        const auto unpacked = unpack_package(bytes_of(c.bomb), root / "tree");
        ASSERT_TRUE(unpacked) << unpacked.error().detail;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(std::filesystem::file_size(root / "tree" / ("padding-" + std::to_string(i))),
                      c.sizes[i]);
        }
    }
}

TEST(PackageArchive, StopsWhenAsked) {
    TempDir root;
    const std::string zeros(256 * 1024, '\0');
    const auto archive =
        testing::gzip(TarBuilder().file("a", zeros).file("b", zeros).symlink("l", "a").finish());
    int asked = 0;
    // ++asked > 2 returns false on the first two calls and true from the third on.
    const auto stopped =
        unpack_package(bytes_of(archive), root / "tree", {}, [&asked] { return ++asked > 2; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().problem, ArchiveProblem::stopped);
    // The unpack must end as stopped, and the link "l", listed last in the archive, must not
    // exist.
    EXPECT_FALSE(std::filesystem::exists(root / "tree/l")) << "links come last, after a stop nothing links";
}

TEST(PackageArchive, RefusesATargetThatExists) {
    TempDir root;
    // The target already exists as an empty folder, which is enough for the unpack to be refused
    // as cannot_write.
    std::filesystem::create_directory(root / "tree");
    const auto refused =
        unpack_package(bytes_of(testing::gzip(TarBuilder().file("a", "x").finish())), root / "tree");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().problem, ArchiveProblem::cannot_write);
}

} // namespace
} // namespace vextral::desktop::platform
