#pragma once

// Strict JSON: a pull reader over bytes held in memory, a generic value for the few places that
// need a whole value, and a compact writer. Every record file, command argument, snapshot and
// helper line goes through these. Messages and positions are fixed texts that command errors and
// the log carry: tests/json_reader_test.cpp holds each one with its line and column.

#include "vextral/core/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vextral::core {

// A reading failure. `line` and `column` are 0 when the value was decoded from an already parsed
// tree (command arguments), which carries no position.
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    bool operator==(const JsonError&) const = default;
};

// "<message> at line L column C", or the bare message when there is no position.
[[nodiscard]] std::string describe(const JsonError& error);

template <class T> using JsonResult = std::expected<T, JsonError>;

// Deepest nesting of arrays and objects accepted, skipped values included; one more is refused
// with "recursion limit exceeded" so that hostile input cannot exhaust the stack.
inline constexpr std::size_t json_max_depth = 128;

// The one message for a value that matches none of the forms a field accepts (a Workshop id that
// is neither an integer nor a decimal text).
inline constexpr std::string_view json_no_variant_matched =
    "data did not match any variant of untagged enum WorkshopIdWire";

// A JSON number as read: integers stay exact in 64 bits; a number with a fraction or exponent, or
// an integer outside both 64-bit ranges, is floating point. A negative integer is always signed
// ("-0" is floating point, as the reader classifies it).
struct JsonNumber {
    enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double floating_value = 0.0;

    bool operator==(const JsonNumber&) const = default;
};

struct JsonMember;

// A whole JSON value. Objects keep their members in document order; a key given twice keeps its
// first position and its last value, as a generic JSON parse does, and is marked `repeated` so
// that a caller decoding a record from the tree can still refuse it.
class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Object = std::vector<JsonMember>;
    using Storage = std::variant<std::nullptr_t, bool, JsonNumber, std::string, Array, Object>;

    // Defined after JsonMember: building the storage needs every alternative complete.
    JsonValue();
    JsonValue(std::nullptr_t);
    JsonValue(bool value);
    JsonValue(JsonNumber value);
    JsonValue(std::string value);
    JsonValue(Array value);
    JsonValue(Object value);

    static JsonValue from_u64(std::uint64_t value);
    static JsonValue from_i64(std::int64_t value);
    static JsonValue from_f64(double value);

    [[nodiscard]] bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
    [[nodiscard]] const bool* as_bool() const { return std::get_if<bool>(&data); }
    [[nodiscard]] const JsonNumber* as_number() const { return std::get_if<JsonNumber>(&data); }
    [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&data); }
    [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&data); }
    [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&data); }
    // The member of an object by key; null when this is no object or has no such key.
    [[nodiscard]] const JsonValue* find(std::string_view key) const;

    bool operator==(const JsonValue& other) const;

    Storage data;
};

struct JsonMember {
    std::string key;
    JsonValue value;
    bool repeated = false;

    bool operator==(const JsonMember&) const = default;
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool value) : data(value) {}
inline JsonValue::JsonValue(JsonNumber value) : data(value) {}
inline JsonValue::JsonValue(std::string value) : data(std::move(value)) {}
inline JsonValue::JsonValue(Array value) : data(std::move(value)) {}
inline JsonValue::JsonValue(Object value) : data(std::move(value)) {}

// How a type or value error names the value found: "null", "boolean `true`", "integer `7`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string json_unexpected(const JsonValue& value);
[[nodiscard]] std::string json_unexpected(const JsonNumber& number);
[[nodiscard]] std::string json_unexpected_string(std::string_view text);

// "invalid type: <found>, expected <expected>" and "invalid value: <found>, expected <expected>".
[[nodiscard]] std::string json_invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] std::string json_invalid_value(std::string_view found, std::string_view expected);

// Parses a whole text as an unsigned 64-bit decimal number: one optional leading "+" (only when
// digits follow), then ASCII digits only. Fails with "cannot parse integer from empty string",
// "invalid digit found in string" or "number too large to fit in target type".
[[nodiscard]] std::expected<std::uint64_t, std::string_view> parse_u64_text(std::string_view text);

