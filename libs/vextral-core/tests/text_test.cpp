#include "vextral/core/text.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace vextral::core {
namespace {

constexpr std::string_view fffd = "\xef\xbf\xbd";

std::string replaced(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) {
        out += part;
    }
    return out;
}

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
    struct {
        std::string_view name;
        std::string_view bytes;
        std::string expected;
    } const cases[] = {
        {"well formed", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        // The example of the Unicode standard, section 3.9 (U+FFFD substitution of maximal subparts).
        {"standard example", "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
         replaced({"a", fffd, fffd, fffd, "b", fffd, "c", fffd, fffd, "d"})},
        {"overlong two bytes", "\xc0\xaf", replaced({fffd, fffd})},
        {"overlong three bytes", "\xe0\x80\xaf", replaced({fffd, fffd, fffd})},
        {"surrogate", "\xed\xa0\x80", replaced({fffd, fffd, fffd})},
        {"above U+10FFFF", "\xf4\x90\x80\x80", replaced({fffd, fffd, fffd, fffd})},
        {"truncated at the end", "a\xe2\x82", replaced({"a", fffd})},
        {"lead byte F5", "\xf5", std::string(fffd)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_valid_utf8(c.bytes), c.expected);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.expected == c.bytes);
    }
}

TEST(Utf8, DecodesCodePointsAtTheirLength) {
    struct {
        std::string_view bytes;
        char32_t code_point;
        std::size_t length;
    } const cases[] = {
        {"A", U'A', 1},
        {"\xc2\x80", 0x80, 2},
        {"\xef\xbf\xbf", 0xFFFF, 3},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
    };
    for (const auto& c : cases) {
        const Utf8Step step = decode_utf8(c.bytes);
        EXPECT_TRUE(step.valid);
        EXPECT_EQ(step.code_point, c.code_point);
        EXPECT_EQ(step.length, c.length);
    }
}

TEST(TrimUnicodeWhiteSpace, RemovesWhiteSpaceCharactersAtBothEnds) {
    struct {
        std::string_view name;
        std::string_view text;
        std::string_view expected;
    } const cases[] = {
        {"ASCII blanks", " \t\r\n\v\fx y \n", "x y"},
        {"NBSP, ideographic space and line separator", "\xc2\xa0\xe3\x80\x80x\xe2\x80\xa8", "x"},
        {"NEL and narrow NBSP", "\xc2\x85x\xe2\x80\xaf", "x"},
        {"zero width space is not White_Space", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
        {"only blanks", " \xe2\x80\x80 ", ""},
        {"ill-formed byte stays", " \xff ", "\xff"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_unicode_white_space(c.text), c.expected);
    }
}

TEST(ToLowerUnicode, LowerCasesFullUnicode) {
    struct {
        std::string_view name;
        std::string_view text;
        std::string_view expected;
    } const cases[] = {
        {"ASCII", "DayZ_x64.EXE", "dayz_x64.exe"},
        {"Latin-1", "\xc3\x80\xc3\x89", "\xc3\xa0\xc3\xa9"},
        {"dotted capital I grows", "\xc4\xb0", "i\xcc\x87"},
        {"final sigma", "\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},
        {"Cyrillic", "\xd0\x9c\xd0\x9e\xd0\x94", "\xd0\xbc\xd0\xbe\xd0\xb4"},
        {"ill-formed byte", "A\xff", "a\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_lower_unicode(c.text), c.expected);
    }
}

// Folding, unlike lower-casing, makes every case variant of a word one text: the sharp s and "SS",
// final and medial sigma.
TEST(FoldCaseUnicode, MapsCaseVariantsToOneForm) {
    struct {
        std::string_view name;
        std::string_view text;
        std::string_view expected;
    } const cases[] = {
        {"ASCII", "DayZ_x64.EXE", "dayz_x64.exe"},
        {"Danish capitals", "\xc3\x86R\xc3\x98", "\xc3\xa6r\xc3\xb8"},
        {"sharp s",
         "Stra\xc3\x9f"
         "e",
         "strasse"},
        {"final sigma", "\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},
        {"ligature", "\xef\xac\x81le", "file"},
        {"ill-formed byte", "A\xff", "a\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fold_case_unicode(c.text), c.expected);
    }
}

TEST(ContainsIgnoringCase, MatchesAcrossCase) {
    EXPECT_TRUE(contains_ignoring_case("Namalsk Survival", "SURV"));
    EXPECT_TRUE(contains_ignoring_case("\xc3\x9c"
                                       "BER",
                                       "\xc3\xbc"
                                       "ber"));
    EXPECT_TRUE(contains_ignoring_case("anything", ""));
    EXPECT_FALSE(contains_ignoring_case("Chernarus", "livonia"));
}

// Outside text (a program's error output, a user's launch arguments) reaches one log line or one
// message: nothing in it may start a new line, move the cursor or hide as another character.
TEST(EscapeControlCharacters, KeepsTextOnOneVisibleLine) {
    struct {
        std::string_view name;
        std::string_view text;
        std::string_view expected;
    } const cases[] = {
        {"plain text and letters outside ASCII stay", "-name=J\xc3\xb6rg", "-name=J\xc3\xb6rg"},
        {"line feed and carriage return", "a\nb\r", "a\\x0ab\\x0d"},
        {"terminal escape and DEL", "\x1b[2Jx\x7f", "\\x1b[2Jx\\x7f"},
        {"a NUL", std::string_view("a\0b", 3), "a\\x00b"},
        {"C1 next line",
         "a\xc2\x85"
         "b",
         "a\\xc2\\x85b"},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         "a\\xe2\\x80\\xa8b"},
        {"backslash doubled, so an escape cannot be forged", "\\x0a", "\\\\x0a"},
        {"ill-formed bytes", "a\xff\xc3", "a\\xff\\xc3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_control_characters(c.text), c.expected);
    }
}

TEST(LastNonemptyLine, SkipsTrailingBlankLines) {
    struct {
        std::string_view name;
        std::string_view text;
        std::string_view expected;
    } const cases[] = {
        {"one line without a feed", "only", "only"},
        {"the last of several", "first\nsecond\n", "second"},
        {"blank lines and a carriage return after it", "first\n  last  \r\n\n \t\n", "last"},
        {"nothing but space", " \n\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(last_nonempty_line(c.text), c.expected);
    }
}

} // namespace
} // namespace vextral::core
