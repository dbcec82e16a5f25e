#include "sponsorship/destination_policy.hpp"

#include <array>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

// C0 and C1 controls, DEL included. The parser would drop a tab or line break and escape the
// rest, so an address that differs from what the feed's author saw is refused before parsing
// could hide it.
bool has_control_character(std::string_view text) {
    while (!text.empty()) {
        const auto step = core::decode_utf8(text);
        const char32_t c = step.code_point;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
            return true;
        }
        text.remove_prefix(step.length);
    }
    return false;
}

bool ends_with_ascii_case_insensitive(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    text = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != suffix[i]) {
            return false;
        }
    }
    return true;
}

// Names that lead into the user's own machine or network: loopback (RFC 6761), mDNS (RFC 6762),
// the private-use ".internal" and the home network (RFC 8375). Other special-use names (".test",
// ".example", ".invalid", ".onion", ".alt") pass: at worst the address leads nowhere.
constexpr std::array<std::string_view, 4> refused_suffixes = {
    ".localhost",
    ".local",
    ".internal",
    ".home.arpa",
};

// Whether the authority as written (after "scheme:" and any slashes, up to the path, query or
// fragment, as a special URL is split) holds a non-ASCII character, also percent-encoded. The
// parser maps some such hosts to plain ASCII ("ｅｘａｍｐｌｅ.com" reads as "example.com"), so
// its answer alone cannot tell that the user would see a look-alike name.
bool authority_has_non_ascii(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::size_t i = colon + 1;
    while (i < text.size() && (text[i] == '/' || text[i] == '\\')) {
        ++i;
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/' || c == '\\' || c == '?' || c == '#') {
            break;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
        if (c == '%' && i + 2 < text.size() && core::hex_digit_value(text[i + 1]) >= 8 &&
            core::hex_digit_value(text[i + 2]) >= 0) {
            return true;
        }
    }
    return false;
}

} // namespace

CommandError sponsor_unavailable_error() {
    return command_error(sponsor_unavailable_code, "This advertisement is no longer available.");
}

CommandError sponsor_open_failed_error() {
    return command_error(sponsor_open_failed_code, "Could not open your browser. Please try again.");
}

bool has_punycode_label(std::string_view host) {
    for (;;) {
        const auto dot = host.find('.');
        const auto label = host.substr(0, dot);
        if (label.starts_with("xn--")) {
            return true;
        }
        if (dot == std::string_view::npos) {
            return false;
        }
        host.remove_prefix(dot + 1);
    }
}

std::expected<core::Url, CommandError> check_sponsor_destination(std::string_view text) {
    const auto refuse = [] { return std::unexpected(sponsor_unavailable_error()); };
    auto parsed = core::parse_url(text);
    if (!parsed) {
        return refuse();
    }
    const core::Url& url = *parsed;
    // The parser's answer decides what is an address: "0x7f.1", "2130706433" and "%31.2.3.4" are
    // all IPv4 to it, as to a browser.
    if (url.host_kind() != core::HostKind::domain) {
        return refuse();
    }
    if (text.size() > max_sponsor_destination_bytes || !core::is_valid_utf8(text) ||
        has_control_character(text)) {
        return refuse();
    }
    if (url.scheme() != "https" || !url.username().empty() || !url.password().empty() || url.port() ||
        url.query() || url.fragment()) {
        return refuse();
    }
    const std::string& host = url.host();
    if (host.find('.') == std::string::npos || host.ends_with('.')) {
        return refuse();
    }
    for (const auto suffix : refused_suffixes) {
        if (ends_with_ascii_case_insensitive(host, suffix)) {
            return refuse();
        }
    }
    if (has_punycode_label(host) || authority_has_non_ascii(text)) {
        return refuse();
    }
    return std::move(*parsed);
}

} // namespace vextral::desktop
