/*
 * Checks the strict JSON readers and the writer for the two records kept on disk: Persisted
 * (favourites and sessions) and Stored (settings). Each reader accepts an object form, with
 * unknown keys skipped and duplicate keys refused, and a positional array form. Both report errors
 * whose messages are compared without their position. Writing gives compact JSON with keys in a
 * fixed order that reads back to an equal record, and saving settings goes through a file with a
 * backup.
 */
#include "base/records.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vextral::desktop {
namespace {

// Both reader tables use this case shape, so a valid input and a refused one are listed side by
// side.
struct ParseCase {
    const char* name;
    std::string json;
    std::optional<std::string> error; // the reader's message without its position; none = valid
};

// Only the message is returned; core::describe adds the line and column, as the test below shows.
std::optional<std::string> persisted_error(const std::string& json) {
    auto parsed = parse_persisted(json);
    if (parsed) {
        return std::nullopt;
    }
    return parsed.error().message;
}

// The cases show the rules: favorites and sessions are required, whitespace after the value is
// allowed but a second value is not, and startedAt must be a non-negative integer.
TEST(PersistedRecord, StrictReaderAcceptsAndRefuses) {
    const std::string session = R"({"serverId":"1.2.3.4:2302","serverName":"A","startedAt":1})";
    // A session in array form needs at least four elements, with endedAt present even as null,
    // while gameSeen may be left off: ["i","n",5,null] passes, but ["i","n",5] is refused.
    const ParseCase cases[] = {
        {"empty lists", R"({"favorites":[],"sessions":[]})", std::nullopt},
        {"unknown key skipped", R"({"favorites":[],"x":{"y":[1]},"sessions":[]})", std::nullopt},
        {"trailing new lines", "{\"favorites\":[],\"sessions\":[]}\r\n\t ", std::nullopt},
        {"array form", R"([["a"],[]])", std::nullopt},
        {"session without endedAt and gameSeen", R"({"favorites":[],"sessions":[)" + session + "]}",
         std::nullopt},
        {"session in array form without gameSeen", R"({"favorites":[],"sessions":[["i","n",5,null]]})",
         std::nullopt},
        {"empty object", "{}", "missing field `favorites`"},
        {"sessions missing", R"({"favorites":[]})", "missing field `sessions`"},
        {"favorites null", R"({"favorites":null,"sessions":[]})", "invalid type: null, expected a sequence"},
        {"favorite not a text", R"({"favorites":[1],"sessions":[]})",
         "invalid type: integer `1`, expected a string"},
        {"key twice", R"({"favorites":[],"favorites":[],"sessions":[]})", "duplicate field `favorites`"},
        {"session key twice", R"({"favorites":[],"sessions":[{"serverId":"a","serverId":"b"}]})",
         "duplicate field `serverId`"},
        {"session without startedAt", R"({"favorites":[],"sessions":[{"serverId":"a","serverName":"b"}]})",
         "missing field `startedAt`"},
        {"negative startedAt",
         R"({"favorites":[],"sessions":[{"serverId":"a","serverName":"b","startedAt":-1}]})",
         "invalid value: integer `-1`, expected u64"},
        {"fractional startedAt",
         R"({"favorites":[],"sessions":[{"serverId":"a","serverName":"b","startedAt":1.5}]})",
         "invalid type: floating point `1.5`, expected u64"},
        {"short array form", R"([["a"]])", "invalid length 1, expected struct Persisted with 2 elements"},
        {"short session array", R"([[],[["i","n",5]]])",
         "invalid length 3, expected struct Session with 5 elements"},
        {"not a record", "5", "invalid type: integer `5`, expected struct Persisted"},
        {"second value after it", R"({"favorites":[],"sessions":[]} {})", "trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(persisted_error(c.json), c.error);
    }
}

// A short array is reported once its closing bracket is read, as for every record.
TEST(PersistedRecord, ShortArrayIsReportedAfterItsBracket) {
    // Column 16 of this text is the bracket that closes the three-element session array, where the
    // short length is reported.
    const auto parsed = parse_persisted(R"([[],[["i","n",5]]])");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(core::describe(parsed.error()),
              "invalid length 3, expected struct Session with 5 elements at line 1 column 16");
}

TEST(PersistedRecord, ReadsSessionDefaultsAndCollapsesRepeatedFavorites) {
    const auto parsed = parse_persisted(
        R"({"favorites":["a","b","a"],"sessions":[{"serverId":"s","serverName":"n","startedAt":7}]})");
    ASSERT_TRUE(parsed.has_value());
    // Favorites is a set, so the repeated "a" appears once.
    EXPECT_EQ(parsed->favorites, (Favorites{"a", "b"}));
    ASSERT_EQ(parsed->sessions.size(), 1U);
    // The missing endedAt reads as no end time, and the missing gameSeen reads as false.
    EXPECT_EQ(parsed->sessions[0], (Session{"s", "n", 7, std::nullopt, false}));
}

TEST(PersistedRecord, WritesCompactKeysInOrderAndReadsBack) {
    Persisted persisted;
    persisted.favorites = {"b:2", "a:1", "b:2"};
    persisted.sessions = {{"a:1", "Alpha \"1\"", 10, 20, true}, {"b:2", "Beta", 30, std::nullopt, false}};
    // The writer collapses the repeated b:2, orders the favourites, writes null for a missing end
    // time and escapes the quotes in the name.
    const auto text = core::write_json(persisted);
    EXPECT_EQ(
        text,
        R"({"favorites":["a:1","b:2"],"sessions":[{"serverId":"a:1","serverName":"Alpha \"1\"","startedAt":10,)"
        R"("endedAt":20,"gameSeen":true},{"serverId":"b:2","serverName":"Beta","startedAt":30,"endedAt":null,)"
        R"("gameSeen":false}]})");
    // Reading the written text back gives a record equal to the one written.
    EXPECT_EQ(parse_persisted(text).value(), persisted);
}

std::optional<std::string> settings_error(const std::string& json) {
    auto parsed = parse_settings(json);
    if (parsed) {
        return std::nullopt;
    }
    return parsed.error().message;
}

// For settings, every field may be left out of the object form and the array form may be short,
// but five values are too many; profileName may be missing yet never null, while dayzPath may be
// null.
TEST(StoredRecord, StrictReaderAcceptsAndRefuses) {
    const ParseCase cases[] = {
        {"empty object gives defaults", "{}", std::nullopt},
        {"dayzPath null", R"({"dayzPath":null})", std::nullopt},
        {"short array form", R"(["/games/DayZ","Survivor"])", std::nullopt},
        {"profileName null", R"({"profileName":null})", "invalid type: null, expected a string"},
        {"key twice", R"({"snapshotUrl":null,"snapshotUrl":null})", "duplicate field `snapshotUrl`"},
        {"five values", R"([null,"","",null,1])", "trailing characters"},
        {"not a record", R"("x")", "invalid type: string \"x\", expected struct Stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings_error(c.json), c.error);
    }
}

TEST(StoredRecord, WritesNullForAbsentTextsAndReadsBack) {
    // The fields run in this order: dayzPath, profileName, extraLaunchArgs, snapshotUrl.
    Stored stored{std::nullopt, "Survivor", "-nosplash", "https://example.invalid/v1/snapshot"};
    const auto text = core::write_json(stored);
    EXPECT_EQ(text, R"({"dayzPath":null,"profileName":"Survivor","extraLaunchArgs":"-nosplash",)"
                    R"("snapshotUrl":"https://example.invalid/v1/snapshot"})");
    EXPECT_EQ(parse_settings(text).value(), stored);
    const auto array_form = parse_settings(R"(["/g",null])");
    // The second array element is profileName, which refuses null here just as in the object form.
    ASSERT_FALSE(array_form.has_value());
}

// A key the reader does not know disappears at the next save.
TEST(StoredRecord, UnknownKeyIsDroppedBySaving) {
    testing::TempDir dir;
    testing::write_text(dir / "settings.json", R"({"profileName":"P","theme":"dark"})");
    const auto read = parse_settings(testing::read_text(dir / "settings.json"));
    ASSERT_TRUE(read.has_value());
    // Saving writes every field, with null for the missing texts and an empty string for the
    // missing launch arguments.
    ASSERT_TRUE(save_settings_file(dir.path(), *read).has_value());
    EXPECT_EQ(testing::read_text(dir / "settings.json"),
              R"({"dayzPath":null,"profileName":"P","extraLaunchArgs":"","snapshotUrl":null})");
    // The old text parsed, so it becomes the backup unchanged, unknown key included.
    EXPECT_EQ(testing::read_text(dir / "settings.json.bak"), R"({"profileName":"P","theme":"dark"})");
}

} // namespace
} // namespace vextral::desktop
