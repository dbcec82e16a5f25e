#pragma once

// Declarative JSON mapping of plain records. Each record type declares its fields once, in a
// specialisation of JsonRecord next to the type; reading (object and array form) and writing
// (compact object, keys in declared order) both follow that table.
//
//   template <>
//   struct JsonRecord<ModRef> {
//     static constexpr std::string_view name = "ModRef";          // "struct ModRef" in messages
//     static constexpr auto fields = std::make_tuple(
//         json_required<&ModRef::workshop_id, WorkshopIdCodec>("workshopId"),
//         json_required<&ModRef::name>("name"));
//   };
//
// A field left out of a document keeps the value the record's default member initialiser gave it.
// json_required_by_position marks a field that an object may leave out but an array may not.
// A std::optional member accepts null as "none". Enumerations are read by string through a
// JsonEnum specialisation. A member that needs another reading (a number or a text, say) names a
// codec: any type with
//   static JsonResult<void> read(JsonReader&, T&);
//   static void write(JsonWriter&, const T&);

#include "vextral/core/json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vextral::core {

template <class T> struct JsonRecord;

// Specialise with `static constexpr std::array<std::pair<E, std::string_view>, N> values`.
template <class E> struct JsonEnum;

template <class T>
concept JsonRecordType = requires {
    JsonRecord<T>::name;
    JsonRecord<T>::fields;
};

// A record whose table declares `static constexpr bool deny_unknown_fields = true;` refuses an
// object key that is not in its table ("unknown field `k`") instead of skipping it: for documents
// from outside where an unexpected key means the sender speaks another format.
template <class T>
concept JsonStrictRecordType = JsonRecordType<T> && requires {
    requires JsonRecord<T>::deny_unknown_fields;
};

// A record whose table declares `static constexpr bool count_long_arrays = true;` refuses an array
// form with more elements than fields by its whole length ("invalid length 5, expected struct Patch
// with 4 elements") instead of "trailing characters": for arguments whose callers were told the
// array's length. The extra elements need only be well formed.
template <class T>
concept JsonLengthCheckedRecordType = JsonRecordType<T> && requires {
    requires JsonRecord<T>::count_long_arrays;
};

template <class E>
concept JsonEnumType = std::is_enum_v<E> && requires {
    JsonEnum<E>::values;
};

template <class T> struct JsonCodec;

// `required_by_position`: optional as an object key, but required in the positional array form
// (only fields after the last such or required field may be left out of an array).
enum class JsonPresence : std::uint8_t { required, optional, required_by_position };
// `omit_none`: an empty std::optional member is left out when writing instead of written as null.
enum class JsonOmit : std::uint8_t { never, omit_none };

template <class M> struct JsonMemberTraits;

template <class R, class T> struct JsonMemberTraits<T R::*> {
    using record = R;
    using type = T;
};

template <auto Member> using json_member_type = typename JsonMemberTraits<decltype(Member)>::type;

template <auto Member, class Codec> struct JsonField {
    static constexpr auto member = Member;
    using codec = Codec;

    std::string_view key;
    JsonPresence presence = JsonPresence::required;
    JsonOmit omit = JsonOmit::never;
};

template <auto Member, class Codec = JsonCodec<json_member_type<Member>>>
constexpr JsonField<Member, Codec> json_required(std::string_view key) {
    return {key, JsonPresence::required, JsonOmit::never};
}

template <auto Member, class Codec = JsonCodec<json_member_type<Member>>>
constexpr JsonField<Member, Codec> json_optional(std::string_view key, JsonOmit omit = JsonOmit::never) {
    return {key, JsonPresence::optional, omit};
}

template <auto Member, class Codec = JsonCodec<json_member_type<Member>>>
constexpr JsonField<Member, Codec> json_required_by_position(std::string_view key) {
    return {key, JsonPresence::required_by_position, JsonOmit::never};
}

// ---- codecs of the plain types ----

template <> struct JsonCodec<bool> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, bool& out) {
        if (reader.try_read_bool(out)) {
            return {};
        }
        const auto value = reader.read_bool();
        if (!value) {
            return std::unexpected(value.error());
        }
        out = *value;
        return {};
    }
    static void write(JsonWriter& writer, bool value) { writer.boolean(value); }
};

