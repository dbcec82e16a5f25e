/*
 * Test-only records and their JSON tables, shaped like the program's own records: a sheet of
 * entries, tags with numeric ids, raw-text envelopes and a self-nesting outline. The structs in
 * the test namespace hold the data, and the specializations in vextral::core tell the reader and
 * writer how to map it. JsonEnum lists the text for each enumerator. JsonRecord gives a record
 * name and a tuple of required or optional field bindings, in the order the writer emits keys.
 * Some bindings name an explicit codec, such as TagIdCodec, JsonRawText or a composed list codec,
 * instead of the default one for the field's type.
 */
#pragma once

// Small records shaped like the program's own (a list document, its entries, tagged references)
// for the JSON reader and writer tests.

#include "vextral/core/json.hpp"
#include "vextral/core/json_record.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vextral::core::test {

enum class Grade { ok, suspect, unknown };
enum class Reach { all, populated };

// An id given as a JSON integer or as a decimal text, read whole before its form is decided.
struct TagIdCodec {
    // Reads the whole value first, then picks the form. A string must parse fully as an unsigned
    // 64-bit decimal, so "12" gives 12. A number is accepted only when it is an unsigned integer,
    // so 12 gives 12 but -1 or 1.5 are refused with json_no_variant_matched. A read failure is
    // passed on as its own error.
    static JsonResult<void> read(JsonReader& reader, std::uint64_t& out) {
        auto value = reader.read_value();
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        if (const std::string* text = value->as_string()) {
            const auto parsed = parse_u64_text(*text);
            if (!parsed) {
                return std::unexpected(JsonReader::custom_error(std::string(parsed.error())));
            }
            out = *parsed;
            return {};
        }
        if (const JsonNumber* number = value->as_number();
            number != nullptr && number->kind == JsonNumber::Kind::unsigned_integer) {
            out = number->unsigned_value;
            return {};
        }
        return std::unexpected(JsonReader::custom_error(std::string(json_no_variant_matched)));
    }
    // Always writes the id as a decimal string, so an id of 12 comes out as "12". Ids above the
    // range that doubles hold exactly, such as 18446744073709551615, keep every digit this way.
    static void write(JsonWriter& writer, std::uint64_t id) { writer.string(std::to_string(id)); }
};

struct StrictTag {
    std::uint32_t id = 0;
    std::string name;
};

// Tag's fields in a record that refuses a long array form by its length.
struct CountedTag {
    std::uint32_t id = 0;
    std::optional<std::string> name;

    bool operator==(const CountedTag&) const = default;
};

// The id goes through TagIdCodec, so it may arrive as a number or a text and is always written as
// text.
struct Tag {
    std::uint64_t id = 0;
    std::string name;

    bool operator==(const Tag&) const = default;
};

// In the JSON table only host, port and open are required. Ping is the only field left out of
// output when it is empty; region is written as null instead.
struct Entry {
    std::string host;
    std::uint16_t port = 0;
    std::uint16_t queue = 0;
    bool open = false;
    std::optional<std::string> region;
    std::vector<Tag> tags;
    Grade grade = Grade::unknown;
    std::optional<std::uint32_t> ping;

    bool operator==(const Entry&) const = default;
};

// A request-like record: an id echoed as its compact text, entries keyed by data.
struct Envelope {
    std::optional<std::string> id;
    std::map<std::string, Tag, std::less<>> by_key;
    // Read and written as raw JSON text, so the default "{}" is emitted as an empty object, not as
    // a string.
    std::string body = "{}";

    bool operator==(const Envelope&) const = default;
};

struct Sheet {
    std::uint32_t version = 0;
    Reach reach = Reach::all;
    std::uint64_t stamp = 0;
    std::vector<Entry> entries;
    // An absent list is different from an empty one, and the reader keeps the two apart.
    std::optional<std::vector<std::uint64_t>> refs;
    std::int64_t delta = 0;
    double ratio = 0.0;

    bool operator==(const Sheet&) const = default;
};

