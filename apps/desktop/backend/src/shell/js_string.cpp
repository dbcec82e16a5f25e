#include "shell/js_string.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <vextral/core/text.hpp>

namespace vextral::desktop {

std::string js_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    out += '"';
    while (!text.empty()) {
        const core::Utf8Step step = core::decode_utf8(text);
        if (!step.valid) {
            // One escape per ill-formed byte: the page cannot tell a cut sequence from noise.
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        const auto code_point = static_cast<std::uint32_t>(step.code_point);
        const std::size_t length = step.length;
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
