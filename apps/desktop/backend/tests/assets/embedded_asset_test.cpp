/*
 * Tests the page asset table that the generator built from a fixture folder. Every regular file
 * there must have one entry with a matching content type, and that entry must decompress to the
 * file's exact bytes. The table is sorted by path with no extra entries. find_asset decodes
 * percent escapes, maps an empty or "/" request to index.html, matches case exactly, and does not
 * resolve "..". Damaged entries must fail to decompress.
 */
#include "assets/content_type.hpp"
#include "assets/embedded_page.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;

// The folder path comes from the build, and it must be the same folder the linked table was
// generated from.
const fs::path asset_tree = VEXTRAL_ASSET_TREE_DIR;

// The unit tests link the table generated from tests/fixtures/asset-tree.
TEST(EmbeddedAssets, GeneratorOutputDecompressesToEveryFileOfTheFolder) {
    const AssetTable table = embedded_page_assets();
    std::size_t files_on_disk = 0;
    for (const auto& entry : fs::recursive_directory_iterator(asset_tree)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files_on_disk;
        // Table paths are "/" followed by the path relative to the folder, written with forward
        // slashes.
        const std::string path = "/" + fs::relative(entry.path(), asset_tree).generic_string();
        SCOPED_TRACE(path);
        const auto found =
            std::find_if(table.begin(), table.end(), [&](const auto& a) { return a.path == path; });
        ASSERT_NE(found, table.end());
        EXPECT_EQ(found->content_type, content_type_for_path(path));
        const auto bytes = decompress_asset(*found);
        ASSERT_TRUE(bytes.has_value()) << describe(bytes.error());
        EXPECT_EQ(*bytes, testing::read_text(entry.path()));
    }
    // Together with the lookup above, matching counts mean the table has no entries beyond the
    // folder's files.
    EXPECT_EQ(table.size(), files_on_disk);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
}

TEST(EmbeddedAssets, FindsRequestPaths) {
    const AssetTable table = embedded_page_assets();
    const struct {
        std::string_view request;
        std::string_view found; // empty: not found
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/nested/deep/empty.txt", "/nested/deep/empty.txt"},
        {"/name%20with%20space.css", "/name with space.css"},
        {"/%6Eested/deep/empty.txt", "/nested/deep/empty.txt"},
        {"/name with space.css", "/name with space.css"},
        {"/name%2", ""},
        {"/name%zz", ""},
        {"/INDEX.HTML", ""},
        {"/nested/../index.html", ""},
        {"/missing.js", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Escapes are decoded before lookup, so "%20" and "%6E" both reach real files. An
        // incomplete or non-hex escape finds nothing.
        const auto* asset = find_asset(table, c.request);
        if (c.found.empty()) {
            EXPECT_EQ(asset, nullptr);
        } else {
            ASSERT_NE(asset, nullptr);
            EXPECT_EQ(asset->path, c.found);
        }
    }
}

TEST(EmbeddedAssets, DamagedEntriesFailInsteadOfServingGarbage) {
    const auto* original = find_asset(embedded_page_assets(), "/all-bytes.bin");
    ASSERT_NE(original, nullptr);

    EmbeddedAsset truncated = *original;
    // Halving the compressed length makes the stream end early, which is reported as corrupt data.
    truncated.compressed_size /= 2;
    EXPECT_EQ(decompress_asset(truncated).error(), AssetError::corrupt);

    EmbeddedAsset wrong_size = *original;
    // A declared size one byte too large is caught by comparing sizes after decompression.
    wrong_size.size += 1;
    EXPECT_EQ(decompress_asset(wrong_size).error(), AssetError::size_mismatch);

    EmbeddedAsset too_small = *original;
    // A declared size one byte too small must also fail, though the test does not fix which error
    // it reports.
    too_small.size -= 1;
    EXPECT_FALSE(decompress_asset(too_small).has_value());
}

} // namespace
} // namespace vextral::desktop