template <> struct JsonCodec<std::uint16_t> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, std::uint16_t& out) {
        if (std::uint64_t fast = 0;
            reader.try_read_unsigned(std::numeric_limits<std::uint16_t>::max(), fast)) {
            out = static_cast<std::uint16_t>(fast);
            return {};
        }
        const auto value = reader.read_u16();
        if (!value) {
            return std::unexpected(value.error());
        }
        out = *value;
        return {};
    }
    static void write(JsonWriter& writer, std::uint16_t value) { writer.number(std::uint64_t{value}); }
};

template <> struct JsonCodec<std::uint32_t> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, std::uint32_t& out) {
        if (std::uint64_t fast = 0;
            reader.try_read_unsigned(std::numeric_limits<std::uint32_t>::max(), fast)) {
            out = static_cast<std::uint32_t>(fast);
            return {};
        }
        const auto value = reader.read_u32();
        if (!value) {
            return std::unexpected(value.error());
        }
        out = *value;
        return {};
    }
    static void write(JsonWriter& writer, std::uint32_t value) { writer.number(std::uint64_t{value}); }
};

template <> struct JsonCodec<std::uint64_t> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, std::uint64_t& out) {
        if (std::uint64_t fast = 0;
            reader.try_read_unsigned(std::numeric_limits<std::uint64_t>::max(), fast)) {
            out = static_cast<std::uint64_t>(fast);
            return {};
        }
        const auto value = reader.read_u64();
        if (!value) {
            return std::unexpected(value.error());
        }
        out = *value;
        return {};
    }
    static void write(JsonWriter& writer, std::uint64_t value) { writer.number(value); }
};

// An unsigned machine word ("usize" in messages). std::size_t and std::uint64_t are one type on
// the targets, so a field that the format calls usize names this codec.
struct JsonUsize {
    template <class T> [[nodiscard]] static JsonResult<void> read(JsonReader& reader, T& out) {
        if (std::uint64_t fast = 0; reader.try_read_unsigned(std::numeric_limits<std::size_t>::max(), fast)) {
            out = static_cast<T>(fast);
            return {};
        }
        const auto value = reader.read_usize();
        if (!value) {
            return std::unexpected(value.error());
        }
        out = static_cast<T>(*value);
        return {};
    }
    template <class T> static void write(JsonWriter& writer, T value) {
        writer.number(static_cast<std::uint64_t>(value));
    }
};

template <> struct JsonCodec<std::int64_t> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, std::int64_t& out) {
        const auto value = reader.read_i64();
        if (!value) {
            return std::unexpected(value.error());
        }
        out = *value;
        return {};
    }
    static void write(JsonWriter& writer, std::int64_t value) { writer.number(value); }
};

template <> struct JsonCodec<double> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, double& out) {
        const auto value = reader.read_f64();
        if (!value) {
            return std::unexpected(value.error());
        }
        out = *value;
        return {};
    }
    static void write(JsonWriter& writer, double value) { writer.number(value); }
};

template <> struct JsonCodec<std::string> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, std::string& out) {
        if (std::string_view fast; reader.try_read_escaped(fast)) {
            if (out.capacity() >= fast.size()) {
                out.assign(fast.data(), fast.size());
            } else {
                // Built to its exact size: assigning to an empty string would at least double the
                // small-string capacity and so waste about a third of the memory of typical names.
                out = std::string(fast);
            }
            return {};
        }
        const auto value = reader.read_string_view();
        if (!value) {
            return std::unexpected(value.error());
        }
        out.assign(value->data(), value->size());
        return {};
    }
    static void write(JsonWriter& writer, const std::string& value) { writer.string(value); }
};

template <> struct JsonCodec<JsonValue> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, JsonValue& out) {
        auto value = reader.read_value();
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        out = std::move(*value);
        return {};
    }
    static void write(JsonWriter& writer, const JsonValue& value) { writer.value(value); }
};

// A value kept as its compact JSON text: read as any one well-formed value, written unchanged
// (so the text must already be compact JSON). For values passed through without being judged,
// such as a request's id echoed in its answer or an answer already written.
struct JsonRawText {
    template <class T> [[nodiscard]] static JsonResult<void> read(JsonReader& reader, T& out) {
        auto value = reader.read_value();
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        out = to_json(*value);
        return {};
    }
    static void write(JsonWriter& writer, const std::string& json) { writer.raw(json); }
    static void write(JsonWriter& writer, const std::optional<std::string>& json) {
        if (json) {
            writer.raw(*json);
        } else {
            writer.null();
        }
    }
};

