#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vextral::desktop {

// One file of the page, stored Brotli-compressed in the program by the asset generator.
struct EmbeddedAsset {
    std::string_view path; // from the page's root, with a leading "/": "/index.html"
    std::string_view content_type;
    const std::uint8_t* compressed;
    std::size_t compressed_size;
    std::size_t size; // of the file before compression
};

using AssetTable = std::span<const EmbeddedAsset>;

enum class AssetError {
    not_found,
    corrupt,
    size_mismatch,
};

[[nodiscard]] std::string_view describe(AssetError error);

// The entry for a request path as the address carries it (percent-encoded, without query or
// fragment); "" and "/" name "/index.html". Answers nullptr when the table has no such file or the
// path has a broken escape.
[[nodiscard]] const EmbeddedAsset* find_asset(AssetTable table, std::string_view request_path);

// The file's bytes. Fails with corrupt when the Brotli stream does not decode, and with
// size_mismatch when it decodes to another length than the generator recorded.
[[nodiscard]] std::expected<std::string, AssetError> decompress_asset(const EmbeddedAsset& asset);

} // namespace vextral::desktop
