/*
 * Holds the UTF-8 and case helpers: a decoder that follows the Unicode well-formedness table feeds
 * validation, repair, trimming and escaping, and each of these walks a text one sequence at a
 * time. Case mapping goes through one shared ICU case map that is built on first use, and falls
 * back to ASCII lower-casing when ICU is unavailable or fails. Plain ASCII text skips ICU
 * entirely.
 */
#include "vextral/core/text.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

namespace vextral::core {

namespace {

// Lets unique_ptr release the ICU map with ucasemap_close when the static map is destroyed at
// exit.
struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One language-neutral case map for the process; ICU allows concurrent use of a const map.
const UCaseMap* root_case_map() {
    // The lambda runs once, on the first call; a failed open leaves a null pointer, which map_case
    // treats as ICU being unavailable.
    static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* opened = ucasemap_open("", 0, &status);
        if (U_FAILURE(status)) {
            opened = nullptr;
        }
        return std::unique_ptr<UCaseMap, CaseMapCloser>(opened);
    }();
    return map.get();
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

// Callers must pass at least one byte, since the lead byte is read without a check. For an invalid
// sequence, length counts the bytes before the offending one (at least 1), so a scan resumes at
// the byte that broke it; for example E2 41 gives length 1 and the next step starts at 41.
Utf8Step decode_utf8(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // Table 3-7 of the Unicode standard: the lead byte fixes the length and the range of the
    // second byte; later bytes are plain continuation bytes.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    // C0, C1 and F5 to FF fall to the else branch, so overlong two-byte forms and values past
    // U+10FFFF are rejected by the lead byte alone.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return {replacement_character, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            return {replacement_character, i, false};
        }
        const unsigned char next = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (next < lo || next > hi) {
            return {replacement_character, i, false};
        }
        // Worked example: E2 82 AC starts with value 0x2, then becomes 0x82, then 0x20AC.
        value = (value << 6) | (next & 0x3Fu);
    }
    return {value, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word = 0;
            // memcpy reads the eight bytes without any alignment requirement; the mask tests the
            // high bit of each byte, so a single non-ASCII byte ends the fast run.
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) != 0) {
                break;
            }
            i += 8;
        }
        if (i >= bytes.size()) {
            break;
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = decode_utf8(bytes.substr(i));
        if (!step.valid) {
            return false;
        }
        i += step.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i]);
            ++i;
            continue;
        }
        const Utf8Step step = decode_utf8(bytes.substr(i));
        if (step.valid) {
            out.append(bytes.substr(i, step.length));
        } else {
            // One U+FFFD replaces each maximal invalid prefix, because step.length stops before
            // the byte that failed.
            append_utf8(out, replacement_character);
        }
        i += step.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t code_point) {
    // Surrogates and values past U+10FFFF cannot be encoded as UTF-8, so they are written as
    // U+FFFD instead. For example, 0xE9 becomes C3 A9.
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
        code_point = replacement_character;
    }
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Matches the White_Space property of Unicode, with the ASCII controls tab through carriage return
// included.
bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Step step = decode_utf8(text.substr(begin));
        // Invalid bytes count as content, so they are never trimmed away.
        if (!step.valid || !is_unicode_white_space(step.code_point)) {
            break;
        }
        begin += step.length;
    }
    // Walk forward and remember where the last non-space sequence ended, so that the end is found
    // on sequence boundaries without decoding backwards.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < text.size()) {
        const Utf8Step step = decode_utf8(text.substr(i));
        i += step.length;
        if (!step.valid || !is_unicode_white_space(step.code_point)) {
            end = i;
        }
    }
    return text.substr(begin, end - begin);
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const auto escape_bytes = [&out](std::string_view bytes) {
        static constexpr char digits[] = "0123456789abcdef";
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xF]);
        }
    };
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // Doubling the backslash keeps the output unambiguous: an input that already holds the
            // text \x1b comes out as \\x1b, which no escaped byte can produce.
            if (text[i] == '\\') {
                out += "\\\\";
            } else if (byte < 0x20 || byte == 0x7F) {
                // Each byte becomes \x and two lowercase hex digits, so ESC (0x1B) becomes \x1b.
                escape_bytes(text.substr(i, 1));
            } else {
                out.push_back(text[i]);
            }
            ++i;
            continue;
        }
        const Utf8Step step = decode_utf8(text.substr(i));
        // C1 controls, and the line and paragraph separators some viewers break lines at.
        if (!step.valid || (step.code_point >= 0x80 && step.code_point <= 0x9F) ||
            step.code_point == 0x2028 || step.code_point == 0x2029) {
            // The whole sequence is escaped byte by byte, so U+0085 (C2 85) becomes \xc2\x85.
            escape_bytes(text.substr(i, step.length));
        } else {
            out.append(text.substr(i, step.length));
        }
        i += step.length;
    }
    return out;
}

// Returns a view into the input text, trimmed of Unicode white space; a trailing carriage return
// is removed as well, since 0x0D is white space. Lines are taken from the end, one newline at a
// time.
std::string_view last_nonempty_line(std::string_view text) {
    while (!text.empty()) {
        const auto feed = text.rfind('\n');
        const auto line =
            trim_unicode_white_space(feed == std::string_view::npos ? text : text.substr(feed + 1));
        if (!line.empty()) {
            return line;
        }
        if (feed == std::string_view::npos) {
            break;
        }
        text = text.substr(0, feed);
    }
    return {};
}

namespace {

using Utf8CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// One ICU case mapping over UTF-8; plain ASCII lower-casing when ICU is unavailable.
std::string map_case(std::string_view text, Utf8CaseFunction function) {
    // ASCII needs no ICU; for ASCII, lower-casing and case folding give the same result.
    if (is_ascii(text)) {
        return ascii_lower(text);
    }
    // ICU gets valid UTF-8 only; invalid bytes are first turned into U+FFFD.
    std::string source = is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
    const UCaseMap* map = root_case_map();
    // Keeps the buffer sizes passed to ICU within int32_t, even after the mapped text grows.
    if (map == nullptr || source.size() > static_cast<std::size_t>(INT32_MAX / 3)) {
        return ascii_lower(source);
    }
    // Case mapping can grow a text (U+0130 takes three bytes more), so preflight on overflow.
    std::string out(source.size() + 16, '\0');
    // The first attempt may overflow, and ICU then reports the length it needs; the second attempt
    // uses exactly that length. Any further failure falls back to ASCII.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = function(map, out.data(), static_cast<int32_t>(out.size()), source.data(),
                                        static_cast<int32_t>(source.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || length < 0) {
            return ascii_lower(source);
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return ascii_lower(source);
}

} // namespace

std::string to_lower_unicode(std::string_view text) {
    return map_case(text, &ucasemap_utf8ToLower);
}

std::string fold_case_unicode(std::string_view text) {
    return map_case(text, &ucasemap_utf8FoldCase);
}

// An empty needle always matches. Both sides use full Unicode lower-casing, not case folding, so
// "STRASSE" does not match "straße".
bool contains_ignoring_case(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    return to_lower_unicode(haystack).find(to_lower_unicode(needle)) != std::string::npos;
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Texts of different sizes cannot be equal under ASCII case mapping, because that mapping
    // never changes a length.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace vextral::core