// null is none; anything else is read by the inner codec.
template <class Inner> struct JsonOptionalOf {
    template <class T> [[nodiscard]] static JsonResult<void> read(JsonReader& reader, std::optional<T>& out) {
        bool is_null = false;
        if (!reader.try_read_null(is_null)) {
            const auto null = reader.read_null();
            if (!null) {
                return std::unexpected(null.error());
            }
            is_null = *null;
        }
        if (is_null) {
            out.reset();
            return {};
        }
        T value{};
        if (auto read = Inner::read(reader, value); !read) {
            return read;
        }
        out = std::move(value);
        return {};
    }
    template <class T> static void write(JsonWriter& writer, const std::optional<T>& value) {
        if (value) {
            Inner::write(writer, *value);
        } else {
            writer.null();
        }
    }
};

template <class T> struct JsonCodec<std::optional<T>> : JsonOptionalOf<JsonCodec<T>> {};

inline constexpr std::size_t first_list_capacity = 4;
// Lists shorter than this, read into a new vector, are stored at their exact length.
inline constexpr std::size_t short_list_length = 64;

// A JSON array. The list grows as elements arrive and is never sized from the input.
template <class Element> struct JsonListOf {
    template <class T> [[nodiscard]] static JsonResult<void> read(JsonReader& reader, std::vector<T>& out) {
        if (auto begin = reader.begin_array("a sequence"); !begin) {
            return begin;
        }
        out.clear();
        // A vector that already has room is a buffer its caller reuses: it is read into directly.
        if (out.capacity() != 0) {
            return read_elements(reader, out, std::numeric_limits<std::size_t>::max());
        }
        // A short list read into a new vector is gathered in a buffer this thread keeps, then moved
        // into a list of its exact length: one allocation where growing would take one per doubling,
        // and no unused tail. The buffer is taken, not shared, so a list nested in an element of the
        // same type gets its own.
        std::vector<T> gathered = std::move(short_list_buffer<T>());
        auto read = read_elements(reader, gathered, short_list_length);
        if (!read) {
            return read;
        }
        if (gathered.size() == short_list_length) {
            out.reserve(2 * short_list_length);
            std::move(gathered.begin(), gathered.end(), std::back_inserter(out));
            gathered.clear();
            short_list_buffer<T>() = std::move(gathered);
            return read_elements(reader, out, std::numeric_limits<std::size_t>::max());
        }
        out.assign(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
        gathered.clear();
        short_list_buffer<T>() = std::move(gathered);
        return {};
    }
    template <class T> static void write(JsonWriter& writer, const std::vector<T>& values) {
        writer.begin_array();
        for (const T& value : values) {
            Element::write(writer, value);
        }
        writer.end_array();
    }

private:
    // Reads elements into `items` until the array closes (then consumed) or `items` holds `limit`
    // (the next element then not yet begun).
    template <class T>
    [[nodiscard]] static JsonResult<void> read_elements(JsonReader& reader, std::vector<T>& items,
                                                        std::size_t limit) {
        for (;;) {
            if (items.size() == limit) {
                return {};
            }
            if (const JsonStep step = reader.try_next_element(); step == JsonStep::close) {
                break;
            } else if (step == JsonStep::full) {
                const auto more = reader.next_element();
                if (!more) {
                    return std::unexpected(more.error());
                }
                if (!*more) {
                    break;
                }
            }
            if (items.capacity() == 0) {
                // A fixed first step, never a count from the input: most lists in the record formats hold
                // a few elements, and growing through one and two costs two reallocations each.
                items.reserve(first_list_capacity);
            }
            T& item = items.emplace_back();
            if (auto read = Element::read(reader, item); !read) {
                reader.settle_error(read.error(), ']');
                return read;
            }
        }
        if (reader.try_end_array()) {
            return {};
        }
        return reader.end_array();
    }

    template <class T> static std::vector<T>& short_list_buffer() {
        thread_local std::vector<T> buffer;
        return buffer;
    }
};

template <class T> struct JsonCodec<std::vector<T>> : JsonListOf<JsonCodec<T>> {};

// A JSON object whose keys are data, not field names (entries by platform, say). A key given twice
// keeps its last value. Written in key order.
template <class Element> struct JsonMapOf {
    template <class T>
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader,
                                               std::map<std::string, T, std::less<>>& out) {
        if (auto begin = reader.begin_object("a map"); !begin) {
            return begin;
        }
        out.clear();
        for (;;) {
            const auto next = reader.next_key();
            if (!next) {
                return std::unexpected(next.error());
            }
            if (!*next) {
                break;
            }
            // The key may sit in the reader's scratch buffer, which reading the value reuses.
            std::string key(**next);
            T item{};
            if (auto read = Element::read(reader, item); !read) {
                reader.settle_error(read.error(), '}');
                return read;
            }
            out.insert_or_assign(std::move(key), std::move(item));
        }
        return reader.end_object();
    }
    template <class T>
    static void write(JsonWriter& writer, const std::map<std::string, T, std::less<>>& values) {
        writer.begin_object();
        for (const auto& [key, value] : values) {
            writer.key(key);
            Element::write(writer, value);
        }
        writer.end_object();
    }
};

