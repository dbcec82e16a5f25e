/*
 * Turns a mod's meta.cpp text into a ModMeta: parse_meta_cpp splits the text into lines and hands
 * the right side of each line's first `=` to meta_value to be cleaned.
 */
#include "mods/meta_cpp.hpp"

#include <vextral/core/json.hpp>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

// Runs of semicolons and quotes go, not just one of each: `  "My Mod";;  ` becomes `My Mod`.
// Quotes inside the value stay.
std::string_view meta_value(std::string_view value) {
    value = core::trim_unicode_white_space(value);
    while (value.ends_with(';')) {
        value.remove_suffix(1);
    }
    value = core::trim_unicode_white_space(value);
    while (value.starts_with('"')) {
        value.remove_prefix(1);
    }
    while (value.ends_with('"')) {
        value.remove_suffix(1);
    }
    return value;
}

} // namespace

ModMeta parse_meta_cpp(std::string_view text) {
    ModMeta meta;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is taken whole and empties `text`, which ends the loop;
        // lines without `=` are skipped.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // Only the first `=` splits the line, so a value may itself hold `=` signs.
        const std::string key = core::ascii_lowered(core::trim_unicode_white_space(line.substr(0, equals)));
        const std::string_view value = meta_value(line.substr(equals + 1));
        if (key == "name") {
            meta.name = std::string(value);
        } else if (key == "timestamp") {
            const auto number = core::parse_u64_text(value);
            meta.timestamp = number ? std::optional<std::uint64_t>(*number) : std::nullopt;
        }
    }
    return meta;
}

} // namespace vextral::desktop
