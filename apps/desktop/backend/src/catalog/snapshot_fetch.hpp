#pragma once

#include "catalog/snapshot_file.hpp"
#include "net/http_client.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vextral::desktop {

// More header bytes in one response than any snapshot service sends; the exchange stops there.
inline constexpr std::size_t max_response_header_bytes = std::size_t{256} * 1024;

// How one download is made. The shipped program uses the defaults; tests shorten the time limit
// and trust their own certificate through `test_trust`, which nothing in the program sets.
struct FetchOptions {
    std::chrono::milliseconds timeout{20'000}; // the whole exchange, connect to last body byte
    long max_redirects = 10;
    std::size_t max_body_bytes = max_snapshot_bytes; // counted on the bytes after content decoding
    const HttpTestTrust* test_trust = nullptr;
};

// What came back for a GET that got a final response. Statuses other than 2xx carry no body.
struct FetchedResponse {
    long status = 0;
    // The first ETag header when all its bytes are visible ASCII or TAB (an empty one counts).
    std::optional<std::string> etag;
    std::string body;
};

// True when every byte is TAB or 0x20..0x7E: the only validators stored or sent back, so a
// tampered cache cannot smuggle CR LF into the request.
[[nodiscard]] bool is_safe_validator(std::string_view value);

// One conditional GET of the snapshot URL (already checked as http or https without credentials):
// If-None-Match carries `validator` when there is one, gzip is accepted, redirects are followed
// over http and https only, and the body is refused past the limit. Fails with the message the
// refresh shows: "Could not reach server list: ...", "Download interrupted: ...", the 64 MiB
// message, or the client's own text when it cannot be built. Blocking: run it on the blocking pool.
[[nodiscard]] std::expected<FetchedResponse, std::string>
fetch_snapshot(const std::string& url, const std::optional<std::string>& validator,
               const FetchOptions& options = {});

} // namespace vextral::desktop
