#include "shell/js_string.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vextral::desktop {
namespace {

TEST(JsStringLiteral, EscapesWhatWouldBreakOrEscapeTheLiteral) {
    const struct {
        std::string_view name;
        std::string_view text;
        std::string_view literal;
    } cases[] = {
        {"plain", "abc", R"("abc")"},
        {"empty", "", R"("")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"line breaks and tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
        {"other control characters", std::string_view("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {"nul", std::string_view("a\0b", 3), R"("a\u0000b")"},
        {"closing script tag", "</script>", R"("\u003c/script>")"},
        {"line and paragraph separators", "\u2028\u2029", R"("\u2028\u2029")"},
        {"valid multi-byte text kept", "h\u00e9llo \u4e16\U0001F600", "\"h\u00e9llo \u4e16\U0001F600\""},
        // One U+FFFD per ill-formed sequence: its longest start that could still have been valid.
        {"lone continuation byte", "a\x80z", "\"a\uFFFDz\""},
        {"truncated sequence at end", "a\xe2\x82", "\"a\uFFFD\""},
        {"overlong slash", "\xc0\xaf", "\"\uFFFD\uFFFD\""},
        {"encoded surrogate", "\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(js_string_literal(c.text), c.literal);
    }
}

// The page parses answers with JSON.parse, so the literal must also be a JSON string of the text.
TEST(JsStringLiteral, IsAJsonStringOfTheSameText) {
    const std::string samples[] = {
        R"({"rows":[{"name":"DayZ \"EU\" #1","mods":["@CF"]}],"total":1})",
        "tab\tnew\nline\u2028sep </script> \u00e9\U0001F600",
        std::string("\0\x01\x1f", 3),
    };
    for (const auto& text : samples) {
        SCOPED_TRACE(text);
        const auto parsed = nlohmann::json::parse(js_string_literal(text));
        ASSERT_TRUE(parsed.is_string());
        EXPECT_EQ(parsed.get<std::string>(), text);
    }
}

} // namespace
} // namespace vextral::desktop