// A record that holds a list of its own type: an outline of nested parts.
struct Outline {
    std::uint32_t n = 0;
    // Each part is itself an Outline, so a document can nest to any depth, and a leaf has an empty
    // parts list.
    std::vector<Outline> parts;

    bool operator==(const Outline&) const = default;
};

} // namespace vextral::core::test

namespace vextral::core {

// Each pair maps an enumerator to its JSON string. The writer emits these strings, so the default
// Grade::unknown appears as "unknown".
template <> struct JsonEnum<test::Grade> {
    static constexpr std::array values = {
        std::pair{test::Grade::ok, std::string_view("ok")},
        std::pair{test::Grade::suspect, std::string_view("suspect")},
        std::pair{test::Grade::unknown, std::string_view("unknown")},
    };
};

template <> struct JsonEnum<test::Reach> {
    static constexpr std::array values = {
        std::pair{test::Reach::all, std::string_view("all")},
        std::pair{test::Reach::populated, std::string_view("populated")},
    };
};

// Parts is optional, so the nesting ends at any object that lacks a "parts" key.
template <> struct JsonRecord<test::Outline> {
    static constexpr std::string_view name = "Outline";
    static constexpr auto fields =
        std::make_tuple(json_required<&test::Outline::n>("n"), json_optional<&test::Outline::parts>("parts"));
};

template <> struct JsonRecord<test::Tag> {
    static constexpr std::string_view name = "Tag";
    static constexpr auto fields = std::make_tuple(json_required<&test::Tag::id, test::TagIdCodec>("id"),
                                                   json_required<&test::Tag::name>("name"));
};

// Tag's fields in a record that refuses keys outside its table.
template <> struct JsonRecord<test::StrictTag> {
    static constexpr std::string_view name = "StrictTag";
    // Turns on refusal of keys not listed in fields; Tag has no such flag.
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields = std::make_tuple(json_required<&test::StrictTag::id>("id"),
                                                   json_required<&test::StrictTag::name>("name"));
};

template <> struct JsonRecord<test::CountedTag> {
    static constexpr std::string_view name = "CountedTag";
    // Turns on the long-array length check that the struct comment describes.
    static constexpr bool count_long_arrays = true;
    static constexpr auto fields = std::make_tuple(json_required<&test::CountedTag::id>("id"),
                                                   json_optional<&test::CountedTag::name>("name"));
};

template <> struct JsonRecord<test::Entry> {
    static constexpr std::string_view name = "Entry";
    static constexpr auto fields = std::make_tuple(
        json_required<&test::Entry::host>("host"), json_required<&test::Entry::port>("port"),
        json_optional<&test::Entry::queue>("queue"), json_required<&test::Entry::open>("open"),
        json_optional<&test::Entry::region>("region"), json_optional<&test::Entry::tags>("tags"),
        json_optional<&test::Entry::grade>("grade"),
        json_optional<&test::Entry::ping>("ping", JsonOmit::omit_none));
};

template <> struct JsonRecord<test::Envelope> {
    static constexpr std::string_view name = "Envelope";
    static constexpr auto fields =
        std::make_tuple(json_optional<&test::Envelope::id, JsonRawText>("id", JsonOmit::omit_none),
                        json_optional<&test::Envelope::by_key>("byKey"),
                        json_optional<&test::Envelope::body, JsonRawText>("body"));
};

template <> struct JsonRecord<test::Sheet> {
    static constexpr std::string_view name = "Sheet";
    static constexpr auto fields = std::make_tuple(
        json_required<&test::Sheet::version>("version"), json_optional<&test::Sheet::reach>("reach"),
        json_required<&test::Sheet::stamp>("stamp"), json_required<&test::Sheet::entries>("entries"),
        json_optional<&test::Sheet::refs, JsonOptionalOf<JsonListOf<JsonUsize>>>("refs"),
        json_optional<&test::Sheet::delta>("delta"), json_optional<&test::Sheet::ratio>("ratio"));
};

} // namespace vextral::core
