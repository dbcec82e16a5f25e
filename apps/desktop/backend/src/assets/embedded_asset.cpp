/*
 * Finds and unpacks the page's files embedded in the program. find_asset percent-decodes the
 * request path, maps the root to "/index.html" and scans the table for an exact match.
 * decompress_asset then expands the found entry with Brotli into a buffer of the recorded size,
 * and describe turns each AssetError into a message.
 */
#include "assets/embedded_asset.hpp"

#include <brotli/decode.h>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

// The path of a request address is percent-encoded (RFC 3986, section 2.1); table paths are not.
// Answers false for a broken escape.
bool percent_decode(std::string_view encoded, std::string& decoded) {
    decoded.clear();
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            decoded += encoded[i];
            continue;
        }
        // An escape needs two more characters: "a%4" fails here, while "%41" at i = 0 with size 3
        // passes.
        if (i + 2 >= encoded.size()) {
            return false;
        }
        const int high = core::hex_digit_value(encoded[i + 1]);
        const int low = core::hex_digit_value(encoded[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        // For example, "%2F" gives 2 * 16 + 15 = 47, which is '/'. So "/a%2Fb" is looked up as
        // "/a/b".
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

} // namespace

std::string_view describe(AssetError error) {
    switch (error) {
    case AssetError::not_found:
        return "The page has no such file.";
    case AssetError::corrupt:
        return "An embedded page file could not be decompressed.";
    case AssetError::size_mismatch:
        return "An embedded page file decompressed to an unexpected size.";
    }
    // This is reached only for a value outside the named enumerators.
    return "Unknown asset error.";
}

const EmbeddedAsset* find_asset(AssetTable table, std::string_view request_path) {
    std::string path;
    if (!percent_decode(request_path, path)) {
        return nullptr;
    }
    // This is checked after decoding, so "%2F" also names the index.
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    // A linear, case-sensitive comparison in which the first matching entry wins.
    for (const auto& asset : table) {
        if (asset.path == path) {
            return &asset;
        }
    }
    return nullptr;
}

std::expected<std::string, AssetError> decompress_asset(const EmbeddedAsset& asset) {
    // The recorded size bounds the output buffer, so a damaged stream cannot make it grow.
    std::string out(asset.size, '\0');
    // This is in and out: the buffer's capacity goes in, and the number of bytes written comes
    // out.
    std::size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::unexpected(AssetError::corrupt);
    }
    // A stream that ends early decodes successfully but short of the recorded size. Output that
    // would overflow the buffer never reaches success and is reported as corrupt above.
    if (decoded != asset.size) {
        return std::unexpected(AssetError::size_mismatch);
    }
    return out;
}

} // namespace vextral::desktop
