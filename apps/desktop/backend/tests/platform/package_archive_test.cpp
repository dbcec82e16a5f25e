#include "fakes/http_test_server.hpp"
#include "platform/linux/package_archive.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

using testing::TarBuilder;
using testing::TempDir;

std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(PackageArchive, UnpacksFilesFoldersAndInsideLinks) {
    TempDir root;
    const std::string long_file(150, 'n');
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

// The real tar tool's archives, in its GNU and POSIX (pax) formats, long names included.
TEST(PackageArchive, UnpacksWhatTheTarToolWrites) {
    const std::string long_name(120, 'x');
    for (const char* format : {"gnu", "pax"}) {
        SCOPED_TRACE(format);
        TempDir work;
        std::filesystem::create_directories(work / "tree/lib");
        testing::write_text(work / "tree/vextral_desktop", "program");
        testing::write_text(work / "tree/lib" / long_name, "long");
        std::filesystem::create_symlink("lib/" + long_name, work / "tree/link");
        const auto archive = work / "package.tar.gz";
        const std::string command = "tar -C '" + (work / "tree").string() + "' --format=" + format +
                                    " -czf '" + archive.string() + "' vextral_desktop lib link";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const auto bytes = testing::read_text(archive);
        ASSERT_TRUE(unpack_package(bytes_of(bytes), work / "unpacked"));
        EXPECT_EQ(testing::read_text(work / "unpacked/vextral_desktop"), "program");
        EXPECT_EQ(testing::read_text(work / "unpacked/link"), "long");
    }
}

TEST(PackageArchive, RefusesWhatCouldReachOutsideTheTree) {
    const std::string good_tar = TarBuilder().file("a", "x").finish();
    struct Case {
        const char* name;
        std::string archive; // gzip bytes
    } cases[] = {
        {"absolute name", testing::gzip(TarBuilder().file("/etc/evil", "x").finish())},
        {"dot-dot part", testing::gzip(TarBuilder().file("a/../../evil", "x").finish())},
        {"dot-dot long name", testing::gzip(TarBuilder().long_name("../evil").file("x", "x").finish())},
        {"absolute link", testing::gzip(TarBuilder().symlink("l", "/etc").finish())},
        {"link out of the tree", testing::gzip(TarBuilder().folder("a").symlink("a/l", "../../x").finish())},
        {"hard link", testing::gzip(TarBuilder().file("a", "x").hard_link("b", "a").finish())},
        {"device file", testing::gzip(TarBuilder().device("null").finish())},
        {"name given twice", testing::gzip(TarBuilder().file("a", "x").file("a", "y").finish())},
        {"truncated", testing::gzip(good_tar.substr(0, 600))},
        {"no end blocks", testing::gzip(good_tar.substr(0, 1024))},
        {"not gzip", good_tar},
        {"damaged header",
         [&] {
             std::string tar = good_tar;
             tar[0] = 'b';
             return testing::gzip(tar);
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto refused = unpack_package(bytes_of(c.archive), root / "tree");
        EXPECT_FALSE(refused);
        EXPECT_FALSE(std::filesystem::exists(root.path().parent_path() / "evil"));
        EXPECT_FALSE(std::filesystem::exists(root / "evil"));
    }
}

TEST(PackageArchive, StopsACompressionBombAtTheLimit) {
    TempDir root;
    const auto archive = testing::gzip(TarBuilder().file("big", std::string(1 << 20, '\0')).finish());
    ArchiveLimits limits;
    limits.max_unpacked_bytes = 100'000;
    const auto refused = unpack_package(bytes_of(archive), root / "tree", limits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the archive unpacks to more than the allowed size");
}

} // namespace
} // namespace vextral::desktop
