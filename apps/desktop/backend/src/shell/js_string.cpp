#include "shell/js_string.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace vextral::desktop {
namespace {

// Length of the valid UTF-8 sequence at the start of text, or 0 when it is not one (RFC 3629,
// section 4: no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::uint32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF && continuation(1)) {
        code_point = ((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF && continuation(1) && continuation(2)) {
        code_point = ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        if (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
            return 0;
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
        code_point = ((lead & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
                     (byte(3) & 0x3Fu);
        if (code_point < 0x10000 || code_point > 0x10FFFF) {
            return 0;
        }
        return 4;
    }
    return 0;
}

} // namespace

std::string js_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    out += '"';
    while (!text.empty()) {
        std::uint32_t code_point = 0;
        const auto length = utf8_sequence_length(text, code_point);
        if (length == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        switch (code_point) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        // "<" escaped keeps "</script>" inert should the literal ever land inside an HTML script element.
        case '<':
        // Line terminators in JavaScript source before ES2019; still escaped so older engines parse it.
        case 0x2028:
        case 0x2029:
            out += fmt::format("\\u{:04x}", code_point);
            break;
        default:
            if (code_point < 0x20 || code_point == 0x7F) {
                out += fmt::format("\\u{:04x}", code_point);
            } else {
                out.append(text.substr(0, length));
            }
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

} // namespace vextral::desktop