enum class JsonKind : std::uint8_t { null, boolean, number, string, array, object };

// What a fast step over an object or array found: the next key or element (`next`), the closing
// bracket (`close`, not consumed, as next_key and next_element leave it), or anything else, which
// the full call must handle (`full`).
enum class JsonStep : std::uint8_t { next, close, full };

// Pull reader over one JSON text. It never allocates for structure; strings without escapes are
// returned as views into the input, escaped ones as views into a scratch buffer that the next read
// overwrites. After a failure the reader is spent: stop and return the error.
//
// Objects: begin_object (or begin_record), then next_key until it gives nullopt, reading or
// skipping each member's value, then end_object. Arrays: begin_array, then next_element until it
// gives false, reading each element, then end_array. Checks of a record as a whole (missing
// fields) are made after end_object/end_array and reported with error().
class JsonReader {
public:
    enum class Positions : std::uint8_t { on, off };

    explicit JsonReader(std::string_view input, Positions positions = Positions::on);

    // The kind of the next value (after white space and the ':' of a member); fails on end of input
    // or on a byte that starts no value.
    [[nodiscard]] JsonResult<JsonKind> peek_kind();

    // '{' or '[' opens a record (true for the object form); anything else is a type error that names
    // the value found and `expected` ("struct Server").
    [[nodiscard]] JsonResult<bool> begin_record(std::string_view expected);
    [[nodiscard]] JsonResult<void> begin_object(std::string_view expected);
    [[nodiscard]] JsonResult<void> begin_array(std::string_view expected);
    // The next key, or nullopt when the object's '}' comes next (not consumed: call end_object).
    [[nodiscard]] JsonResult<std::optional<std::string_view>> next_key();
    // The next key read as a decimal number inside its quotes (maps keyed by numbers).
    [[nodiscard]] JsonResult<std::optional<std::uint64_t>> next_numeric_key();
    // True when another element follows; false when ']' comes next (not consumed: call end_array).
    [[nodiscard]] JsonResult<bool> next_element();
    // Consume the closing bracket. Anything else there is "trailing characters" (an array record
    // with more elements than fields) or "trailing comma".
    [[nodiscard]] JsonResult<void> end_object();
    [[nodiscard]] JsonResult<void> end_array();

    [[nodiscard]] JsonResult<std::uint16_t> read_u16();
    [[nodiscard]] JsonResult<std::uint32_t> read_u32();
    [[nodiscard]] JsonResult<std::uint64_t> read_u64();
    // An unsigned machine-word integer; named "usize" in messages.
    [[nodiscard]] JsonResult<std::uint64_t> read_usize();
    [[nodiscard]] JsonResult<std::int64_t> read_i64();
    [[nodiscard]] JsonResult<double> read_f64();
    // An unsigned integer of at most `max`, named `expected` in messages.
    [[nodiscard]] JsonResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
    [[nodiscard]] JsonResult<bool> read_bool();
    [[nodiscard]] JsonResult<std::string_view> read_string_view();
    [[nodiscard]] JsonResult<std::string> read_string();
    // Any number, exactly as read; a non-number is a type error naming `expected`.
    [[nodiscard]] JsonResult<JsonNumber> read_number(std::string_view expected);
    // Consumes a null and gives true; gives false (consuming nothing) before any other value.
    [[nodiscard]] JsonResult<bool> read_null();
    // One of `names` as a string, or as an object with that single key and the value null; gives
    // the index. An unknown string is "unknown variant"; a number, boolean, array or null is
    // "expected value".
    [[nodiscard]] JsonResult<std::size_t> read_enum(std::span<const std::string_view> names);
    // A whole value of any kind.
    [[nodiscard]] JsonResult<JsonValue> read_value();
    // Skips one value after checking that it is well formed JSON; its content is not judged further
    // (a lone surrogate escape or a number beyond double range is accepted, as nothing reads them).
    [[nodiscard]] JsonResult<void> skip_value();
    // Only JSON white space may follow the value read; else "trailing characters".
    [[nodiscard]] JsonResult<void> finish();

