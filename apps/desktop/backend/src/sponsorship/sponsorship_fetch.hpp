#pragma once

#include "bridge/command_error.hpp"
#include "catalog/snapshot_fetch.hpp"
#include "sponsorship/sponsorship_feed.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vextral::desktop {

inline constexpr std::string_view sponsorship_feed_path = "/sponsorships/current.json";

// The feed address of the built-in sponsorship host: https, "/sponsorships/current.json".
[[nodiscard]] std::string default_sponsorship_feed_url();

// How the feed is fetched: https only, 5 seconds in all, no redirect followed, no compression,
// at most 65,536 bytes, and the two request headers Accept and Cache-Control.
[[nodiscard]] FetchOptions sponsorship_fetch_options();

// True for a Content-Type value of visible ASCII and tabs whose media type is application/json
// in any letter case, parameters allowed.
[[nodiscard]] bool is_json_content_type(std::string_view value);

// GETs the feed at `url` and parses it at `now()`. Transport failures, a status other than 200,
// a wrong content type and an oversize body fail with sponsor_unavailable_error(). Blocking: run it
// on the blocking pool.
[[nodiscard]] std::expected<std::optional<Campaign>, CommandError>
fetch_sponsorship_feed(const std::string& url, const FetchOptions& options,
                       const std::function<std::uint64_t()>& now);

} // namespace vextral::desktop