template <class T> struct JsonCodec<std::map<std::string, T, std::less<>>> : JsonMapOf<JsonCodec<T>> {};

template <JsonEnumType E> struct JsonCodec<E> {
    static constexpr auto& values = JsonEnum<E>::values;
    static constexpr auto names = [] {
        std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(values)>>> out{};
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = values[i].second;
        }
        return out;
    }();

    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, E& out) {
        JsonReader::Lookahead cursor = reader.look_ahead();
        if (std::string_view text; cursor.plain_string(text)) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i] == text) {
                    reader.take(cursor);
                    out = values[i].first;
                    return {};
                }
            }
        }
        const auto index = reader.read_enum(names);
        if (!index) {
            return std::unexpected(index.error());
        }
        out = values[*index].first;
        return {};
    }
    static void write(JsonWriter& writer, E value) {
        for (const auto& [item, name] : values) {
            if (item == value) {
                writer.string(name);
                return;
            }
        }
        writer.null();
    }
};

// The token of an enumeration value (the empty text for a value outside the table).
template <JsonEnumType E> [[nodiscard]] constexpr std::string_view json_enum_name(E value) {
    for (const auto& [item, name] : JsonEnum<E>::values) {
        if (item == value) {
            return name;
        }
    }
    return {};
}

// ---- records ----

namespace json_record_detail {

template <class T> const std::string& expected_text() {
    static const std::string text = fmt::format("struct {}", JsonRecord<T>::name);
    return text;
}

template <class T>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(JsonRecord<T>::fields)>>;

template <class T, std::size_t I> [[nodiscard]] JsonResult<void> read_field(JsonReader& reader, T& out) {
    constexpr auto field = std::get<I>(JsonRecord<T>::fields);
    using Field = std::remove_cvref_t<decltype(field)>;
    return Field::codec::read(reader, out.*Field::member);
}

template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_keys(std::index_sequence<I...>) {
    return {std::get<I>(JsonRecord<T>::fields).key...};
}

template <class T> inline constexpr auto keys = field_keys<T>(std::make_index_sequence<field_count<T>>{});

template <class T> consteval bool keys_distinct() {
    for (std::size_t i = 0; i < keys<T>.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (keys<T>[i] == keys<T>[j]) {
                return false;
            }
        }
    }
    return true;
}

// Keys that JsonReader::try_next_key_named can match byte for byte.
template <class T> consteval bool keys_plain() {
    for (const std::string_view key : keys<T>) {
        for (const char c : key) {
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
                return false;
            }
        }
    }
    return true;
}

template <class T, std::size_t... I> constexpr std::uint64_t required_fields(std::index_sequence<I...>) {
    return (
        (std::get<I>(JsonRecord<T>::fields).presence == JsonPresence::required ? std::uint64_t{1} << I : 0) |
        ... | std::uint64_t{0});
}

template <class T> using FieldReader = JsonResult<void> (*)(JsonReader&, T&);

template <class T, std::size_t... I>
constexpr std::array<FieldReader<T>, sizeof...(I)> field_readers(std::index_sequence<I...>) {
    return {&read_field<T, I>...};
}

// The index of the field named `key`, or the field count for an unknown key. Documents nearly
// always give the keys in table order, so the field after the previous one is tried first.
template <class T> [[nodiscard]] std::size_t find_field(std::string_view key, std::size_t expected) {
    constexpr std::size_t count = field_count<T>;
    if (expected < count && keys<T>[expected] == key) {
        return expected;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (keys<T>[i] == key) {
            return i;
        }
    }
    return count;
}

// The member whose key was found to be field `index` (the field count for an unknown key).
template <class T>
[[nodiscard]] JsonResult<void> read_object_member(JsonReader& reader, T& out, std::size_t index,
                                                  std::uint64_t& seen, std::size_t& expected) {
    constexpr std::size_t count = field_count<T>;
    static constexpr auto readers = field_readers<T>(std::make_index_sequence<count>{});
    if (index == count) {
        // Unknown keys are skipped, but only once their value has proved well formed.
        return reader.skip_value();
    }
    if ((seen >> index) & 1u) {
        return std::unexpected(
            reader.error_after_white_space(fmt::format("duplicate field `{}`", keys<T>[index])));
    }
    seen |= std::uint64_t{1} << index;
    expected = index + 1;
    return readers[index](reader, out);
}

