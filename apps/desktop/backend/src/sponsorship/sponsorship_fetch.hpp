#pragma once

#include "bridge/command_error.hpp"
#include "net/http_client.hpp"
#include "sponsorship/sponsorship_feed.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vextral::desktop {

inline constexpr std::string_view sponsorship_feed_path = "/sponsorships/current.json";

// How the feed is fetched: https only, no redirect followed, no compression, at most 65,536
// bytes, the request headers Accept and Cache-Control, and `timeout` for the whole exchange.
// Tests shorten the time limit and trust their own certificate through `test_trust`, which
// nothing in the program sets.
struct SponsorshipFetchOptions {
    std::chrono::milliseconds timeout{5'000};
    std::size_t max_body_bytes = max_sponsorship_feed_bytes;
    const HttpTestTrust* test_trust = nullptr;
};

// The feed address of the built-in sponsorship host: https, "/sponsorships/current.json".
[[nodiscard]] std::string default_sponsorship_feed_url();

// The request the feed is fetched with.
[[nodiscard]] HttpRequestOptions sponsorship_request_options(const SponsorshipFetchOptions& options);

// True for a Content-Type value of visible ASCII and tabs whose media type is application/json
// in any letter case, parameters allowed.
[[nodiscard]] bool is_json_content_type(std::string_view value);

// GETs the feed at `url` and parses it at `now()`. Transport failures, the time limit, a status
// other than 200, a wrong content type and an oversize body (announced or counted) fail with
// sponsor_unavailable_error(). Blocking: run it on the blocking pool.
[[nodiscard]] std::expected<std::optional<Campaign>, CommandError>
fetch_sponsorship_feed(const std::string& url, const SponsorshipFetchOptions& options,
                       const std::function<std::uint64_t()>& now);

} // namespace vextral::desktop
