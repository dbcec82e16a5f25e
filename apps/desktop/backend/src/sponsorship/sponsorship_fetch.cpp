#include "sponsorship/sponsorship_fetch.hpp"

#include "config/build_settings.hpp"
#include "sponsorship/destination_policy.hpp"

#include <array>

namespace vextral::desktop {
namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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

FetchOptions sponsorship_fetch_options() {
    FetchOptions options;
    options.timeout = std::chrono::milliseconds(5'000);
    options.max_body_bytes = max_sponsorship_feed_bytes;
    options.protocols = "https";
    options.follow_redirects = false;
    options.accept_gzip = false;
    static constexpr std::array<const char*, 2> headers = {"Accept: application/json",
                                                           "Cache-Control: no-cache"};
    options.headers = headers;
    return options;
}

bool is_json_content_type(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return false;
        }
    }
    const auto media_type = trim_spaces_and_tabs(value.substr(0, value.find(';')));
    constexpr std::string_view json = "application/json";
    if (media_type.size() != json.size()) {
        return false;
    }
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (ascii_lower(media_type[i]) != json[i]) {
            return false;
        }
    }
    return true;
}

std::expected<std::optional<Campaign>, CommandError>
fetch_sponsorship_feed(const std::string& url, const FetchOptions& options,
                       const std::function<std::uint64_t()>& now) {
    auto response = fetch_snapshot(url, std::nullopt, options);
    if (!response || response->status != 200 || !response->content_type ||
        !is_json_content_type(*response->content_type)) {
        return std::unexpected(sponsor_unavailable_error());
    }
    return parse_sponsorship_feed(response->body, now());
}

} // namespace vextral::desktop