// Reads members while their keys come in table order from field 0, each field by its own codec
// in place; stops, consuming nothing more, at the first other key or at the object's end, so the
// general loop takes over with `seen` and `expected` as if it had read those members itself.
template <class T, std::size_t... I>
[[nodiscard]] JsonResult<void> read_fields_in_order(JsonReader& reader, T& out, std::uint64_t& seen,
                                                    std::size_t& expected, std::index_sequence<I...>) {
    JsonResult<void> result{};
    const auto next = [&]<std::size_t J>() {
        if (reader.try_next_key_named(keys<T>[J]) != JsonStep::next) {
            return false;
        }
        seen |= std::uint64_t{1} << J;
        expected = J + 1;
        if (auto read = read_field<T, J>(reader, out); !read) [[unlikely]] {
            reader.settle_error(read.error(), '}');
            result = std::move(read);
            return false;
        }
        return true;
    };
    (void)(next.template operator()<I>() && ...);
    return result;
}

template <class T, std::size_t... I>
[[nodiscard]] JsonResult<void> check_required(JsonReader& reader, std::uint64_t seen,
                                              std::index_sequence<I...>) {
    JsonResult<void> result{};
    const auto check = [&]<std::size_t J>() {
        constexpr auto field = std::get<J>(JsonRecord<T>::fields);
        if (field.presence == JsonPresence::required && ((seen >> J) & 1u) == 0) {
            result = std::unexpected(reader.error(fmt::format("missing field `{}`", field.key)));
            return true;
        }
        return false;
    };
    (void)(check.template operator()<I>() || ...);
    return result;
}

template <class T, std::size_t... I>
[[nodiscard]] JsonResult<void> read_array_fields(JsonReader& reader, T& out, std::index_sequence<I...>) {
    JsonResult<void> result{};
    bool ended = false;
    const auto next = [&]<std::size_t J>() {
        constexpr auto field = std::get<J>(JsonRecord<T>::fields);
        if (!ended) {
            const auto more = reader.next_element();
            if (!more) {
                result = std::unexpected(more.error());
                return true;
            }
            ended = !*more;
        }
        if (ended) {
            if (field.presence == JsonPresence::optional) {
                return false;
            }
            // Only the fields after the last required one may be left out.
            if (auto end = reader.end_array(); !end) {
                result = end;
                return true;
            }
            result = std::unexpected(
                reader.error(fmt::format("invalid length {}, expected struct {} with {} elements", J,
                                         JsonRecord<T>::name, sizeof...(I))));
            return true;
        }
        result = read_field<T, J>(reader, out);
        if (!result) {
            reader.settle_error(result.error(), ']');
        }
        return !result;
    };
    (void)(next.template operator()<I>() || ...);
    if (!result) {
        return result;
    }
    if constexpr (JsonLengthCheckedRecordType<T>) {
        std::size_t length = sizeof...(I);
        while (!ended) {
            const auto more = reader.next_element();
            if (!more) {
                return std::unexpected(more.error());
            }
            ended = !*more;
            if (!ended) {
                ++length;
                if (auto skipped = reader.skip_value(); !skipped) {
                    return skipped;
                }
            }
        }
        if (auto end = reader.end_array(); !end) {
            return end;
        }
        if (length > sizeof...(I)) {
            return std::unexpected(
                reader.error(fmt::format("invalid length {}, expected struct {} with {} elements", length,
                                         JsonRecord<T>::name, sizeof...(I))));
        }
        return {};
    }
    // More elements than fields: end_array reports "trailing characters".
    return reader.end_array();
}

template <class T, std::size_t... I>
void write_fields(JsonWriter& writer, const T& value, std::index_sequence<I...>) {
    const auto write = [&]<std::size_t J>() {
        constexpr auto field = std::get<J>(JsonRecord<T>::fields);
        using Field = std::remove_cvref_t<decltype(field)>;
        const auto& member = value.*Field::member;
        if constexpr (requires { member.has_value(); }) {
            if (field.omit == JsonOmit::omit_none && !member.has_value()) {
                return;
            }
        }
        writer.key(field.key);
        Field::codec::write(writer, member);
    };
    (write.template operator()<I>(), ...);
}

} // namespace json_record_detail

