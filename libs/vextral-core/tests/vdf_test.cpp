#include "vextral/core/vdf.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::core {
namespace {

using Tokens = std::vector<VdfToken>;
using Paths = std::vector<std::filesystem::path>;

VdfToken text_token(std::string t) {
    return VdfToken{VdfToken::Kind::text, std::move(t)};
}
const VdfToken open_brace{VdfToken::Kind::open, "{"};
const VdfToken close_brace{VdfToken::Kind::close, "}"};

TEST(VdfTokens, ReadsTokensAsSteamsKeyValuesReaderDoes) {
    struct Case {
        const char* name;
        std::string_view text;
        Tokens tokens;
    };
    const Case cases[] = {
        {"nested blocks",
         "\"users\"\n{\n\t\"id\"\n\t{\n\t\t\"k\"\t\t\"v\"\n\t}\n}\n",
         {text_token("users"), open_brace, text_token("id"), open_brace, text_token("k"), text_token("v"),
          close_brace, close_brace}},
        {"escaped quote stays in token", R"("a\"b")", {text_token("a\"b")}},
        {"escaped backslash", R"("C:\\Steam")", {text_token("C:\\Steam")}},
        {"backslash before a letter yields the letter", R"("a\nb\tc")", {text_token("anbtc")}},
        {"empty token", R"("" "x")", {text_token(""), text_token("x")}},
        {"a quoted brace is text, not a block", R"("{" "}")", {text_token("{"), text_token("}")}},
        {"bare tokens end at white space, a quote or a brace",
         "key value{12}x\"q\"",
         {text_token("key"), text_token("value"), open_brace, text_token("12"), close_brace, text_token("x"),
          text_token("q")}},
        {"a comment runs to the end of its line",
         "// note { \n word { 12 }",
         {text_token("word"), open_brace, text_token("12"), close_brace}},
        {"quotes and braces inside a comment are comment",
         "// \"CompatToolMapping\" { \"221100\" {\n\"k\" \"v\"",
         {text_token("k"), text_token("v")}},
        {"a comment after a token, without a space", R"("GE-C"// the "internal" name)", {text_token("GE-C")}},
        {"a comment on the last line, without a line feed", "\"k\" // \"v\"", {text_token("k")}},
        {"// inside a quoted token is text",
         R"("http://x" "//")",
         {text_token("http://x"), text_token("//")}},
        {"// inside a bare token is part of it", "a//b c", {text_token("a//b"), text_token("c")}},
        {"a lone slash is a bare token",
         "\"k\" / \"v\"",
         {text_token("k"), text_token("/"), text_token("v")}},
        {"a platform conditional is dropped, its entry kept",
         "\"k\" \"v\" [$WIN32] \"n\" { }",
         {text_token("k"), text_token("v"), text_token("n"), open_brace, close_brace}},
        {"text ending inside quotes keeps the token",
         R"("k" "unfinished)",
         {text_token("k"), text_token("unfinished")}},
        {"opening quote as last character", "\"k\" \"", {text_token("k"), text_token("")}},
        {"trailing lone backslash inside quotes is dropped", "\"ab\\", {text_token("ab")}},
        {"multi-byte text passes through, bare too",
         "\"Zoë 🎮\" Zoë",
         {text_token("Zoë 🎮"), text_token("Zoë")}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenize_vdf(c.text), c.tokens);
    }
}

TEST(LibraryFolders, KeepsOnlyExactPathLines) {
    struct Case {
        const char* name;
        std::string_view text;
        Paths paths;
    };
    const Case cases[] = {
        {"Steam's own layout, root first and duplicates kept",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/u/.steam/steam\"\n\t}\n"
         "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games\"\n\t}\n\t\"2\"\n\t{\n\t\t\"path\"\t\t\"/mnt/"
         "games\"\n\t}\n}\n",
         {"/home/u/.steam/steam", "/mnt/games", "/mnt/games"}},
        {"doubled backslashes of a Windows path become single",
         R"("path"		"D:\\SteamLibrary")",
         {"D:\\SteamLibrary"}},
        {"escaped quote is not an escape here", R"("path" "a\"b")", {"a\\\"b"}},
        {"no space needed between key and value", "\"path\"\"/lib\"", {"/lib"}},
        {"carriage returns dropped", "\"path\" \"/a\"\r\n\"path\" \"/b\"\r\n", {"/a", "/b"}},
        {"last line without line feed", "\"path\" \"/a\"", {"/a"}},
        {"key with a capital P is ignored", "\"Path\" \"/a\"", {}},
        {"a comment after the value is skipped", "\"path\" \"/a\" // was \"/b\"", {"/a"}},
        {"a commented-out line is no entry", "// \"path\" \"/a\"", {}},
        {"anything else after the value makes no entry", "\"path\" \"/a\" \"/b\"", {}},
        {"unquoted value is ignored", "\"path\" /a", {}},
        {"value missing its closing quote is ignored", "\"path\" \"/a", {}},
        {"bare key is ignored", "\"path\"", {}},
        {"empty quoted value is kept", "\"path\" \"\"", {""}},
        {"relative value stays relative", "\"path\" \"games\"", {"games"}},
        {"other keys are ignored", "\"label\" \"/a\"\n\"pathx\" \"/b\"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_library_folders(c.text), c.paths);
    }
}

} // namespace
} // namespace vextral::core