    // A value of the wrong kind: consumes a scalar to name it and fails with "invalid type: <found>,
    // expected <expected>". Use in custom readers where none of the accepted kinds comes next.
    [[nodiscard]] JsonError invalid_type(std::string_view expected);
    // An error at the current position (after the last consumed byte).
    [[nodiscard]] JsonError error(std::string message) const;
    // An error after skipping white space, as for a key found to be a duplicate.
    [[nodiscard]] JsonError error_after_white_space(std::string message);
    // An error without a position, for a custom field reader that judged a value already read
    // whole: the enclosing record or list gives it the position after its closing bracket (or at
    // the separator that follows the value), where the position tables of json_reader_test.cpp expect it.
    [[nodiscard]] static JsonError custom_error(std::string message) {
        return JsonError{std::move(message), 0, 0};
    }
    // Gives a positionless error its position as the enclosing container `closer` (']' or '}')
    // would: after white space and the closing bracket, or after a list's separator. With '\0' (no
    // container) it stays without a position.
    void settle_error(JsonError& error, char closer);

    [[nodiscard]] std::size_t offset() const { return index_; }

    // Fast paths for the well-formed common case, inline so that the record codecs compile them in
    // place. Each one either does exactly what the full call named beside it would do on success and
    // returns true, or changes nothing and returns false; the caller then makes the full call, which
    // gives the value or the error with its position. So they can never change a result or a message.
    //
    // next_key for a key without escapes; `key` is set for `next`.
    [[nodiscard]] JsonStep try_next_key(std::string_view& key);
    // next_key when the key is exactly `name`, which must be plain printable ASCII without a quote
    // or a backslash (a key of a record table); `full` for any other key.
    [[nodiscard]] JsonStep try_next_key_named(std::string_view name);
    // next_element.
    [[nodiscard]] JsonStep try_next_element();
    // begin_record on '{' or '['; `object` is true for '{'.
    [[nodiscard]] bool try_begin_record(bool& object);
    [[nodiscard]] bool try_end_object() { return try_close('}'); }
    [[nodiscard]] bool try_end_array() { return try_close(']'); }
    // read_unsigned for a plain integer of at most 19 digits that is at most `max`.
    [[nodiscard]] bool try_read_unsigned(std::uint64_t max, std::uint64_t& out);
    [[nodiscard]] bool try_read_bool(bool& out);
    // read_string_view for a text of one to nineteen ASCII digits, giving its decimal value.
    [[nodiscard]] bool try_read_quoted_unsigned(std::uint64_t& out);
    // read_null: on true, `is_null` tells whether a null was consumed (else only what precedes the
    // value was, as read_null does).
    [[nodiscard]] bool try_read_null(bool& is_null);
    // read_string_view for a string without escapes.
    [[nodiscard]] bool try_read_string_view(std::string_view& out);
    // read_string_view for any string, escapes included: a text with escapes lies in the scratch
    // buffer, which the next read overwrites.
    [[nodiscard]] bool try_read_escaped(std::string_view& out);

    // The one way the reader looks before it takes: a look-only cursor for a reader that judges a
    // value of a usual form before taking it. Each step checks the bytes from the cursor on and
    // passes them, or fails leaving the cursor where it was (so another step may be tried there);
    // the reader moves only on take(), to the cursor. White space is never skipped.
    class Lookahead {
    public:
        // The bytes exactly as written.
        [[nodiscard]] bool literal(std::string_view bytes);
        // `bracket` ('{' or '['), where the full reader would not refuse it for depth.
        [[nodiscard]] bool open(char bracket);
        [[nodiscard]] bool close(char bracket);
        // A string without escapes or control characters that is valid UTF-8: `out` is its body,
        // a view into the input.
        [[nodiscard]] bool plain_string(std::string_view& out);
        // An integer of at most nineteen digits, no leading zero, at most `max`, and neither a
        // digit, '.', 'e' nor 'E' after it.
        [[nodiscard]] bool plain_unsigned(std::uint64_t max, std::uint64_t& out);
        // A text of one to nineteen ASCII digits: `out` is its decimal value.
        [[nodiscard]] bool quoted_unsigned(std::uint64_t& out);
        [[nodiscard]] bool boolean(bool& out);
        [[nodiscard]] bool next_is(char c) const { return i_ < input_.size() && input_[i_] == c; }
        // The input from the cursor on, for a reader that judges bytes of its own form; skip()
        // then passes `bytes` of it that it judged.
        [[nodiscard]] std::string_view rest() const { return {input_.data() + i_, input_.size() - i_}; }
        void skip(std::size_t bytes) { i_ += bytes; }

