/*
 * Pulls IP-and-port pairs out of free-form pasted text. parse_import_text cuts the text into
 * lines, read_line drops comments and splits each line into tokens, and read_token turns a token
 * into an ImportAddress or skips it. All found addresses go into one vector in the order they
 * appear, duplicates included.
 */
#include "catalog/import_text.hpp"

#include <optional>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

constexpr std::string_view steam_connect_prefix = "steam://connect/";

// An optional "+" and one or more decimal digits (leading zeros allowed) worth at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // A lone "+" becomes empty here and is rejected just below, like an empty port.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(ch - '0');
        // Tested after every digit, so a long run of digits stops before the value can overflow:
        // "65536" fails at its last digit, while "065535" passes.
        if (value > 0xFFFFU) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

void read_token(std::string_view token, std::vector<ImportAddress>& out) {
    // The last colon, so an unbracketed IPv6 token such as "::1:2302" splits into host "::1" and
    // port "2302".
    const std::size_t colon = token.rfind(':');
    if (colon == std::string_view::npos) {
        return;
    }
    std::string_view host = token.substr(0, colon);
    while (host.starts_with(steam_connect_prefix)) {
        host.remove_prefix(steam_connect_prefix.size());
    }
    const auto ip = core::parse_ip(host);
    if (!ip) {
        return;
    }
    const auto port = parse_port(token.substr(colon + 1));
    if (!port) {
        return;
    }
    out.push_back(ImportAddress{*ip, *port});
}

void read_line(std::string_view line, std::vector<ImportAddress>& out) {
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
        line = line.substr(0, hash);
    }
    // Trimmed after the comment is cut, so white space left before a "#" does not end up in the
    // last token.
    line = core::trim_unicode_white_space(line);
    std::size_t token_start = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        const unsigned char byte = static_cast<unsigned char>(line[at]);
        std::size_t length = 1;
        bool separator = false;
        // ASCII bytes are tested directly. A byte from 0x80 up starts a UTF-8 sequence, which is
        // decoded so that a multi-byte white-space character can also separate tokens.
        if (byte < 0x80) {
            separator = byte == ',' || byte == ';' || core::is_unicode_white_space(byte);
        } else {
            const core::Utf8Step step = core::decode_utf8(line.substr(at));
            // An invalid sequence is stepped over by its reported length and stays part of the
            // token instead of separating.
            length = step.length;
            separator = step.valid && core::is_unicode_white_space(step.code_point);
        }
        if (separator) {
            // Runs of separators such as ", ;" give no empty tokens, because the token start has
            // not moved past `at`.
            if (at > token_start) {
                read_token(line.substr(token_start, at - token_start), out);
            }
            // The next token starts after the separator's whole encoded length, not just one byte.
            token_start = at + length;
        }
        at += length;
    }
    // The last token, which has no separator after it.
    if (line.size() > token_start) {
        read_token(line.substr(token_start), out);
    }
}

} // namespace

std::vector<ImportAddress> parse_import_text(std::string_view text) {
    std::vector<ImportAddress> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a CR directly before an LF is removed. A last line without an LF keeps any CR and
        // leaves it to read_line.
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        read_line(line, out);
        // Text that ends in LF also stops, because remove_prefix then leaves it empty. Empty text
        // gives an empty vector.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return out;
}

} // namespace vextral::desktop
