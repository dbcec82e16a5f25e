/*
 * Checks the JSON reader's results and, above all, its exact messages. It reads through
 * read_json<T> on the test records, parse_json_value for a generic tree, decode_json_value on a
 * tree, and direct JsonReader calls. A message ends in "at line L column C", with C counted in
 * bytes from the last line feed, so any change to wording or to the byte where an error is taken
 * shows up here. Entry, Tag, Sheet, StrictTag, CountedTag and Outline come from the test record
 * header. StrictTag refuses unknown keys, CountedTag checks array length, and Outline nests
 * itself.
 */
#include "json_test_records.hpp"
#include "vextral/core/json.hpp"
#include "vextral/core/json_record.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace vextral::core {
namespace {

using test::Entry;
using test::Grade;
using test::Outline;
using test::Reach;
using test::Sheet;
using test::Tag;

// Sets four fields only; the others keep their default-constructed values. The comparisons below
// thus also check the defaults a read gives absent members.
Entry make_entry(std::string host, std::uint16_t port, std::uint16_t queue, bool open) {
    Entry e;
    e.host = std::move(host);
    e.port = port;
    e.queue = queue;
    e.open = open;
    return e;
}

// Reduces a typed read to "ok" or its message, so one table column holds both outcomes.
template <class T> std::string read_as(std::string_view text) {
    const auto result = read_json<T>(text);
    return result ? "ok" : describe(result.error());
}

std::string read_any(std::string_view text) {
    const auto result = parse_json_value(text);
    return result ? "ok" : describe(result.error());
}

// A map keyed by numbers inside their quotes.
std::string read_numeric_keys(std::string_view text) {
    // Drives the reader by hand: begin_object, then next_numeric_key until it gives no key at the
    // closing brace, with skip_value after each key, then end_object. The first failing step's
    // message is returned.
    JsonReader reader(text);
    if (auto begin = reader.begin_object("a map"); !begin) {
        return describe(begin.error());
    }
    for (;;) {
        // An expected of an optional: an error, an empty optional at the end of the object, or the
        // key.
        const auto key = reader.next_numeric_key();
        if (!key) {
            return describe(key.error());
        }
        if (!*key) {
            break;
        }
        if (auto skipped = reader.skip_value(); !skipped) {
            return describe(skipped.error());
        }
    }
    if (auto end = reader.end_object(); !end) {
        return describe(end.error());
    }
    return "ok";
}

// One row of message_cases. read is read_as<T>, read_any or read_numeric_keys, and expected is the
// whole message. For {"host":"h","port":70000 the number ends at byte 24, so "u16 too large" is
// reported at column 24. Empty input gives column 0, before any byte.
struct MessageCase {
    std::string_view name;
    std::string (*read)(std::string_view);
    std::string input;
    std::string_view expected;
};

// Every message form once, with the position where it is taken: after the last consumed byte for
// errors found once a value is read (type, value, field and record errors), at the offending byte
// (counted from 1) for errors found by looking ahead.
const MessageCase message_cases[] = {
    {"missing field, after the closing brace", read_as<Tag>, R"({"name":"a"})",
     "missing field `id` at line 1 column 12"},
    {"duplicate field, after the second key", read_as<Tag>, R"({"name":"a","name":"b"})",
     "duplicate field `name` at line 1 column 18"},
    {"record given as a number", read_as<Tag>, "7",
     "invalid type: integer `7`, expected struct Tag at line 1 column 1"},
    {"record given as an array of the wrong kind", read_as<std::vector<Tag>>, "{}",
     "invalid type: map, expected a sequence at line 1 column 0"},
    {"u16 given as a text", read_as<Entry>, R"({"host":"h","port":"80","open":true})",
     "invalid type: string \"80\", expected u16 at line 1 column 23"},
    {"u16 too large", read_as<Entry>, R"({"host":"h","port":70000,"open":true})",
     "invalid value: integer `70000`, expected u16 at line 1 column 24"},
    {"u16 negative", read_as<Entry>, R"({"host":"h","port":-1,"open":true})",
     "invalid value: integer `-1`, expected u16 at line 1 column 21"},
    {"u16 with a fraction", read_as<Entry>, R"({"host":"h","port":2.0,"open":true})",
     "invalid type: floating point `2.0`, expected u16 at line 1 column 22"},
    {"u16 null", read_as<Entry>, R"({"host":"h","port":null,"open":true})",
     "invalid type: null, expected u16 at line 1 column 23"},
    {"boolean given as a text", read_as<Entry>, R"({"host":"h","port":1,"open":"yes"})",
     "invalid type: string \"yes\", expected a boolean at line 1 column 33"},
    {"string given as a number", read_as<Entry>, R"({"host":5})",
     "invalid type: integer `5`, expected a string at line 1 column 9"},
    {"list given as an object", read_as<Entry>, R"({"host":"h","port":1,"open":true,"tags":{}})",
     "invalid type: map, expected a sequence at line 1 column 40"},
    {"array form ending before a required field", read_as<Entry>, R"(["h",1])",
     "invalid length 3, expected struct Entry with 8 elements at line 1 column 7"},
    {"array form longer than the record", read_as<Tag>, R"([1,"a",2])",
     "trailing characters at line 1 column 8"},
    {"unknown variant of three", read_as<Entry>, R"({"host":"h","port":1,"open":true,"grade":"missing"})",
     "unknown variant `missing`, expected one of `ok`, `suspect`, `unknown` at line 1 column 50"},
    {"unknown variant of two", read_as<Sheet>, R"({"reach":"none"})",
     "unknown variant `none`, expected `all` or `populated` at line 1 column 15"},
    {"enumeration given as null", read_as<Sheet>, R"({"reach":null})", "expected value at line 1 column 10"},
    {"enumeration object with a value", read_as<Sheet>, R"({"reach":{"all":1}})",
     "invalid type: integer `1`, expected unit at line 1 column 17"},
    {"u32 given as a text", read_as<Sheet>, R"({"version":"1"})",
     "invalid type: string \"1\", expected u32 at line 1 column 14"},
    {"u64 with a fraction", read_as<Sheet>, R"({"stamp":1.5})",
     "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
    {"u64 beyond 64 bits", read_as<Sheet>, R"({"stamp":18446744073709551616})",
     "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 29"},
    {"usize negative", read_as<Sheet>, R"({"refs":[1,-2]})",
     "invalid value: integer `-2`, expected usize at line 1 column 13"},
    {"i64 too large", read_as<Sheet>, R"({"delta":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28"},
    {"f64 given as a boolean", read_as<Sheet>, R"({"ratio":true})",
     "invalid type: boolean `true`, expected f64 at line 1 column 13"},
    {"value of neither form, read whole", read_as<Tag>, R"({"id":[1,],"name":"a"})",
     "trailing comma at line 1 column 10"},
    {"value of neither form", read_as<Tag>, R"({"id":-1,"name":"a"})",
     "data did not match any variant of untagged enum WorkshopIdWire at line 1 column 8"},
    {"empty number text", read_as<Tag>, R"({"id":""})",
     "cannot parse integer from empty string at line 1 column 9"},
    {"number text with a blank", read_as<Tag>, R"({"id":"12 "})",
     "invalid digit found in string at line 1 column 12"},
    {"number text too large", read_as<Tag>, R"({"id":"18446744073709551616"})",
     "number too large to fit in target type at line 1 column 29"},
    {"EOF in a list", read_any, "[1,2", "EOF while parsing a list at line 1 column 4"},
    {"EOF in an object", read_any, R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
    {"EOF in a string", read_any, R"("abc)", "EOF while parsing a string at line 1 column 4"},
    {"EOF before a value", read_any, "", "EOF while parsing a value at line 1 column 0"},
    {"missing colon", read_any, R"({"a" 1})", "expected `:` at line 1 column 6"},
    {"missing list separator", read_any, "[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"missing object separator", read_any, R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {"misspelt literal", read_any, "nulx", "expected ident at line 1 column 4"},
    {"no value", read_any, "[}", "expected value at line 1 column 2"},
    {"numeric key without its closing quote", read_numeric_keys, R"({"12x":1})",
     "expected `\"` at line 1 column 5"},
    {"unknown escape", read_any, R"("\x")", "invalid escape at line 1 column 3"},
    {"leading zero", read_any, "01", "invalid number at line 1 column 2"},
    {"number beyond double", read_any, "1e400", "number out of range at line 1 column 5"},
    {"exponent that fits 32 bits but not a double, at the number's end", read_any, "[1e00000000002147483647]",
     "number out of range at line 1 column 23"},
    // Past a signed 32-bit exponent a non-zero number is out of range where its digits stop fitting;
    // the rest of them is not read.
    {"exponent beyond 32 bits, at the digit that no longer fits", read_any, "[0, 1e2147483648]",
     "number out of range at line 1 column 16"},
    {"exponent beyond 32 bits with digits after the one that no longer fits", read_any,
     "[1.5E+21474836489999]", "number out of range at line 1 column 16"},
    {"negative number with a tiny significand and an exponent beyond 32 bits", read_any, "-0.001e99999999999",
     "number out of range at line 1 column 17"},
    {"exponent beyond 32 bits in a record's field", read_as<Sheet>, R"({"ratio":1e99999999999})",
     "number out of range at line 1 column 21"},
    {"negative exponent beyond 32 bits is zero", read_any, "1e-2147483648", "ok"},
    {"zero significand with an exponent beyond 32 bits is zero", read_any,
     "[0.000e99999999999,-0E+99999999999]", "ok"},
    {"bad hex digit of an escape, at that digit", read_any, R"("\u12x4")",
     "invalid escape at line 1 column 6"},
    {"bad first hex digit of an escape", read_any, R"(["\uZ000"])", "invalid escape at line 1 column 5"},
    {"invalid UTF-8 in a string", read_any, "\"\xff\"", "invalid unicode code point at line 1 column 3"},
    // The UTF-8 verdict waits for the closing quote, so an error further on in the text comes first.
    {"invalid UTF-8 before an escape, after the closing quote", read_any, "\"\xff\\n\"",
     "invalid unicode code point at line 1 column 5"},
    {"UTF-8 sequence cut by an escape", read_any, "\"\xc3\\n\xa9\"",
     "invalid unicode code point at line 1 column 6"},
    {"invalid UTF-8 after an escape in a record's text", read_as<Entry>,
     "{\"host\":\"\\t\xe2\x82\",\"port\":1,\"open\":true}", "invalid unicode code point at line 1 column 14"},
    {"overlong two-byte sequence after an escape", read_any, "\"\\n\xc0\x80\"",
     "invalid unicode code point at line 1 column 6"},
    {"two-byte lead without its continuation after an escape", read_any,
     "\"\\n\xc3"
     "A\"",
     "invalid unicode code point at line 1 column 6"},
    {"bad escape after invalid UTF-8", read_any, "\"\xff\\q\"", "invalid escape at line 1 column 4"},
    {"end of input after invalid UTF-8 and an escape", read_any, "\"\xff\\n",
     "EOF while parsing a string at line 1 column 4"},
    {"bad escape at the end of a 16-byte block in a record's text", read_as<Entry>,
     "{\"host\":\"" + std::string(15, 'a') + "\\q\",\"port\":1,\"open\":true}",
     "invalid escape at line 1 column 26"},
    {"raw tab after an escape in a record's text, after the tab", read_as<Entry>,
     "{\"host\":\"\\n" + std::string(20, 'a') + "\tb\",\"port\":1,\"open\":true}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 32"},
    {"end of input in a record's text after an escape", read_as<Entry>,
     "{\"host\":\"\\n" + std::string(20, 'a'), "EOF while parsing a string at line 1 column 31"},
    {"leading surrogate cut at a 16-byte block", read_as<Entry>,
     "{\"host\":\"" + std::string(10, 'a') + "\\uD83D\\u", "EOF while parsing a string at line 1 column 27"},
    {"raw tab in a string", read_any, "\"a\tb\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"raw tab in a record's text, after the tab", read_as<Entry>,
     "{\"host\":\"a\tb\",\"port\":1,\"open\":true}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"raw line feed in a string, on the next line", read_any, "\"a\nb\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    // A text under an unknown key is skipped, and a control character in it is reported at the
    // character before it: a line feed there still counts on its own line.
    {"raw tab in a skipped text, at the character before it", read_as<Entry>,
     "{\"host\":\"h\",\"port\":1,\"open\":true,\"x\":\"a\tb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 39"},
    {"raw line feed in a skipped text, on its own line", read_as<Entry>,
     "{\"host\":\"h\",\"port\":1,\"open\":true,\"x\":\"a\nb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 39"},
    {"raw control character in a key of a skipped object", read_as<Entry>,
     "{\"host\":\"h\",\"port\":1,\"open\":true,\"x\":{\"k\x01\":1}}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 40"},
    {"key that is no string", read_any, "{1:2}", "key must be a string at line 1 column 2"},
    {"trailing surrogate alone", read_any, R"("\uDC00")",
     "lone leading surrogate in hex escape at line 1 column 7"},
    {"comma before the bracket", read_any, "[1,]", "trailing comma at line 1 column 4"},
    {"second value after the document", read_any, "1 2", "trailing characters at line 1 column 3"},
    {"leading surrogate without its pair", read_any, R"("\uD800x")",
     "unexpected end of hex escape at line 1 column 8"},
    {"nesting of 129 levels", read_any, std::string(129, '['),
     "recursion limit exceeded at line 1 column 129"},
    {"lines and columns count from the last line feed", read_any, "[\n1,\n2 3]",
     "expected `,` or `]` at line 3 column 3"},
};

// Each row runs through its own function pointer, so typed, generic and hand-driven reads share
// one table.
TEST(JsonReader, ReportsEachMessageFormWithItsPosition) {
    for (const MessageCase& c : message_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(c.input), c.expected);
    }
}

// The object form takes members in any order and skips the unknown "extra" with its nested value;
// the absent queue and grade read as 0 and Grade::unknown. The full array row shows a tag list
// mixing both forms, the id "+007" given as text and read as 7, and grade given as the object
// {"ok":null}.
TEST(JsonReader, ReadsRecordsInObjectAndArrayFormWithDefaults) {
    const auto object =
        read_json<Entry>(R"({"port":2302,"host":"192.0.2.1","open":false,"extra":{"x":[1,2]}})");
    ASSERT_TRUE(object) << describe(object.error());
    EXPECT_EQ(*object, make_entry("192.0.2.1", 2302, 0, false));
    EXPECT_EQ(object->grade, Grade::unknown);

    // The array form may stop after the last required field (here `open`, position 3).
    const auto array = read_json<Entry>(R"(["h",1,7,true])");
    ASSERT_TRUE(array) << describe(array.error());
    EXPECT_EQ(*array, make_entry("h", 1, 7, true));

    const auto full =
        read_json<Entry>(R"(["h",1,0,true,"eu",[[5,"m"],{"name":"n","id":"+007"}],{"ok":null},40])");
    ASSERT_TRUE(full) << describe(full.error());
    EXPECT_EQ(full->region, "eu");
    EXPECT_EQ(full->tags, (std::vector<Tag>{{5, "m"}, {7, "n"}}));
    EXPECT_EQ(full->grade, Grade::ok);
    EXPECT_EQ(full->ping, 40u);
}

// region and ping are optional and take null as none. tags, a list without the optional wrapper,
// refuses null with a type error taken after the null, at column 44.
TEST(JsonReader, TakesNullAsNoneOnlyForOptionalMembers) {
    const auto none = read_json<Entry>(R"({"host":"h","port":1,"open":true,"region":null,"ping":null})");
    ASSERT_TRUE(none) << describe(none.error());
    EXPECT_EQ(none->region, std::nullopt);
    EXPECT_EQ(none->ping, std::nullopt);
    EXPECT_EQ(read_as<Entry>(R"({"host":"h","port":1,"open":true,"tags":null})"),
              "invalid type: null, expected a sequence at line 1 column 44");
}

TEST(JsonReader, ChecksSkippedValuesBeforeIgnoringThem) {
    struct {
        std::string_view input;
        std::string_view expected;
    } const cases[] = {
        {R"({"host":"h","port":1,"open":true,"x":[1,{"y":tru}]})", "expected ident at line 1 column 49"},
        {R"({"host":"h","port":1,"open":true,"x":[1,]})", "expected value at line 1 column 41"},
        {R"({"host":"h","port":1,"open":true,"x":{"a":1,}})", "key must be a string at line 1 column 45"},
        {R"({"host":"h","port":1,"open":true,"x":"\q"})", "invalid escape at line 1 column 40"},
        // Only well-formedness is asked of a skipped value: escapes and numbers nobody reads pass.
        {R"({"host":"h","port":1,"open":true,"x":["\udc00","\ud800x",1e999,-1e99999999999,1e99999999999]})",
         "ok"},
        {R"({"host":"h","port":1,"open":true,"x":"\u12"})", "invalid escape at line 1 column 43"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(read_as<Entry>(c.input), c.expected);
    }
}

// A strict record refuses an unknown key where a plain one skips it; the positional form has no
// keys to refuse.
TEST(JsonReader, StrictRecordRefusesKeysOutsideItsTable) {
    // An unknown key is refused just after it is read: 26 bytes into the first text, 8 into the
    // second. A repeated known key still gets the duplicate message.
    EXPECT_EQ(read_as<test::StrictTag>(R"({"id":1,"name":"a","extra":0})"),
              "unknown field `extra` at line 1 column 26");
    EXPECT_EQ(read_as<test::StrictTag>(R"({"extra":0,"id":1,"name":"a"})"),
              "unknown field `extra` at line 1 column 8");
    EXPECT_EQ(read_as<test::StrictTag>(R"({"id":1,"name":"a","id":2})"),
              "duplicate field `id` at line 1 column 23");
    const auto positional = read_json<test::StrictTag>(R"([1,"a"])");
    ASSERT_TRUE(positional) << describe(positional.error());
    EXPECT_EQ(positional->name, "a");
}

// A length-checked record names the whole length of a too-long array once its closing bracket is
// read; the extra elements need only be well formed, and a short array is still judged by position.
TEST(JsonReader, LengthCheckedRecordRefusesLongArraysByTheirLength) {
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"([1,"a"])", "ok"},
        {R"([1])", "ok"},
        {R"([1,null])", "ok"},
        {R"([])", "invalid length 0, expected struct CountedTag with 2 elements at line 1 column 2"},
        {R"([1,"a",3])", "invalid length 3, expected struct CountedTag with 2 elements at line 1 column 9"},
        {R"([1,"a", {"x":[[]]}, "\udc00", 1e999 ])",
         "invalid length 5, expected struct CountedTag with 2 elements at line 1 column 37"},
        {R"([1,2,3])", "invalid type: integer `2`, expected a string at line 1 column 4"},
        {R"([1,"a",3,])", "trailing comma at line 1 column 10"},
        {R"([1,"a",tru])", "expected ident at line 1 column 11"},
        {R"([1,"a",3)", "EOF while parsing a list at line 1 column 8"},
        {R"({"id":1,"name":"a","more":[1,2,3]})", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_as<test::CountedTag>(c.json), c.expected);
    }
    // A record without the check keeps "trailing characters".
    EXPECT_EQ(read_as<Tag>(R"([1,"a",3])"), "trailing characters at line 1 column 8");
    // decode_json_value applies the same length check to a tree, with no position in the message.
    // The input is valid, so parse_json_value's result holds a value.
    const auto tree = decode_json_value<test::CountedTag>(*parse_json_value(R"([1,"a",3,4])"));
    ASSERT_FALSE(tree);
    EXPECT_EQ(describe(tree.error()), "invalid length 4, expected struct CountedTag with 2 elements");
}

TEST(JsonReader, LimitsNestingTo128LevelsInsideSkippedValuesToo) {
    // Gives n opening brackets, then n closing ones. The 129th opening bracket is byte 129 and
    // passes the limit. With the 37-byte prefix, the record case fails at column 37 + 128 = 165,
    // where the member's 128th bracket is the 129th level.
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    EXPECT_EQ(read_any(nested(128)), "ok");
    EXPECT_EQ(read_any(nested(129)), "recursion limit exceeded at line 1 column 129");
    // The record itself is the first level, so an unknown member may nest 127 more.
    const std::string prefix = R"({"host":"h","port":1,"open":true,"x":)";
    EXPECT_EQ(read_as<Entry>(prefix + nested(127) + "}"), "ok");
    EXPECT_EQ(read_as<Entry>(prefix + nested(128) + "}"),
              "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 128));
}

TEST(JsonReader, KeepsIntegersExactIn64Bits) {
    // Both extremes lie beyond what a double holds exactly, so they must come through as integers
    // from their text.
    const auto max = read_json<Sheet>(
        R"({"version":1,"stamp":18446744073709551615,"entries":[],"delta":-9223372036854775808})");
    ASSERT_TRUE(max) << describe(max.error());
    EXPECT_EQ(max->stamp, 18446744073709551615u);
    EXPECT_EQ(max->delta, INT64_MIN);
    // 2^53 + 1 is lost by a round trip through double.
    const auto odd = read_json<Sheet>(R"({"version":1,"stamp":9007199254740993,"entries":[],"ratio":-0.25})");
    ASSERT_TRUE(odd) << describe(odd.error());
    EXPECT_EQ(odd->stamp, 9007199254740993u);
    EXPECT_EQ(odd->ratio, -0.25);
}

// Non-negative integer text is unsigned_integer, and negative integer text that fits 64 bits is
// signed_integer. "-0", a fraction, an exponent or an integer beyond 64 bits makes it floating.
// Floating values are named with a fractional digit and no exponent: 18446744073709551616 reads as
// `18446744073709552000.0`, and 1e-400 reads as 0.0 rather than failing.
TEST(JsonReader, ClassifiesNumbersAsTheirText) {
    struct {
        std::string_view text;
        JsonNumber::Kind kind;
        std::string_view named;
    } const cases[] = {
        {"0", JsonNumber::Kind::unsigned_integer, "integer `0`"},
        {"-0", JsonNumber::Kind::floating, "floating point `-0.0`"},
        {"-9223372036854775809", JsonNumber::Kind::floating, "floating point `-9223372036854776000.0`"},
        {"1e2", JsonNumber::Kind::floating, "floating point `100.0`"},
        {"2.0", JsonNumber::Kind::floating, "floating point `2.0`"},
        {"18446744073709551616", JsonNumber::Kind::floating, "floating point `18446744073709552000.0`"},
        {"1E-7", JsonNumber::Kind::floating, "floating point `0.0000001`"},
        {"1e-400", JsonNumber::Kind::floating, "floating point `0.0`"},
        {"-12", JsonNumber::Kind::signed_integer, "integer `-12`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = parse_json_value(c.text);
        ASSERT_TRUE(value) << describe(value.error());
        ASSERT_NE(value->as_number(), nullptr);
        EXPECT_EQ(value->as_number()->kind, c.kind);
        EXPECT_EQ(json_unexpected(*value), c.named);
    }
}

// Space, carriage return, line feed and tab may follow the document. A form feed is not JSON white
// space, so it is trailing at column 8, just as a second value is.
TEST(JsonReader, AcceptsOnlyWhiteSpaceAfterTheDocument) {
    EXPECT_EQ(read_as<Tag>("[1,\"a\"] \r\n\t"), "ok");
    EXPECT_EQ(read_as<Tag>("[1,\"a\"]\f"), "trailing characters at line 1 column 8");
    EXPECT_EQ(read_as<Tag>("[1,\"a\"][]"), "trailing characters at line 1 column 8");
}

// A tree has no positions, so decode messages end without the "at line" part.
TEST(JsonReader, DecodesAParsedTreeWithoutPositions) {
    const auto tree = parse_json_value(R"({"host":"h","port":"x","open":true})");
    ASSERT_TRUE(tree);
    const auto entry = decode_json_value<Entry>(*tree);
    ASSERT_FALSE(entry);
    EXPECT_EQ(describe(entry.error()), "invalid type: string \"x\", expected u16");
    const auto missing = decode_json_value<Tag>(*parse_json_value(R"({"id":1})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(describe(missing.error()), "missing field `name`");
}

// The generic tree keeps the last value of a repeated key but remembers the repetition, so a
// record decoded from the tree (a command argument) can refuse it as the record reader does.
TEST(JsonReader, TreeRemembersTheFirstRepeatedKey) {
    // A repetition in an object is reported ahead of one nested inside it, even when the nested
    // one comes first in the text. The same key at two levels is no repetition. The check after
    // the loop shows the later value is the one kept.
    struct {
        std::string_view text;
        std::optional<std::string_view> repeated;
    } const cases[] = {
        {R"({"a":1,"b":2})", std::nullopt},
        {R"({"a":1,"a":2})", "a"},
        {R"({"a":{"b":1},"c":[{"d":1,"d":2}],"a":3})", "a"},
        {R"({"a":{"b":1},"c":[{"d":1,"d":2}]})", "d"},
        {R"([{"x":1},{"y":1,"y":1}])", "y"},
        {R"({"a":{"b":1},"b":2})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = parse_json_value(c.text);
        ASSERT_TRUE(value) << describe(value.error());
        EXPECT_EQ(first_repeated_key(*value), c.repeated);
    }
    EXPECT_EQ(parse_json_value(R"({"a":1,"a":2})")->find("a")->as_number()->unsigned_value, 2u);
}

TEST(JsonReader, EscapesTheFoundTextInMessages) {
    EXPECT_EQ(read_as<std::uint16_t>(R"("a\"b\n\u0001")"),
              "invalid type: string \"a\\\"b\\n\\u{1}\", expected u16 at line 1 column 14");
    // Characters that do not show themselves, or that reorder or join what follows, are escaped;
    // printable text of any script and the plain space stay as they are.
    struct {
        std::string_view name;
        std::string_view json;
        std::string_view named;
    } const cases[] = {
        {"zero width space", R"("a\u200Bb")", R"(string "a\u{200b}b")"},
        {"line separator", R"("a\u2028b")", R"(string "a\u{2028}b")"},
        {"right-to-left override", R"("\u202Eabc")", R"(string "\u{202e}abc")"},
        {"no-break space", R"("a\u00A0b")", R"(string "a\u{a0}b")"},
        {"combining acute accent", R"("e\u0301")", R"(string "e\u{301}")"},
        {"byte order mark", R"("\uFEFFx")", R"(string "\u{feff}x")"},
        {"private use", R"("\uE000")", R"(string "\u{e000}")"},
        {"delete", R"("\u007F")", R"(string "\u{7f}")"},
        {"letters, space and emoji stay", R"("Zo\u00EB \u6771\uD83D\uDE00")",
         "string \"Zo\xC3\xAB \xE6\x9D\xB1\xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = parse_json_value(c.json);
        ASSERT_TRUE(text) << describe(text.error());
        EXPECT_EQ(json_unexpected(*text), c.named);
    }
}

TEST(JsonReader, ReturnsUnescapedStringsAsViews) {
    // The first element has no escape, so its view must point into the input itself, two bytes in,
    // past `["`. The second needs decoding, so it is compared by value only.
    const std::string text = R"(["plain","esc\u00e9\n"])";
    JsonReader reader(text);
    ASSERT_TRUE(reader.begin_array("a sequence"));
    ASSERT_TRUE(*reader.next_element());
    const auto plain = reader.read_string_view();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->data(), text.data() + 2);
    ASSERT_TRUE(*reader.next_element());
    EXPECT_EQ(*reader.read_string_view(), "esc\xc3\xa9\n");
    ASSERT_TRUE(reader.end_array());
    EXPECT_TRUE(reader.finish());
}

// A text is unescaped alike wherever its escapes fall against the 16-byte blocks the reader scans,
// whether a record's text field, an object key or a skipped value holds it.
TEST(JsonReader, UnescapesTextsWhereverTheirEscapesFall) {
    const std::string block(16, 'b');
    const struct {
        std::string_view name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"escape as the last byte before the quote", R"(abc\")", "abc\""},
        {"escape at the end of a 16-byte block", std::string(15, 'a') + R"(\nz)",
         std::string(15, 'a') + "\nz"},
        {"escape right after a 16-byte block", block + R"(\\z)", block + "\\z"},
        {"surrogate pair across a 16-byte block", std::string(13, 'a') + R"(\uD83D\uDE00z)",
         std::string(13, 'a') + "\xF0\x9F\x98\x80z"},
        {"non-ASCII right after escapes", "\\n\xC3\xA9\\\"\xE2\x82\xAC", "\n\xC3\xA9\"\xE2\x82\xAC"},
        {"two-byte sequences at both ends of their range after an escape",
         "\\n\xC2\x80"
         "abcdefghi\xDF\xBF",
         "\n\xC2\x80"
         "abcdefghi\xDF\xBF"},
        {"non-ASCII in the second block of a run", R"(\t)" + block + "\xC3\xA9" + block,
         "\t" + block + "\xC3\xA9" + block},
        {"escaped NUL and every one-letter escape", R"(\u0000\/\b\f\r\t\n)", std::string("\0/\b\f\r\t\n", 7)},
        {"text longer than the first scratch buffer",
         [&] {
             // Forty copies of 16 letters and a six-byte escape make an 880-byte body.
             std::string body;
             for (int i = 0; i < 40; ++i) {
                 body += block + R"(\u20AC)";
             }
             return body;
         }(),
         [&] {
             std::string text;
             for (int i = 0; i < 40; ++i) {
                 text += block + "\xE2\x82\xAC";
             }
             return text;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same body under "x" is not checked for content, but it must not make the read fail.
        const auto record =
            read_json<Entry>(R"({"host":")" + c.body + R"(","port":1,"open":true,"x":")" + c.body + R"("})");
        ASSERT_TRUE(record) << describe(record.error());
        EXPECT_EQ(record->host, c.expected);
        const auto tree = parse_json_value(R"({")" + c.body + R"(":")" + c.body + R"("})");
        ASSERT_TRUE(tree) << describe(tree.error());
        ASSERT_EQ(tree->as_object()->size(), 1u);
        EXPECT_EQ(tree->as_object()->front().key, c.expected);
        EXPECT_EQ(*tree->as_object()->front().value.as_string(), c.expected);
    }
}

// Short lists are gathered in a buffer before they are stored at their exact length; longer ones
// move out of it and grow in place.
TEST(JsonReader, ReadsListsOfEveryLengthAroundTheGatheredLength) {
    // The values i * 7 differ, so a lost, doubled or reordered element shows. Only lists shorter
    // than short_list_length have their capacity checked, and it must equal their length, with no
    // spare room kept.
    for (const std::size_t length : {0, 1, 4, 5, 63, 64, 65, 129, 300}) {
        SCOPED_TRACE(length);
        std::vector<std::uint64_t> expected;
        std::string text = R"({"version":1,"stamp":2,"entries":[],"refs":[)";
        for (std::size_t i = 0; i < length; ++i) {
            expected.push_back(i * 7);
            text += (i == 0 ? "" : ",") + std::to_string(i * 7);
        }
        text += "]}";
        const auto sheet = read_json<Sheet>(text);
        ASSERT_TRUE(sheet) << describe(sheet.error());
        ASSERT_TRUE(sheet->refs);
        EXPECT_EQ(*sheet->refs, expected);
        if (length < short_list_length) {
            EXPECT_EQ(sheet->refs->capacity(), length);
        }
    }
}

// The buffer is taken while a list is read, so a list inside an element of the same type cannot
// mix its elements into the outer one's.
TEST(JsonReader, KeepsListsNestedInElementsOfTheirOwnType) {
    // The parts lists nest three deep in elements of their own type. The second read, made right
    // after, shows the first left nothing in the buffer to leak into it.
    const auto outline = read_json<Outline>(
        R"({"n":1,"parts":[{"n":2,"parts":[{"n":3},{"n":4,"parts":[]}]},{"n":5,"parts":[{"n":6}]},{"n":7}]})");
    ASSERT_TRUE(outline) << describe(outline.error());
    const Outline expected{1, {{2, {{3, {}}, {4, {}}}}, {5, {{6, {}}}}, {7, {}}}};
    EXPECT_EQ(*outline, expected);
    const auto again = read_json<Outline>(R"({"n":8,"parts":[{"n":9}]})");
    ASSERT_TRUE(again) << describe(again.error());
    EXPECT_EQ(*again, (Outline{8, {{9, {}}}}));
}

TEST(ParseU64Text, FollowsTheIntegerParsingRules) {
    // One leading '+' is allowed, while '-', a second sign, a space or a lone '+' are invalid
    // digits, and empty text has its own message. The twenty-character "00000000000000000001" does
    // not overflow. With the longer run of nines, overflow is found before the trailing 'x' is
    // reached, so it is "too large"; the shorter run fails on the 'x'.
    struct {
        std::string_view text;
        std::expected<std::uint64_t, std::string_view> expected;
    } const cases[] = {
        {"+0012", 12},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615u},
        {"", std::unexpected("cannot parse integer from empty string")},
        {"+", std::unexpected("invalid digit found in string")},
        {"-1", std::unexpected("invalid digit found in string")},
        {"++1", std::unexpected("invalid digit found in string")},
        {" 1", std::unexpected("invalid digit found in string")},
        {"18446744073709551616", std::unexpected("number too large to fit in target type")},
        // Nineteen digits never overflow; twenty are checked digit by digit.
        {"9999999999999999999", 9999999999999999999u},
        {"+9999999999999999999", 9999999999999999999u},
        {"00000000000000000001", 1},
        {"999999999999999999x", std::unexpected("invalid digit found in string")},
        {"99999999999999999999x", std::unexpected("number too large to fit in target type")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_u64_text(c.text), c.expected);
    }
}

} // namespace
} // namespace vextral::core