    private:
        friend class JsonReader;
        Lookahead(const JsonReader& reader, std::size_t i)
            : input_(reader.input_), i_(i), depth_(reader.depth_) {}

        // A copy, not the reader: what the caller writes while it looks cannot be the input.
        std::string_view input_;
        std::size_t i_;
        std::size_t depth_;
    };
    // A cursor where the next value starts (the pending ':' passed); one that fails every step when
    // the full path must decide where that is.
    [[nodiscard]] Lookahead look_ahead() const;
    // Consumes what `cursor`, made by look_ahead() and closed to the reader's depth, passed: one
    // whole value.
    void take(const Lookahead& cursor) {
        index_ = cursor.i_;
        colon_pending_ = false;
    }

private:
    static bool is_white_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
    [[nodiscard, gnu::always_inline]] std::size_t skip_white_space_from(std::size_t i) const {
        // Every white space byte is at most ' ', so most bytes are decided by one comparison.
        while (i < input_.size() && static_cast<unsigned char>(input_[i]) <= ' ' &&
               is_white_space(input_[i])) {
            ++i;
        }
        return i;
    }
    // Short keys compare faster inline than through a library call.
    [[nodiscard, gnu::always_inline]] static bool equal_bytes(const char* a, const char* b, std::size_t n) {
        if (n >= 8) {
            std::uint64_t x = 0;
            std::uint64_t y = 0;
            for (std::size_t at = 0; at + 8 < n; at += 8) {
                std::memcpy(&x, a + at, 8);
                std::memcpy(&y, b + at, 8);
                if (x != y) {
                    return false;
                }
            }
            std::memcpy(&x, a + n - 8, 8);
            std::memcpy(&y, b + n - 8, 8);
            return x == y;
        }
        if (n >= 4) {
            std::uint32_t x = 0;
            std::uint32_t y = 0;
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            std::uint32_t x_end = 0;
            std::uint32_t y_end = 0;
            std::memcpy(&x_end, a + n - 4, 4);
            std::memcpy(&y_end, b + n - 4, 4);
            return x == y && x_end == y_end;
        }
        for (std::size_t at = 0; at < n; ++at) {
            if (a[at] != b[at]) {
                return false;
            }
        }
        return true;
    }
    // Reads decimal digits from `i` into `value`, at most `limit` of them in all; `i` ends on the
    // first byte that is no digit or at the limit.
    [[nodiscard]] static std::uint64_t read_digits(const char* data, std::size_t& i, std::size_t limit,
                                                   std::uint64_t value);
    // Where the next value starts (the pending ':' and white space passed), or npos when the full
    // path must decide (no ':' where one is due, or end of input). Consumes nothing.
    [[nodiscard]] std::size_t fast_value_start() const;
    // Scans a string body from `i` (after the opening quote) to its closing quote. True when the
    // body holds no escape and no control character and is valid UTF-8: `end` is then after the
    // closing quote.
    [[nodiscard]] static bool scan_plain_string(std::string_view input, std::size_t i, std::size_t& end);
    // Scans a string body from `i` to the first byte that ends a plain run (a quote, a backslash or
    // a control character) or to the end of input; sets `high` when a byte before it is above ASCII.
    [[nodiscard]] static std::size_t scan_string_run(std::string_view input, std::size_t i, bool& high);
#if defined(__SSE2__)
    // The bytes of a sixteen-byte block that end a plain run, as a bit mask.
    [[nodiscard]] static unsigned string_run_stops(__m128i bytes);
#endif
    // try_read_escaped's step from the first backslash at `stop` of the body starting at `body`.
    [[nodiscard]] bool try_escaped_body(std::size_t body, std::size_t stop, bool high, std::string_view& out);
    [[nodiscard]] bool try_close(char closer);
    // After white space and a separator where one is due: where the next key or element starts, or
    // npos. Before `closer` it moves to it and sets `closed`; otherwise it consumes nothing.
    [[nodiscard]] std::size_t fast_member_start(char closer, bool& closed);