template <JsonRecordType T> struct JsonCodec<T> {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, T& out) {
        namespace d = json_record_detail;
        constexpr std::size_t count = d::field_count<T>;
        static_assert(count <= 64, "a record table holds at most 64 fields");
        static_assert(d::keys_distinct<T>(), "a record table names each key once");
        static_assert(d::keys_plain<T>(), "record keys are printable ASCII without quotes or backslashes");
        bool object = false;
        if (!reader.try_begin_record(object)) {
            const auto begun = reader.begin_record(d::expected_text<T>());
            if (!begun) {
                return std::unexpected(begun.error());
            }
            object = *begun;
        }
        if (!object) {
            return d::read_array_fields(reader, out, std::make_index_sequence<count>{});
        }
        std::uint64_t seen = 0;
        std::size_t expected = 0;
        // Documents nearly always give the keys in table order: those are matched against the
        // table's own key and read by the field's codec compiled in place, until a key differs.
        if (auto in_order =
                d::read_fields_in_order<T>(reader, out, seen, expected, std::make_index_sequence<count>{});
            !in_order) {
            return in_order;
        }
        for (;;) {
            // Documents nearly always give the keys in table order: first try the field after the
            // previous one by its name, then any plain key, then the full path.
            std::size_t index = count;
            std::string_view key;
            JsonStep step =
                expected < count ? reader.try_next_key_named(d::keys<T>[expected]) : JsonStep::full;
            if (step == JsonStep::next) {
                index = expected;
            } else if (step == JsonStep::full) {
                step = reader.try_next_key(key);
                if (step == JsonStep::full) {
                    const auto next = reader.next_key();
                    if (!next) {
                        return std::unexpected(next.error());
                    }
                    step = *next ? JsonStep::next : JsonStep::close;
                    if (*next) {
                        key = **next;
                    }
                }
                if (step == JsonStep::next) {
                    index = d::find_field<T>(key, expected);
                }
            }
            if (step == JsonStep::close) {
                break;
            }
            if constexpr (JsonStrictRecordType<T>) {
                if (index == count) {
                    return std::unexpected(reader.error(fmt::format("unknown field `{}`", key)));
                }
            }
            if (auto member = d::read_object_member(reader, out, index, seen, expected); !member) {
                reader.settle_error(member.error(), '}');
                return member;
            }
        }
        if (!reader.try_end_object()) {
            if (auto end = reader.end_object(); !end) {
                return end;
            }
        }
        constexpr std::uint64_t required = d::required_fields<T>(std::make_index_sequence<count>{});
        if ((seen & required) == required) {
            return {};
        }
        return d::check_required<T>(reader, seen, std::make_index_sequence<count>{});
    }

    static void write(JsonWriter& writer, const T& value) {
        writer.begin_object();
        json_record_detail::write_fields(writer, value,
                                         std::make_index_sequence<json_record_detail::field_count<T>>{});
        writer.end_object();
    }
};

// Reads one value with `Codec` from the reader's position (nothing about what follows).
template <class T, class Codec = JsonCodec<T>>
[[nodiscard]] JsonResult<T> read_json_value(JsonReader& reader) {
    T value{};
    if (auto read = Codec::read(reader, value); !read) {
        reader.settle_error(read.error(), '\0');
        return std::unexpected(std::move(read.error()));
    }
    return value;
}

// Reads a whole document: one value, then only JSON white space.
template <class T, class Codec = JsonCodec<T>> [[nodiscard]] JsonResult<T> read_json(std::string_view text) {
    JsonReader reader(text);
    auto value = read_json_value<T, Codec>(reader);
    if (!value) {
        return value;
    }
    if (auto end = reader.finish(); !end) {
        return std::unexpected(std::move(end.error()));
    }
    return value;
}

// Decodes a value of an already parsed tree (a command argument); messages carry no position.
template <class T, class Codec = JsonCodec<T>>
[[nodiscard]] JsonResult<T> decode_json_value(const JsonValue& tree) {
    const std::string text = to_json(tree);
    JsonReader reader(text, JsonReader::Positions::off);
    return read_json_value<T, Codec>(reader);
}

template <class T, class Codec = JsonCodec<T>> void write_json_value(JsonWriter& writer, const T& value) {
    Codec::write(writer, value);
}

// The compact JSON text of a value.
template <class T, class Codec = JsonCodec<T>> [[nodiscard]] std::string write_json(const T& value) {
    JsonWriter writer;
    Codec::write(writer, value);
    return writer.take();
}

} // namespace vextral::core
