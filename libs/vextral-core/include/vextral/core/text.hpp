#pragma once

// UTF-8 decoding and the few Unicode text operations the program needs: trimming of White_Space,
// full lower-casing and a case-insensitive search.

#include <cstddef>
#include <string>
#include <string_view>

namespace vextral::core {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One step of decoding. A well-formed sequence (Unicode table 3-7: no overlong forms, no
// surrogates, nothing above U+10FFFF) gives its code point; otherwise `valid` is false,
// `code_point` is U+FFFD and `length` is that of the maximal ill-formed subpart (at least 1), so
// that replacing each such subpart with one U+FFFD follows the Unicode "substitution of maximal
// subparts" practice.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 0;
    bool valid = false;
};

// Decodes the sequence at the start of `bytes`, which must not be empty.
[[nodiscard]] Utf8Step decode_utf8(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The value of an ASCII hex digit, or -1 for any other character.
[[nodiscard]] constexpr int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
// `bytes` with every maximal ill-formed subpart replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);
// Appends the UTF-8 form of a scalar value; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property (PropList.txt): TAB to CR, space, NEL, NBSP, OGHAM SPACE MARK,
// U+2000 to U+200A, LINE and PARAGRAPH SEPARATOR, NNBSP, MMSP, IDEOGRAPHIC SPACE.
[[nodiscard]] bool is_unicode_white_space(char32_t code_point);
// `text` without White_Space characters at either end. Ill-formed bytes count as non-space.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

// `text` as it may stand in one line of a log or a message: a backslash doubled, and every C0 or
// C1 control character, DEL, U+2028, U+2029 and each byte of an ill-formed UTF-8 sequence
// written as \xHH per byte. Other characters are kept, so a line break or a terminal escape in outside text
// cannot forge a log line.
[[nodiscard]] std::string escape_control_characters(std::string_view text);
// The last line of `text` (lines end at a line feed; a carriage return before it is dropped) that
// is not empty after trimming White_Space, trimmed; empty when there is none.
[[nodiscard]] std::string_view last_nonempty_line(std::string_view text);

// ASCII letters lower-cased and every other byte kept: for names defined in ASCII (URL schemes and
// hosts, HTTP header names, file extensions, process and file names), never for user text.
[[nodiscard]] constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lowered(std::string_view text);
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Full Unicode lower-casing (language-neutral, final sigma included) through ICU; ASCII-only
// text takes a fast path. Ill-formed bytes become U+FFFD first.
[[nodiscard]] std::string to_lower_unicode(std::string_view text);
// Full Unicode case folding (CaseFolding.txt, default mappings: "ß" and "SS" both fold to "ss",
// final sigma to sigma) through ICU; the form to compare texts without regard to case.
[[nodiscard]] std::string fold_case_unicode(std::string_view text);
// True when `needle` occurs in `haystack` after both are lower-cased; an empty needle matches.
[[nodiscard]] bool contains_ignoring_case(std::string_view haystack, std::string_view needle);

} // namespace vextral::core