    [[nodiscard]] JsonError error_at(std::string message, std::size_t index) const;
    [[nodiscard]] JsonError peek_error(std::string message) const;
    [[nodiscard]] int skip_white_space();
    [[nodiscard]] JsonResult<void> consume_colon();
    [[nodiscard]] JsonResult<int> peek_value_start();
    [[nodiscard]] JsonResult<void> enter();
    [[nodiscard]] JsonResult<void> parse_ident(std::string_view rest);
    [[nodiscard]] JsonResult<JsonNumber> parse_number_after_sign(bool positive);
    [[nodiscard]] JsonResult<JsonNumber> parse_float_tail(bool positive, std::size_t start);
    [[nodiscard]] JsonResult<std::string_view> parse_string_body();
    [[nodiscard]] JsonResult<std::string_view> parse_escaped_body(std::size_t stop, bool high);
    // Grows the scratch buffer to hold at least `bytes`; gives its start.
    [[nodiscard]] char* scratch_room(std::size_t bytes);
    // Consumes the separator before an object's next member: the member's first character, or
    // none when the object closes here.
    [[nodiscard]] JsonResult<std::optional<int>> member_start();
    // The code point of an escape of hex digits (with its pair when it is a leading surrogate);
    // the index points after the "u".
    [[nodiscard]] JsonResult<char32_t> parse_unicode_escape();
    [[nodiscard]] JsonResult<std::uint16_t> parse_hex4();
    [[nodiscard]] JsonResult<void> skip_value_at_depth();
    [[nodiscard]] JsonResult<JsonValue> read_value_at_depth();
    [[nodiscard]] JsonResult<std::uint64_t> visit_unsigned(const JsonNumber& number, std::uint64_t max,
                                                           std::string_view expected);

    std::string_view input_;
    std::size_t index_ = 0;
    std::size_t depth_ = 0;
    bool colon_pending_ = false;
    // Per open array or object: no element or member read yet (so a ',' is not allowed).
    std::array<bool, json_max_depth + 1> first_{};
    Positions positions_;
    std::string scratch_;
    // Set while a value is skipped: it need only be well formed, so escapes are not paired into
    // code points and numbers are not converted (a lone surrogate or 1e999 passes there).
    bool skipping_ = false;
};

[[gnu::always_inline]] inline std::uint64_t JsonReader::read_digits(const char* data, std::size_t& i,
                                                                    std::size_t limit, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        // Eight digits at once (the byte-wise method of "Faster integer parsing", Lemire 2022).
        while (i + 8 <= limit) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, data + i, sizeof chunk);
            const std::uint64_t low_nibbles_added = chunk + 0x0606060606060606u;
            if ((chunk & 0xf0f0f0f0f0f0f0f0u) != 0x3030303030303030u ||
                (low_nibbles_added & 0xf0f0f0f0f0f0f0f0u) != 0x3030303030303030u) {
                break;
            }
            chunk -= 0x3030303030303030u;
            chunk = chunk * 10 + (chunk >> 8);
            chunk = (((chunk & 0x000000ff000000ffu) * (100 + (1000000ULL << 32))) +
                     (((chunk >> 16) & 0x000000ff000000ffu) * (1 + (10000ULL << 32)))) >>
                    32;
            value = value * 100000000u + (chunk & 0xffffffffu);
            i += 8;
        }
    }
    while (i < limit && data[i] >= '0' && data[i] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(data[i] - '0');
        ++i;
    }
    return value;
}

[[gnu::always_inline]] inline std::size_t JsonReader::fast_value_start() const {
    std::size_t i = index_;
    if (colon_pending_) {
        i = skip_white_space_from(i);
        if (i >= input_.size() || input_[i] != ':') {
            return std::string_view::npos;
        }
        ++i;
    }
    i = skip_white_space_from(i);
    return i < input_.size() ? i : std::string_view::npos;
}

