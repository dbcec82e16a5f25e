#pragma once

#include "bridge/command_error.hpp"

#include <cstddef>
#include <expected>
#include <string_view>
#include <vextral/core/url.hpp>

namespace vextral::desktop {

inline constexpr std::string_view sponsor_unavailable_code = "sponsor_unavailable";
inline constexpr std::string_view sponsor_open_failed_code = "sponsor_open_failed";

// {sponsor_unavailable, "This advertisement is no longer available.", retryable}: every refusal of
// the feed, the destination or an opening request.
[[nodiscard]] CommandError sponsor_unavailable_error();
// {sponsor_open_failed, "Could not open your browser. Please try again.", retryable}.
[[nodiscard]] CommandError sponsor_open_failed_error();

inline constexpr std::size_t max_sponsor_destination_bytes = 2048;

// The address a campaign may send the user's browser to, parsed by the URL parser: https on its
// default port, a domain name with a dot and no trailing dot that names no place on the user's
// own machine or network (.localhost, .local, .internal, .home.arpa) and is not internationalised
// (no "xn--" label, no non-ASCII letter in the host as written), no credentials, query or
// fragment, at most 2,048 bytes and no control character as received.
// Fails with sponsor_unavailable_error().
[[nodiscard]] std::expected<core::Url, CommandError> check_sponsor_destination(std::string_view text);

// True when a "."-separated label of `host` begins with "xn--".
[[nodiscard]] bool has_punycode_label(std::string_view host);

} // namespace vextral::desktop
