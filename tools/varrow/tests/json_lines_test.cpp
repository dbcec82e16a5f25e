/*
 * Checks the JSON-lines writer and the lossy UTF-8 conversion it relies on. Every test is a table
 * of named cases, with SCOPED_TRACE naming the case that fails. The first test fixes each Line
 * kind's compact output and member order, and the second fixes the token for each error code. The
 * third fixes string escaping, using an installed line's folder to carry the text. The last fixes
 * how utf8_lossy replaces invalid byte sequences.
 */
#include "json_lines.hpp"

#include <gtest/gtest.h>

namespace varrow {
namespace {

// The cases use the largest 64-bit and 32-bit values to show that ids are quoted as strings, while
// sizes, byte counts and timestamps are written as plain numbers.
TEST(JsonLines, WritesEachKindCompactWithMembersInProtocolOrder) {
    struct Case {
        const char* name;
        Line line;
        std::string expected;
    } cases[] = {
        {"done", DoneLine{}, R"({"type":"done"})"},
        {"ready", ReadyLine{76561198000000001ULL, "Ann"},
         R"({"type":"ready","steamId":"76561198000000001","persona":"Ann"})"},
        {"state with install information",
         StateLine{18446744073709551615ULL, true, true, false, true, InstallInfo{123, "/w/1", 4294967295U}},
         R"({"type":"state","workshopId":"18446744073709551615","subscribed":true,"installed":true,)"
         R"("needsUpdate":false,"downloading":true,"folder":"/w/1","sizeOnDisk":123,"timestamp":4294967295})"},
        {"state without install information", StateLine{5, false, false, false, false, std::nullopt},
         R"({"type":"state","workshopId":"5","subscribed":false,"installed":false,"needsUpdate":false,)"
         R"("downloading":false,"folder":null,"sizeOnDisk":0,"timestamp":0})"},
        {"progress", ProgressLine{7, 0, 18446744073709551615ULL},
         R"({"type":"progress","workshopId":"7","bytesDone":0,"bytesTotal":18446744073709551615})"},
        {"installed", InstalledLine{7, "/w/7"}, R"({"type":"installed","workshopId":"7","folder":"/w/7"})"},
        {"whole-run error ends with null id", ErrorLine{HelperErrorCode::not_owned, "no", std::nullopt},
         R"({"type":"error","code":"not_owned","message":"no","workshopId":null})"},
        {"item error", ErrorLine{HelperErrorCode::timeout, "late", "9"},
         R"({"type":"error","code":"timeout","message":"late","workshopId":"9"})"},
    };
    // In the state line without install information, the folder becomes null and sizeOnDisk and
    // timestamp become 0, so a state line always has every member.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize_line(c.line), c.expected);
    }
}

TEST(JsonLines, WritesEveryErrorCodeAsItsToken) {
    const struct {
        HelperErrorCode code;
        std::string_view token;
    } cases[] = {
        {HelperErrorCode::steam_not_running, "steam_not_running"},
        {HelperErrorCode::not_owned, "not_owned"},
        {HelperErrorCode::timeout, "timeout"},
        {HelperErrorCode::item_invalid, "item_invalid"},
        {HelperErrorCode::unknown, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        // Every enumerator in the table maps to a token with the same spelling.
        EXPECT_EQ(code_token(c.code), c.token);
    }
}

TEST(JsonLines, EscapesStringsAsJsonRequiresAndNoMore) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected; // the JSON string, quotes included
    } cases[] = {
        {"quote and backslash", "C:\\Mods\\\"x\"", R"("C:\\Mods\\\"x\"")"},
        {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"other controls in lower-case hex", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"delete and slash unchanged", "\x7f/", "\"\x7f/\""},
        {"non-ASCII unchanged", "Zo\xC3\xAB \xE6\x97\xA5 \xF0\x9F\x98\x80",
         "\"Zo\xC3\xAB \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
        {"invalid bytes replaced",
         "a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize_line(InstalledLine{1, c.text}),
                  R"({"type":"installed","workshopId":"1","folder":)" + c.expected + "}");
    }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpartWithOneReplacementCharacter) {
    // U+FFFD encoded as UTF-8; each case expects one copy per maximal invalid subpart.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"valid text unchanged", "Zo\xC3\xAB \xF4\x8F\xBF\xBF", "Zo\xC3\xAB \xF4\x8F\xBF\xBF"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a" + r + "b"},
        {"truncated three-byte sequence is one subpart", "\xE6\x97", r},
        {"truncated sequence before ASCII",
         "\xE6\x97"
         "A",
         r + "A"},
        {"overlong two-byte form", "\xC0\xAF", r + r},
        {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"invalid lead bytes", "\xF5\xFF", r + r},
        {"truncated four-byte sequence at end", "x\xF0\x9F\x98", "x" + r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked cases: E6 97 is a valid but unfinished prefix, so it becomes one replacement. C0
        // can never begin a sequence, so C0 AF becomes two. F4 8F BF BF is U+10FFFF, the highest
        // valid code point, and stays unchanged. F4 90 80 80 goes above it, so every byte is
        // replaced.
        EXPECT_EQ(utf8_lossy(c.bytes), c.expected);
    }
}

} // namespace
} // namespace varrow