#if defined(__SSE2__)
// A quote, a backslash or a control character.
[[gnu::always_inline]] inline unsigned JsonReader::string_run_stops(__m128i bytes) {
    const __m128i last_control = _mm_set1_epi8(0x1f);
    const __m128i controls = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
    const __m128i quotes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslashes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quotes, backslashes), controls)));
}
#endif

[[gnu::always_inline]] inline std::size_t JsonReader::scan_string_run(std::string_view input, std::size_t i,
                                                                      bool& high) {
    const std::size_t size = input.size();
    const char* data = input.data();
    std::uint64_t high_bits = 0;
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    bool stopped = false;
#if defined(__SSE2__)
    // Sixteen bytes at a time with SSE2, which every x86-64 processor has: one mask of the bytes
    // that stop the run (a quote, a backslash or a control character) and one of the bytes above
    // ASCII, which only need the UTF-8 check when some lie before the stop.
    {
        unsigned high_mask = 0;
        while (i + 16 <= size) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const unsigned stops = string_run_stops(bytes);
            const auto above_ascii = static_cast<unsigned>(_mm_movemask_epi8(bytes));
            if (stops != 0) {
                const auto before = static_cast<unsigned>(std::countr_zero(stops));
                high_mask |= above_ascii & ((1u << before) - 1);
                i += before;
                stopped = true;
                break;
            }
            high_mask |= above_ascii;
            i += 16;
        }
        if (high_mask != 0) {
            high_bits = highs;
        }
    }
#endif
    if (stopped) {
        // The byte at `i` stops the run.
    } else if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time. In each zero-byte test the lowest flagged byte is exact (a false flag
        // can only sit above a true one), so the lowest flag of the three is the first byte that
        // stops the run: a quote, a backslash or a control character.
        while (i + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + i, sizeof word);
            const std::uint64_t quote = word ^ (ones * '"');
            const std::uint64_t backslash = word ^ (ones * '\\');
            const std::uint64_t stops = (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                                         ((word - ones * 0x20) & ~word)) &
                                        highs;
            if (stops != 0) {
                const auto before = static_cast<unsigned>(std::countr_zero(stops)) & ~7u;
                if (before != 0) {
                    high_bits |= word & ((std::uint64_t{1} << before) - 1);
                }
                i += before / 8;
                break;
            }
            high_bits |= word;
            i += 8;
        }
    }
    while (i < size) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\' || c < 0x20) {
            break;
        }
        high_bits |= c;
        ++i;
    }
    high = high || (high_bits & highs) != 0;
    return i;
}

[[gnu::always_inline]] inline bool JsonReader::scan_plain_string(std::string_view input, std::size_t i,
                                                                 std::size_t& end) {
    bool high = false;
    const std::size_t stop = scan_string_run(input, i, high);
    if (stop >= input.size() || input[stop] != '"') {
        return false;
    }
    if (high && !is_valid_utf8(input.substr(i, stop - i))) {
        return false;
    }
    end = stop + 1;
    return true;
}

[[gnu::always_inline]] inline std::size_t JsonReader::fast_member_start(char closer, bool& closed) {
    std::size_t i = skip_white_space_from(index_);
    if (i >= input_.size()) {
        return std::string_view::npos;
    }
    if (input_[i] == closer) {
        index_ = i;
        closed = true;
        return std::string_view::npos;
    }
    if (input_[i] == ',' && !first_[std::min(depth_, first_.size() - 1)]) {
        i = skip_white_space_from(i + 1);
    } else if (!first_[std::min(depth_, first_.size() - 1)]) {
        return std::string_view::npos;
    }
    return i < input_.size() ? i : std::string_view::npos;
}

[[gnu::always_inline]] inline JsonStep JsonReader::try_next_key(std::string_view& key) {
    bool closed = false;
    const std::size_t i = fast_member_start('}', closed);
    if (i == std::string_view::npos) {
        return closed ? JsonStep::close : JsonStep::full;
    }
    std::size_t end = 0;
    if (input_[i] != '"' || !scan_plain_string(input_, i + 1, end)) {
        return JsonStep::full;
    }
    first_[std::min(depth_, first_.size() - 1)] = false;
    key = input_.substr(i + 1, end - i - 2);
    index_ = end;
    colon_pending_ = true;
    return JsonStep::next;
}

