/*
 * Tests the JSON writer and the generic value tree against the reader: string escaping,
 * replacement of broken UTF-8, number forms, and record output built from the test record tables.
 * Most tests write a value, compare it byte for byte with the expected text, then read it back and
 * check that the result is equal. Table-driven cases use SCOPED_TRACE, so a failure names its
 * case.
 */
#include "json_test_records.hpp"
#include "vextral/core/json.hpp"
#include "vextral/core/json_record.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <string_view>

namespace vextral::core {
namespace {

using test::Entry;
using test::Grade;
using test::Reach;
using test::Sheet;
using test::Tag;

// Builds the full quoted literal, so "abc" comes back as "abc" with its quotes.
std::string json_literal(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

TEST(JsonWriter, EscapesAsTheStrictSerialiserDoes) {
    // The control-character case builds its string_view with an explicit length of 3. Built from a
    // plain pointer, the view would stop at the leading NUL byte.
    struct {
        std::string_view name;
        std::string_view text;
        std::string_view json;
    } const cases[] = {
        {"plain", "abc", R"("abc")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {"other controls", std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"delete and slash unescaped", "\x7f/", "\"\x7f/\""},
        {"non-ASCII unescaped", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_literal(c.text), c.json);
    }
}

// Each maximal ill-formed subpart becomes one U+FFFD, never a dropped byte or a thrown error.
TEST(JsonWriter, WritesInvalidUtf8AsReplacementCharacters) {
    constexpr std::string_view fffd = "\xef\xbf\xbd";
    struct {
        std::string_view name;
        std::string_view text;
        // Counts the U+FFFD sequences expected. "\xc0\xaf" gives 2 because 0xC0 can never start a
        // sequence, so each byte stands alone. "\xed\xa0\x80" gives 3 because 0xED may not be
        // followed by 0xA0.
        int replacements;
    } const cases[] = {
        {"truncated four-byte sequence", "\xf0\x9f\x98", 1},
        {"overlong slash", "\xc0\xaf", 2},
        {"encoded surrogate", "\xed\xa0\x80", 3},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 4},
        {"lone continuation", "\x80", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The x and y around each case show that the bytes next to the bad ones are neither lost
        // nor swallowed.
        std::string expected = "\"x";
        for (int i = 0; i < c.replacements; ++i) {
            expected += fffd;
        }
        expected += "y\"";
        EXPECT_EQ(json_literal("x" + std::string(c.text) + "y"), expected);
    }
}

// Integers at both ends of the 64-bit ranges are written in full. A finite double always carries a
// fraction or an exponent, as in 1.0, so it reads back as a double rather than an integer, and
// -0.0 keeps its sign.
TEST(JsonWriter, WritesNumbersSoThatTheyReadBackAsTheSameKind) {
    struct {
        JsonValue value;
        std::string_view json;
    } const cases[] = {
        {JsonValue::from_u64(18446744073709551615u), "18446744073709551615"},
        {JsonValue::from_i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {JsonValue::from_f64(1.0), "1.0"},
        {JsonValue::from_f64(-0.0), "-0.0"},
        {JsonValue::from_f64(0.1), "0.1"},
        {JsonValue::from_f64(1e300), "1e300"},
        {JsonValue::from_f64(std::nan("")), "null"},
        {JsonValue::from_f64(std::numeric_limits<double>::infinity()), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string json = to_json(c.value);
        EXPECT_EQ(json, c.json);
        // NaN and infinity are written as null, which reads back as a null rather than the
        // original number, so those cases are not round-tripped.
        if (c.json != "null") {
            const auto back = parse_json_value(json);
            ASSERT_TRUE(back) << describe(back.error());
            EXPECT_EQ(*back, c.value);
        }
    }
}

// Covers the edge cases in one record: the largest u64 tag id, a quote inside a name, an empty
// name, and an IPv6 host. The second entry keeps its defaults, so it has no region, ping or tags.
Sheet sample_sheet() {
    Sheet sheet;
    sheet.version = 2;
    sheet.reach = Reach::populated;
    sheet.stamp = 1700000000;
    Entry first;
    first.host = "2001:db8::1";
    first.port = 2302;
    first.open = true;
    first.region = "de";
    first.tags = {{18446744073709551615u, "Big \"one\""}, {7, ""}};
    first.grade = Grade::suspect;
    first.ping = 35;
    Entry second;
    second.host = "192.0.2.1";
    second.port = 2402;
    sheet.entries = {first, second};
    sheet.refs = std::vector<std::uint64_t>{0, 1};
    sheet.delta = -5;
    sheet.ratio = 0.5;
    return sheet;
}

// Keys appear in the order of the JsonRecord field table, with no whitespace. Optional fields are
// still written at their defaults, such as "queue":0 and "region":null, while an empty ping is
// left out.
TEST(JsonWriter, WritesRecordsCompactlyInDeclaredKeyOrder) {
    Entry entry;
    entry.host = "h";
    entry.port = 1;
    entry.tags = {{12, "m"}};
    EXPECT_EQ(write_json(entry),
              R"({"host":"h","port":1,"queue":0,"open":false,"region":null,"tags":[{"id":"12","name":"m"}],)"
              R"("grade":"unknown"})");
    entry.ping = 9;
    // The last 10 characters are exactly ,"ping":9} so this checks that ping is written last once
    // it is set.
    EXPECT_EQ(write_json(entry).substr(write_json(entry).size() - 10), R"(,"ping":9})");
}

TEST(JsonWriter, RecordsRoundTripThroughTheReader) {
    const Sheet sheet = sample_sheet();
    const std::string json = write_json(sheet);
    const auto back = read_json<Sheet>(json);
    ASSERT_TRUE(back) << describe(back.error());
    EXPECT_EQ(*back, sheet);
    // Writing the re-read sheet again must give the same bytes, not only an equal record.
    EXPECT_EQ(write_json(*back), json);
}

TEST(JsonRecordCodecs, RawTextAndKeyedMapsReadAndWriteBack) {
    struct Case {
        const char* name;
        const char* json;
        // A non-null written value is the expected compact output; the error text is matched as a
        // substring of the reader's message.
        const char* written; // null: refused with `error`
        const char* error = "";
    } cases[] = {
        {"id of any kind kept compact, present null kept", R"({"id": [1, {"a" : null}], "body": null})",
         R"({"id":[1,{"a":null}],"byKey":{},"body":null})"},
        {"null id is an id", R"({"id":null})", R"({"id":null,"byKey":{},"body":{}})"},
        {"absent id left out", R"({"body":"x\u0041"})", R"({"byKey":{},"body":"xA"})"},
        {"map keys written in order", R"({"byKey":{"b":{"id":2,"name":"two"},"a":{"id":"1","name":"one"}}})",
         R"({"byKey":{"a":{"id":"1","name":"one"},"b":{"id":"2","name":"two"}},"body":{}})"},
        {"escaped map key, last value of a repeated key",
         R"({"byKey":{"k\u00e9":{"id":1,"name":"x"},"k\u00e9":{"id":3,"name":"y"}}})",
         "{\"byKey\":{\"k\xc3\xa9\":{\"id\":\"3\",\"name\":\"y\"}},\"body\":{}}"},
        {"map of another kind", R"({"byKey":[]})", nullptr, "invalid type: sequence, expected a map"},
        {"map entry of the wrong shape", R"({"byKey":{"a":5}})", nullptr, "expected struct Tag"},
        {"raw value must be well formed", R"({"body":[1,]})", nullptr, "trailing comma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_json<test::Envelope>(c.json);
        if (c.written == nullptr) {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
            continue;
        }
        ASSERT_TRUE(read) << describe(read.error());
        EXPECT_EQ(write_json(*read), c.written);
        // The written form must read back to the same record, so raw ids and keyed maps stay
        // stable across a second pass.
        EXPECT_EQ(read_json<test::Envelope>(write_json(*read)), read);
    }
}

TEST(JsonWriter, GenericValuesRoundTrip) {
    const std::string json =
        R"({"a":[1,-2,3.5,"x\u0000y",true,false,null,{}],"b":{"c":[]},"\u00e9":"\ud83d\ude00"})";
    const auto value = parse_json_value(json);
    ASSERT_TRUE(value) << describe(value.error());
    const std::string written = to_json(*value);
    EXPECT_EQ(written, "{\"a\":[1,-2,3.5,\"x\\u0000y\",true,false,null,{}],\"b\":{\"c\":[]},\"\xc3\xa9\":"
                       "\"\xf0\x9f\x98\x80\"}");
    EXPECT_EQ(parse_json_value(written), value);
}

// Forty distinct keys, then k0 and k39 repeated. The object keeps 40 members, k0 stays first, and
// each repeated key takes its later value.
TEST(JsonValue, KeepsTheLastValueOfARepeatedKeyAtItsFirstPlace) {
    std::string json = "{";
    for (int i = 0; i < 40; ++i) {
        json += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    json += R"("k0":"again","k39":"late"})";
    const auto value = parse_json_value(json);
    ASSERT_TRUE(value) << describe(value.error());
    ASSERT_EQ(value->as_object()->size(), 40u);
    EXPECT_EQ(value->as_object()->front().key, "k0");
    EXPECT_EQ(*value->find("k0")->as_string(), "again");
    EXPECT_EQ(*value->find("k39")->as_string(), "late");
}

} // namespace
} // namespace vextral::core
