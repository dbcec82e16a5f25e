#include "vextral/core/vdf.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::core {
namespace {

using Tokens = std::vector<std::string>;
using Paths = std::vector<std::filesystem::path>;

TEST(VdfTokens, SplitsQuotedTokensAndBareBraces) {
    struct Case {
        const char* name;
        std::string_view text;
        Tokens tokens;
    };
    const Case cases[] = {
        {"nested blocks",
         "\"users\"\n{\n\t\"id\"\n\t{\n\t\t\"k\"\t\t\"v\"\n\t}\n}\n",
         {"users", "{", "id", "{", "k", "v", "}", "}"}},
        {"escaped quote stays in token", R"("a\"b")", {"a\"b"}},
        {"escaped backslash", R"("C:\\Steam")", {"C:\\Steam"}},
        {"backslash before a letter yields the letter", R"("a\nb\tc")", {"anbtc"}},
        {"empty token", R"("" "x")", {"", "x"}},
        {"quoted brace is a plain brace", R"("{" "}")", {"{", "}"}},
        {"bare words and comments are skipped", "// note \n word { 12 }", {"{", "}"}},
        {"quotes inside a comment still open tokens", "// \"c\"\n", {"c"}},
        {"text ending inside quotes keeps the token", R"("k" "unfinished)", {"k", "unfinished"}},
        {"opening quote as last character", "\"k\" \"", {"k", ""}},
        {"trailing lone backslash inside quotes is dropped", "\"ab\\", {"ab"}},
        {"multi-byte text passes through", "\"Zoë 🎮\"", {"Zoë 🎮"}},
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
        {"value followed by a comment is ignored", "\"path\" \"/a\" // moved", {}},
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