[[gnu::always_inline]] inline JsonStep JsonReader::try_next_key_named(std::string_view name) {
    bool closed = false;
    const std::size_t i = fast_member_start('}', closed);
    if (i == std::string_view::npos) {
        return closed ? JsonStep::close : JsonStep::full;
    }
    const std::size_t end = i + name.size() + 2;
    if (end > input_.size() || input_[i] != '"' || input_[end - 1] != '"' ||
        !equal_bytes(input_.data() + i + 1, name.data(), name.size())) {
        return JsonStep::full;
    }
    first_[std::min(depth_, first_.size() - 1)] = false;
    index_ = end;
    colon_pending_ = true;
    return JsonStep::next;
}

[[gnu::always_inline]] inline JsonStep JsonReader::try_next_element() {
    bool closed = false;
    const std::size_t i = fast_member_start(']', closed);
    if (i == std::string_view::npos) {
        return closed ? JsonStep::close : JsonStep::full;
    }
    if (input_[i] == ']') {
        return JsonStep::full;
    }
    first_[std::min(depth_, first_.size() - 1)] = false;
    index_ = i;
    return JsonStep::next;
}

[[gnu::always_inline]] inline bool JsonReader::try_read_quoted_unsigned(std::uint64_t& out) {
    Lookahead cursor = look_ahead();
    if (!cursor.quoted_unsigned(out)) {
        return false;
    }
    take(cursor);
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::try_begin_record(bool& object) {
    const std::size_t i = fast_value_start();
    if (i == std::string_view::npos || (input_[i] != '{' && input_[i] != '[') || depth_ >= json_max_depth) {
        return false;
    }
    object = input_[i] == '{';
    colon_pending_ = false;
    ++depth_;
    index_ = i + 1;
    first_[depth_] = true;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::try_close(char closer) {
    const std::size_t i = skip_white_space_from(index_);
    if (i >= input_.size() || input_[i] != closer) {
        return false;
    }
    index_ = i + 1;
    --depth_;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::try_read_unsigned(std::uint64_t max, std::uint64_t& out) {
    Lookahead cursor = look_ahead();
    if (!cursor.plain_unsigned(max, out)) {
        return false;
    }
    take(cursor);
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::try_read_bool(bool& out) {
    Lookahead cursor = look_ahead();
    if (!cursor.boolean(out)) {
        return false;
    }
    take(cursor);
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::try_read_null(bool& is_null) {
    const std::size_t i = fast_value_start();
    if (i == std::string_view::npos) {
        return false;
    }
    if (input_[i] == 'n') {
        if (!input_.substr(i).starts_with("null")) {
            return false;
        }
        is_null = true;
        index_ = i + 4;
    } else {
        is_null = false;
        index_ = i;
    }
    colon_pending_ = false;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::try_read_string_view(std::string_view& out) {
    Lookahead cursor = look_ahead();
    if (!cursor.plain_string(out)) {
        return false;
    }
    take(cursor);
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::try_read_escaped(std::string_view& out) {
    const std::size_t start = fast_value_start();
    if (start == std::string_view::npos || input_[start] != '"') {
        return false;
    }
    bool high = false;
    const std::size_t stop = scan_string_run(input_, start + 1, high);
    if (stop >= input_.size()) {
        return false;
    }
    if (input_[stop] == '\\') {
        return try_escaped_body(start + 1, stop, high, out);
    }
    if (input_[stop] != '"' || (high && !is_valid_utf8(input_.substr(start + 1, stop - start - 1)))) {
        return false;
    }
    out = input_.substr(start + 1, stop - start - 1);
    index_ = stop + 1;
    colon_pending_ = false;
    return true;
}

[[gnu::always_inline]] inline JsonReader::Lookahead JsonReader::look_ahead() const {
    const std::size_t start = fast_value_start();
    return {*this, start == std::string_view::npos ? input_.size() : start};
}

[[gnu::always_inline]] inline bool JsonReader::Lookahead::literal(std::string_view bytes) {
    if (input_.size() - i_ < bytes.size() || !equal_bytes(input_.data() + i_, bytes.data(), bytes.size())) {
        return false;
    }
    i_ += bytes.size();
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::Lookahead::open(char bracket) {
    if (depth_ >= json_max_depth || !next_is(bracket)) {
        return false;
    }
    ++depth_;
    ++i_;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::Lookahead::close(char bracket) {
    if (!next_is(bracket)) {
        return false;
    }
    --depth_;
    ++i_;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::Lookahead::plain_string(std::string_view& out) {
    std::size_t end = 0;
    if (!next_is('"') || !scan_plain_string(input_, i_ + 1, end)) {
        return false;
    }
    // Not substr: a call the compiler keeps out of line would pin the cursor to memory.
    out = std::string_view(input_.data() + i_ + 1, end - i_ - 2);
    i_ = end;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::Lookahead::plain_unsigned(std::uint64_t max,
                                                                         std::uint64_t& out) {
    const std::string_view input = input_;
    std::size_t i = i_;
    const std::uint64_t value = read_digits(input.data(), i, std::min(input.size(), i_ + 19), 0);
    if (i == i_ || (input[i_] == '0' && i - i_ > 1) || value > max) {
        return false;
    }
    if (i < input.size() &&
        ((input[i] >= '0' && input[i] <= '9') || input[i] == '.' || input[i] == 'e' || input[i] == 'E')) {
        return false;
    }
    out = value;
    i_ = i;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::Lookahead::quoted_unsigned(std::uint64_t& out) {
    const std::string_view input = input_;
    if (!next_is('"')) {
        return false;
    }
    const std::size_t first_digit = i_ + 1;
    std::size_t i = first_digit;
    const std::uint64_t value = read_digits(input.data(), i, std::min(input.size(), first_digit + 19), 0);
    if (i == first_digit || i >= input.size() || input[i] != '"') {
        return false;
    }
    out = value;
    i_ = i + 1;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::Lookahead::boolean(bool& out) {
    if (literal("true")) {
        out = true;
        return true;
    }
    if (literal("false")) {
        out = false;
        return true;
    }
    return false;
}

// Compact JSON writer. It cannot fail: texts that are not valid UTF-8 are written with U+FFFD in
// place of each maximal invalid subpart, and non-finite numbers are written as null.
class JsonWriter {
public:
    JsonWriter() = default;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void null();
    void boolean(bool value);
    void number(std::uint64_t value);
    void number(std::int64_t value);
    void number(double value);
    void number(const JsonNumber& value);
    void string(std::string_view text);
    void value(const JsonValue& value);
    // Inserts text that is already compact JSON, unchanged.
    void raw(std::string_view json);

    [[nodiscard]] const std::string& text() const { return out_; }
    [[nodiscard]] std::string take() { return std::move(out_); }
    // Room for `bytes` of text at once, for a large document whose size is known beforehand: the
    // text then does not pass through the doubling steps, each of which briefly holds two copies.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

private:
    void separate();

    std::string out_;
};

enum class JsonStringStyle {
    json,
    // Also a JavaScript literal safe inside an HTML script element: "<", DEL, U+2028 and U+2029
    // escaped too (older engines end a literal at those separators).
    script,
};

// Appends `text` as a JSON string literal: `\"`, `\\`, `\n`, `\r`, `\t`, `\b`, `\f`, other control
// characters as \u00XX, everything else unescaped; each ill-formed UTF-8 sequence becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text,
                        JsonStringStyle style = JsonStringStyle::json);

// The first key given twice in `value` or in any value nested in it, depth first in document
// order; none when every object names each key once.
[[nodiscard]] std::optional<std::string_view> first_repeated_key(const JsonValue& value);

// Reads one whole document as a value; only white space may follow it.
[[nodiscard]] JsonResult<JsonValue> parse_json_value(std::string_view text);
// The compact text of a value.
[[nodiscard]] std::string to_json(const JsonValue& value);

} // namespace vextral::core
