/*
 * Downloads the feed over HTTPS and hands its body to parse_sponsorship_feed.
 * fetch_sponsorship_feed builds the request with sponsorship_request_options and an HttpObserver.
 * Its on_head check refuses a wrong status, content type or announced length before any body
 * arrives, and its on_body check collects bytes into a local string up to max_body_bytes. Only an
 * exchange that http_get completes with status 200 is parsed, at the time `now()` returns after
 * the download.
 */
#include "sponsorship/sponsorship_fetch.hpp"

#include "config/build_settings.hpp"
#include "config/user_agent.hpp"
#include "sponsorship/destination_policy.hpp"

#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

std::string_view trim_spaces_and_tabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::string default_sponsorship_feed_url() {
    return std::string("https://") + build_settings::sponsor_host + std::string(sponsorship_feed_path);
}

bool is_json_content_type(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab is the one control allowed. Any other byte below 0x20, DEL or a non-ASCII byte
        // refuses the whole value.
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return false;
        }
    }
    // Only the part before the first ';' is compared, trimmed: "Application/JSON ; charset=utf-8"
    // passes, "application/json-seq" does not.
    return core::equals_ignoring_ascii_case(trim_spaces_and_tabs(value.substr(0, value.find(';'))),
                                            "application/json");
}

HttpRequestOptions sponsorship_request_options(const SponsorshipFetchOptions& options) {
    HttpRequestOptions request;
    request.headers = {"Accept: application/json", "Cache-Control: no-cache"};
    request.protocols = "https";
    request.max_redirects = 0;
    // The deadline is fixed when the options are built, so they must be built right before the
    // request starts.
    request.deadline = std::chrono::steady_clock::now() + options.timeout;
    request.accept_gzip = false;
    request.user_agent = http_user_agent();
    request.test_trust = options.test_trust;
    return request;
}

std::expected<std::optional<Campaign>, CommandError>
fetch_sponsorship_feed(const std::string& url, const SponsorshipFetchOptions& options,
                       const std::function<std::uint64_t()>& now) {
    std::string body;
    HttpObserver observer;
    observer.on_head = [&options](const HttpHead& head) {
        if (head.status != 200) {
            return false;
        }
        const auto content_type = head.header("content-type");
        if (!content_type || !is_json_content_type(*content_type)) {
            return false;
        }
        // Refused before any body byte is read.
        return !head.content_length || *head.content_length <= options.max_body_bytes;
    };
    observer.on_body = [&options, &body](std::string_view bytes) {
        // Comparing against the remaining room avoids overflowing an addition. body never grows
        // past max_body_bytes, so the subtraction cannot wrap. With 65,536 allowed and 65,000
        // held, a 600-byte chunk is refused.
        if (bytes.size() > options.max_body_bytes - body.size()) {
            return false;
        }
        body.append(bytes);
        return true;
    };
    const auto done = http_get(url, sponsorship_request_options(options), observer);
    if (!done || done->status != 200) {
        return std::unexpected(sponsor_unavailable_error());
    }
    return parse_sponsorship_feed(body, now());
}

} // namespace vextral::desktop
