/*
 * A pull reader over JSON text. Callers drive it with begin_object, next_key or next_element,
 * typed reads and end_object or end_array, or let read_value build a whole JsonValue tree. State
 * shared by the methods: index_ as the position; depth_ with per-level first_ flags that decide
 * whether a separator is due; colon_pending_, set after a key so the next value read consumes the
 * ':'; skipping_, which relaxes checks inside skip_value; and scratch_ for unescaped text. Strings
 * without escapes come back as views of the input, escaped ones as views into scratch_. Errors get
 * line and column from the index only when positions are on.
 */
#include "vextral/core/json.hpp"
#include "vextral/core/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <system_error>
#include <unordered_map>

namespace vextral::core {

namespace {

// Message texts shared by many error paths; each is copied into a std::string where it is used.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_number = "invalid number";

// Bytes that end the plain run of a string: the quote, the backslash and control characters.
constexpr std::array<bool, 256> string_stop_table = [] {
    std::array<bool, 256> table{};
    for (std::size_t i = 0; i < 0x20; ++i) {
        table[i] = true;
    }
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

// The byte each one-letter escape stands for; zero for the others.
constexpr std::array<char, 256> simple_escapes = [] {
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

// is_valid_utf8 for a run of a text, deciding ASCII and well-formed two-byte sequences (the accented
// letters of most names) in place; from the first other byte on, is_valid_utf8 judges the rest,
// which starts on a sequence boundary.
bool is_valid_utf8_run(std::string_view run) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(run.data());
    std::size_t i = 0;
    while (i < run.size()) {
        // Eight bytes with no top bit set are all ASCII and are passed in one step; memcpy reads
        // the word without an unaligned load.
        if (std::uint64_t word = 0; i + 8 <= run.size()) {
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        if (bytes[i] < 0x80) {
            ++i;
        } else if (bytes[i] >= 0xC2 && bytes[i] <= 0xDF && i + 1 < run.size() &&
                   (bytes[i + 1] & 0xC0) == 0x80) {
            i += 2;
        } else {
            return is_valid_utf8(run.substr(i));
        }
    }
    return true;
}

// Writes the UTF-8 form of a scalar value (never a surrogate) and gives its length.
std::size_t encode_utf8(char32_t code_point, char* out) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

// Decimal digits that can never overflow 64 bits.
constexpr std::size_t max_safe_digits = std::numeric_limits<std::uint64_t>::digits10;

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Lists the accepted names in the message; with a, b and c it ends "expected one of `a`, `b`,
// `c`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
    std::string out = fmt::format("unknown variant `{}`, ", found);
    if (names.empty()) {
        out += "there are no variants";
    } else if (names.size() == 1) {
        out += fmt::format("expected `{}`", names[0]);
    } else if (names.size() == 2) {
        out += fmt::format("expected `{}` or `{}`", names[0], names[1]);
    } else {
        out += "expected one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            out += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
        }
    }
    return out;
}

} // namespace

std::string describe(const JsonError& error) {
    if (error.line == 0) {
        return error.message;
    }
    return fmt::format("{} at line {} column {}", error.message, error.line, error.column);
}

std::string json_invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string json_invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

// A '+' is dropped only when digits follow it, so "+" alone fails as an invalid digit, as do '-'
// and spaces. Empty text has its own message.
std::expected<std::uint64_t, std::string_view> parse_u64_text(std::string_view text) {
    if (text.empty()) {
        return std::unexpected(std::string_view("cannot parse integer from empty string"));
    }
    if (text.size() > 1 && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    // max_safe_digits is 19, and every 19-digit decimal is below 2^64, so the short path sums
    // digits without checks. Longer text checks each step, and "18446744073709551616" fails on its
    // last digit.
    if (text.size() <= max_safe_digits) {
        for (const char c : text) {
            if (c < '0' || c > '9') {
                return std::unexpected(std::string_view("invalid digit found in string"));
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::unexpected(std::string_view("invalid digit found in string"));
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value*10+digit fits only while value is at most (max-digit)/10; the test runs before the
        // multiply so it never wraps.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::unexpected(std::string_view("number too large to fit in target type"));
        }
        value = value * 10 + digit;
    }
    return value;
}

// The reader keeps only a view: the input must outlive it and every string_view it returns.
JsonReader::JsonReader(std::string_view input, Positions positions) : input_(input), positions_(positions) {}

JsonError JsonReader::error_at(std::string message, std::size_t index) const {
    if (positions_ == Positions::off) {
        return JsonError{std::move(message), 0, 0};
    }
    // Clamped so that an index one past the end, which peek_error gives at end of input, still
    // maps to the last line.
    index = std::min(index, input_.size());
    const std::string_view before = input_.substr(0, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto newlines = static_cast<std::size_t>(
        std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    return JsonError{std::move(message), newlines + 1, index - line_start};
}

// Uses index_ as it is: just after a byte is consumed, this gives that byte's column counted from
// 1.
JsonError JsonReader::error(std::string message) const {
    return error_at(std::move(message), index_);
}

// Errors found by looking at the next byte point at that byte (column counted from 1).
JsonError JsonReader::peek_error(std::string message) const {
    return error_at(std::move(message), index_ + 1);
}

// Moves past white space first, so the error is placed after the gap and not at the last value
// read.
JsonError JsonReader::error_after_white_space(std::string message) {
    (void)skip_white_space();
    return error(std::move(message));
}

void JsonReader::settle_error(JsonError& failure, char closer) {
    if (failure.line != 0 || positions_ == Positions::off || closer == '\0') {
        return;
    }
    const int c = skip_white_space();
    if (c == closer) {
        ++index_;
    } else if (c == ',' && closer == ']') {
        ++index_;
        (void)skip_white_space();
    }
    const JsonError positioned = error({});
    failure.line = positioned.line;
    failure.column = positioned.column;
}

// Returns the next byte that is not space, tab, LF or CR, as 0 to 255 and left unconsumed, or -1
// at end of input.
int JsonReader::skip_white_space() {
    while (index_ < input_.size()) {
        const char c = input_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            return static_cast<unsigned char>(c);
        }
        ++index_;
    }
    return -1;
}

// A key read leaves colon_pending_ set; the next value read consumes the ':' here, so callers
// never handle the colon themselves. A missing colon is reported at the byte found instead.
JsonResult<void> JsonReader::consume_colon() {
    if (!colon_pending_) {
        return {};
    }
    colon_pending_ = false;
    const int c = skip_white_space();
    if (c == ':') {
        ++index_;
        return {};
    }
    if (c < 0) {
        return std::unexpected(peek_error(std::string(eof_object)));
    }
    return std::unexpected(peek_error("expected `:`"));
}

// Every value read starts here: the pending colon, then white space, then the value's first byte,
// which stays unconsumed.
JsonResult<int> JsonReader::peek_value_start() {
    if (auto colon = consume_colon(); !colon) {
        return std::unexpected(std::move(colon.error()));
    }
    const int c = skip_white_space();
    if (c < 0) {
        return std::unexpected(peek_error(std::string(eof_value)));
    }
    return c;
}

// The depth check comes before the opener is consumed, so at the limit the error points at the '['
// or '{' itself. first_ then marks the new level as waiting for its first member or element.
JsonResult<void> JsonReader::enter() {
    if (depth_ >= json_max_depth) {
        return std::unexpected(peek_error("recursion limit exceeded"));
    }
    ++depth_;
    ++index_;
    if (depth_ < first_.size()) {
        first_[depth_] = true;
    }
    return {};
}

// Only the first byte is looked at: "nul" still reports null, and the read that follows finds the
// error.
JsonResult<JsonKind> JsonReader::peek_kind() {
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    switch (*c) {
    case 'n':
        return JsonKind::null;
    case 't':
    case 'f':
        return JsonKind::boolean;
    case '"':
        return JsonKind::string;
    case '[':
        return JsonKind::array;
    case '{':
        return JsonKind::object;
    default:
        if (*c == '-' || is_digit(*c)) {
            return JsonKind::number;
        }
        return std::unexpected(peek_error(std::string(expected_value)));
    }
}

// A record may arrive as an object or as an array; true means '{' was entered.
JsonResult<bool> JsonReader::begin_record(std::string_view expected) {
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    if (*c != '{' && *c != '[') {
        return std::unexpected(invalid_type(expected));
    }
    if (auto entered = enter(); !entered) {
        return std::unexpected(std::move(entered.error()));
    }
    return *c == '{';
}

JsonResult<void> JsonReader::begin_object(std::string_view expected) {
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    if (*c != '{') {
        return std::unexpected(invalid_type(expected));
    }
    return enter();
}

JsonResult<void> JsonReader::begin_array(std::string_view expected) {
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    if (*c != '[') {
        return std::unexpected(invalid_type(expected));
    }
    return enter();
}

// Handles the separator before a member. '}' ends the object and is left for end_object to
// consume. The first member takes no comma, and later ones take exactly one. The result is the
// key's first byte, still unconsumed.
JsonResult<std::optional<int>> JsonReader::member_start() {
    int c = skip_white_space();
    bool& first = first_[std::min(depth_, first_.size() - 1)];
    if (c == '}') {
        return std::nullopt;
    }
    // On the first member a comma is not taken as a separator; it becomes the key's first byte and
    // next_key then fails with "key must be a string".
    if (c == ',' && !first) {
        ++index_;
        c = skip_white_space();
        if (c == '}') {
            return std::unexpected(peek_error("trailing comma"));
        }
        if (c < 0) {
            return std::unexpected(peek_error(std::string(eof_value)));
        }
    } else if (c < 0) {
        return std::unexpected(peek_error(std::string(eof_object)));
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(peek_error("expected `,` or `}`"));
    }
    return std::optional<int>(c);
}

// try_next_key may settle the key itself; the general path below runs only when it answers
// JsonStep::full.
JsonResult<std::optional<std::string_view>> JsonReader::next_key() {
    std::string_view plain;
    switch (try_next_key(plain)) {
    case JsonStep::next:
        return std::optional<std::string_view>(plain);
    case JsonStep::close:
        return std::nullopt;
    case JsonStep::full:
        break;
    }
    auto start = member_start();
    if (!start) {
        return std::unexpected(std::move(start.error()));
    }
    if (!*start) {
        return std::nullopt;
    }
    if (**start != '"') {
        return std::unexpected(peek_error("key must be a string"));
    }
    ++index_;
    // The key may be a view into scratch_, which holds it only until the next escaped string is
    // read.
    auto key = parse_string_body();
    if (!key) {
        return std::unexpected(std::move(key.error()));
    }
    colon_pending_ = true;
    return std::optional<std::string_view>(*key);
}

// Reads a key written as an unsigned decimal in quotes, such as "42", parsing the digits in place
// as a number. "042" is an invalid number, "4.2" an invalid type through visit_unsigned, and "-1"
// fails the digit check; the closing quote must follow the digits at once.
JsonResult<std::optional<std::uint64_t>> JsonReader::next_numeric_key() {
    auto start = member_start();
    if (!start) {
        return std::unexpected(std::move(start.error()));
    }
    if (!*start) {
        return std::nullopt;
    }
    if (**start != '"') {
        return std::unexpected(peek_error("key must be a string"));
    }
    ++index_;
    if (index_ >= input_.size() || !is_digit(static_cast<unsigned char>(input_[index_]))) {
        return std::unexpected(error("expected numeric key"));
    }
    auto number = parse_number_after_sign(true);
    if (!number) {
        return std::unexpected(std::move(number.error()));
    }
    auto value = visit_unsigned(*number, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    if (index_ >= input_.size() || input_[index_] != '"') {
        return std::unexpected(peek_error("expected `\"`"));
    }
    ++index_;
    colon_pending_ = true;
    return std::optional<std::uint64_t>(*value);
}

// The same separator rules as member_start, but for arrays. ']' is left for end_array, a comma
// right before it is a trailing comma, and true means a value starts at the next byte.
JsonResult<bool> JsonReader::next_element() {
    switch (try_next_element()) {
    case JsonStep::next:
        return true;
    case JsonStep::close:
        return false;
    case JsonStep::full:
        break;
    }
    int c = skip_white_space();
    bool& first = first_[std::min(depth_, first_.size() - 1)];
    if (c == ']') {
        return false;
    }
    if (c == ',' && !first) {
        ++index_;
        c = skip_white_space();
    } else if (c < 0) {
        return std::unexpected(peek_error(std::string(eof_list)));
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(peek_error("expected `,` or `]`"));
    }
    if (c == ']') {
        return std::unexpected(peek_error("trailing comma"));
    }
    if (c < 0) {
        return std::unexpected(peek_error(std::string(eof_value)));
    }
    return true;
}

// Closes the level opened by begin_object or enter. A comma here is a trailing comma, and any
// other byte is trailing characters.
JsonResult<void> JsonReader::end_object() {
    const int c = skip_white_space();
    if (c == '}') {
        ++index_;
        --depth_;
        return {};
    }
    if (c == ',') {
        return std::unexpected(peek_error("trailing comma"));
    }
    if (c < 0) {
        return std::unexpected(peek_error(std::string(eof_object)));
    }
    return std::unexpected(peek_error("trailing characters"));
}

// A comma followed by something other than ']' means the caller stopped before the last element,
// which is reported as trailing characters at the byte after the comma.
JsonResult<void> JsonReader::end_array() {
    const int c = skip_white_space();
    if (c == ']') {
        ++index_;
        --depth_;
        return {};
    }
    if (c == ',') {
        ++index_;
        if (skip_white_space() == ']') {
            return std::unexpected(peek_error("trailing comma"));
        }
        return std::unexpected(peek_error("trailing characters"));
    }
    if (c < 0) {
        return std::unexpected(peek_error(std::string(eof_list)));
    }
    return std::unexpected(peek_error("trailing characters"));
}

// Matches the rest of a literal byte by byte; a mismatch is reported at the byte just consumed.
JsonResult<void> JsonReader::parse_ident(std::string_view rest) {
    for (const char expected : rest) {
        if (index_ >= input_.size()) {
            return std::unexpected(error(std::string(eof_value)));
        }
        if (input_[index_++] != expected) {
            return std::unexpected(error("expected ident"));
        }
    }
    return {};
}

// When positive, the index is on the first digit; otherwise it is just past '-', and start
// includes the '-' so the float path converts the sign too. A leading 0 may not be followed by a
// digit, so "01" fails.
JsonResult<JsonNumber> JsonReader::parse_number_after_sign(bool positive) {
    const std::size_t start = positive ? index_ : index_ - 1;
    if (index_ >= input_.size()) {
        return std::unexpected(error(std::string(eof_value)));
    }
    const char lead = input_[index_++];
    std::uint64_t significand = 0;
    if (lead == '0') {
        if (index_ < input_.size() && is_digit(static_cast<unsigned char>(input_[index_]))) {
            return std::unexpected(peek_error(std::string(invalid_number)));
        }
    } else if (lead >= '1' && lead <= '9') {
        significand = static_cast<std::uint64_t>(lead - '0');
        while (index_ < input_.size() && is_digit(static_cast<unsigned char>(input_[index_]))) {
            const auto digit = static_cast<std::uint64_t>(input_[index_] - '0');
            // 18446744073709551615 fits, since at its last digit 1844674407370955161 is not above
            // (max-5)/10. With a 6 in place of that 5, the test against (max-6)/10, which is
            // 1844674407370955160, fails and the literal becomes a float.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                // Too large for 64 bits: the value continues as floating point.
                while (index_ < input_.size() && is_digit(static_cast<unsigned char>(input_[index_]))) {
                    ++index_;
                }
                return parse_float_tail(positive, start);
            }
            significand = significand * 10 + digit;
            ++index_;
        }
    } else {
        return std::unexpected(error(std::string(invalid_number)));
    }
    if (index_ < input_.size() && (input_[index_] == '.' || input_[index_] == 'e' || input_[index_] == 'E')) {
        return parse_float_tail(positive, start);
    }
    JsonNumber number;
    if (positive) {
        number.unsigned_value = significand;
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
        number.kind = JsonNumber::Kind::floating;
        number.floating_value = -static_cast<double>(significand);
    } else {
        number.kind = JsonNumber::Kind::signed_integer;
        number.signed_value = significand == (std::uint64_t{1} << 63)
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(significand);
    }
    return number;
}

// The index points after the integer digits; reads an optional fraction and exponent and converts
// the whole literal with correct rounding.
JsonResult<JsonNumber> JsonReader::parse_float_tail(bool positive, std::size_t start) {
    if (index_ < input_.size() && input_[index_] == '.') {
        ++index_;
        const std::size_t digits = index_;
        while (index_ < input_.size() && is_digit(static_cast<unsigned char>(input_[index_]))) {
            ++index_;
        }
        // A '.' needs at least one digit: "1." at end of input is an EOF error, and "1.x" is an
        // invalid number at the x.
        if (index_ == digits) {
            if (index_ < input_.size()) {
                return std::unexpected(peek_error(std::string(invalid_number)));
            }
            return std::unexpected(peek_error(std::string(eof_value)));
        }
    }
    std::int64_t exponent = 0;
    // Exponent digits beyond a signed 32-bit value: the number is then zero (or out of range, which
    // ends the reading at once).
    bool exponent_overflow = false;
    if (index_ < input_.size() && (input_[index_] == 'e' || input_[index_] == 'E')) {
        // The mantissa is checked for a digit 1 to 9 before the exponent is read, because an
        // overflowing exponent is an error only for a nonzero mantissa.
        const std::string_view mantissa = input_.substr(start, index_ - start);
        const bool nonzero_mantissa =
            std::any_of(mantissa.begin(), mantissa.end(), [](char c) { return c >= '1' && c <= '9'; });
        ++index_;
        bool negative_exponent = false;
        if (index_ < input_.size() && (input_[index_] == '+' || input_[index_] == '-')) {
            negative_exponent = input_[index_] == '-';
            ++index_;
        }
        if (index_ >= input_.size()) {
            return std::unexpected(error(std::string(eof_value)));
        }
        if (!is_digit(static_cast<unsigned char>(input_[index_++]))) {
            return std::unexpected(error(std::string(invalid_number)));
        }
        exponent = input_[index_ - 1] - '0';
        while (index_ < input_.size() && is_digit(static_cast<unsigned char>(input_[index_]))) {
            const std::int64_t digit = input_[index_] - '0';
            if (!exponent_overflow && exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
                // A non-zero number this far above 1 can only be infinite: stop at the digit that
                // no longer fits and report it there (the exponent rows of json_reader_test.cpp).
                if (!skipping_ && !negative_exponent && nonzero_mantissa) {
                    ++index_;
                    return std::unexpected(error("number out of range"));
                }
                exponent_overflow = true;
            }
            // Capped at 1'000'000'000 so that exponent * 10 cannot overflow however many digits
            // follow.
            exponent = std::min<std::int64_t>(exponent * 10 + digit, 1'000'000'000);
            ++index_;
        }
        if (negative_exponent) {
            exponent = -exponent;
        }
    }
    JsonNumber number;
    number.kind = JsonNumber::Kind::floating;
    if (skipping_) {
        // Well formed is enough for a value nobody reads, whatever its magnitude.
        return number;
    }
    if (exponent_overflow) {
        // Zero significand, or a negative exponent beyond every double.
        number.floating_value = positive ? 0.0 : -0.0;
        return number;
    }
    const auto out_of_range = [&] { return error("number out of range"); };
    const std::string_view literal = input_.substr(start, index_ - start);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Overflow or underflow: find the decimal magnitude of the first significant digit.
        std::int64_t magnitude = 0;
        bool found = false;
        std::int64_t integer_digits = 0;
        std::size_t i = positive ? 0 : 1;
        for (; i < literal.size() && is_digit(static_cast<unsigned char>(literal[i])); ++i) {
            ++integer_digits;
        }
        for (std::size_t j = positive ? 0 : 1; j < i; ++j) {
            if (literal[j] != '0') {
                magnitude = integer_digits - static_cast<std::int64_t>(j - (positive ? 0 : 1)) - 1;
                found = true;
                break;
            }
        }
        if (!found && i < literal.size() && literal[i] == '.') {
            for (std::size_t j = i + 1;
                 j < literal.size() && is_digit(static_cast<unsigned char>(literal[j])); ++j) {
                if (literal[j] != '0') {
                    magnitude = -static_cast<std::int64_t>(j - i);
                    found = true;
                    break;
                }
            }
        }
        // magnitude is the power of ten of the first nonzero digit. For "0.001e-400", the '1' is
        // three places past the point, giving -3 and a sum of -403, so the value underflows. For
        // "5e308", 0 plus 308 is positive, which is an overflow and an error.
        if (found && magnitude + exponent > 0) {
            return std::unexpected(out_of_range());
        }
        // An underflow gives a zero that keeps the literal's sign.
        value = positive ? 0.0 : -0.0;
    } else if (ec != std::errc() || end != literal.data() + literal.size() || !std::isfinite(value)) {
        return std::unexpected(out_of_range());
    }
    number.floating_value = value;
    return number;
}

JsonResult<std::uint16_t> JsonReader::parse_hex4() {
    // With fewer than four bytes left, the index moves to the end so the EOF error points there.
    if (input_.size() - index_ < 4) {
        index_ = input_.size();
        return std::unexpected(error(std::string(eof_string)));
    }
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // A bad digit is reported where it stands, not after the four.
        const int digit = hex_digit_value(input_[index_++]);
        if (digit < 0) {
            return std::unexpected(error("invalid escape"));
        }
        value = (value << 4) | static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

JsonResult<char32_t> JsonReader::parse_unicode_escape() {
    const auto first = parse_hex4();
    if (!first) {
        return std::unexpected(first.error());
    }
    if (skipping_) {
        // Nobody reads a skipped text: four hex digits are all that is asked of the escape.
        return U'\uFFFD';
    }
    // A trailing surrogate cannot come first. A unit outside the surrogate range is the code point
    // itself.
    if (*first >= 0xDC00 && *first <= 0xDFFF) {
        return std::unexpected(error("lone leading surrogate in hex escape"));
    }
    if (*first < 0xD800 || *first > 0xDBFF) {
        return *first;
    }
    // A leading surrogate must be followed at once by an escaped trailing one (RFC 8259 section 7).
    for (const char expected : {'\\', 'u'}) {
        if (index_ >= input_.size()) {
            return std::unexpected(error(std::string(eof_string)));
        }
        if (input_[index_++] != expected) {
            return std::unexpected(error("unexpected end of hex escape"));
        }
    }
    const auto second = parse_hex4();
    if (!second) {
        return std::unexpected(second.error());
    }
    if (*second < 0xDC00 || *second > 0xDFFF) {
        return std::unexpected(error("lone leading surrogate in hex escape"));
    }
    return 0x10000 + ((static_cast<char32_t>(*first) - 0xD800) << 10) +
           (static_cast<char32_t>(*second) - 0xDC00);
}

// Grows scratch_ to at least bytes, doubling and starting from 256. resize keeps the written bytes
// but may move them, so callers reload their pointer from the return value.
char* JsonReader::scratch_room(std::size_t bytes) {
    if (scratch_.size() < bytes) {
        constexpr std::size_t first_scratch = 256;
        scratch_.resize(std::max({bytes, scratch_.size() * 2, first_scratch}));
    }
    return scratch_.data();
}

// The index points after the opening quote.
JsonResult<std::string_view> JsonReader::parse_string_body() {
    // stop is where the plain run ends, at a quote, a backslash or a control byte, or at the end
    // of input. high tells whether that run needs a UTF-8 check.
    const std::size_t body = index_;
    bool high = false;
    const std::size_t stop = scan_string_run(input_, body, high);
    if (stop >= input_.size()) {
        index_ = input_.size();
        return std::unexpected(error(std::string(eof_string)));
    }
    if (input_[stop] == '\\') {
        return parse_escaped_body(stop, high);
    }
    // Without escapes the result is a view into the input itself, checked for UTF-8 only when a
    // byte above ASCII was seen.
    if (input_[stop] == '"') {
        index_ = stop + 1;
        const std::string_view text = input_.substr(body, stop - body);
        if (high && !is_valid_utf8(text)) {
            return std::unexpected(error("invalid unicode code point"));
        }
        return text;
    }
    // Reported after the control character in a text that is read, before it in one that is
    // skipped: a skip stops on the byte without consuming it (the skipped-text rows of
    // json_reader_test.cpp).
    index_ = skipping_ ? stop : stop + 1;
    return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
}

// The index points after the opening quote, `stop` at the first backslash; `high` tells whether a
// byte before it is above ASCII. The text is unescaped into the scratch buffer.
JsonResult<std::string_view> JsonReader::parse_escaped_body(std::size_t stop, bool high) {
    const std::size_t size = input_.size();
    const char* data = input_.data();
    const std::size_t body = index_;
    // Every escape ends a UTF-8 sequence before it and gives whole ones, so checking each raw run
    // alone judges the text as checking it whole would. The verdict still waits for the closing
    // quote: an escape or end-of-input error further on is the one reported.
    bool valid = !high || is_valid_utf8_run(input_.substr(body, stop - body));
    std::size_t written = stop - body;
    // The run before the first backslash is copied first; each write below checks for room again
    // before it happens.
    char* out = scratch_room(written + 16);
    std::memcpy(out, data + body, written);
    std::size_t i = stop;
    for (;;) {
        const char c = data[i];
        if (c == '"') {
            index_ = i + 1;
            if (!valid) {
                return std::unexpected(error("invalid unicode code point"));
            }
            return std::string_view(out, written);
        }
        if (c != '\\') {
            index_ = skipping_ ? i : i + 1;
            return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        ++i;
        if (i >= size) {
            index_ = size;
            return std::unexpected(error(std::string(eof_string)));
        }
        // Four bytes is the most that a single escape writes.
        if (written + 4 > scratch_.size()) {
            out = scratch_room(written + 4);
        }
        const char simple = simple_escapes[static_cast<unsigned char>(data[i])];
        if (simple != '\0') {
            out[written++] = simple;
            ++i;
        } else if (data[i] == 'u') {
            // parse_unicode_escape reads from index_, so the loop's position is handed to it and
            // taken back afterwards.
            index_ = i + 1;
            const auto code_point = parse_unicode_escape();
            if (!code_point) {
                return std::unexpected(code_point.error());
            }
            // A surrogate pair is written as one four-byte sequence.
            written += encode_utf8(*code_point, out + written);
            i = index_;
        } else {
            index_ = i + 1;
            return std::unexpected(error("invalid escape"));
        }
        const std::size_t run = i;
        bool run_high = false;
#if defined(__SSE2__)
        // The run is copied sixteen bytes at a time, the bytes after its end included: the buffer
        // has room for them and the next write overwrites them.
        while (i + 16 <= size) {
            if (written + 16 > scratch_.size()) {
                out = scratch_room(written + 16);
            }
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), bytes);
            // string_run_stops marks the stop bytes in the block. Only the bytes before the first
            // stop are kept, and only their top bits count toward run_high.
            const unsigned stops = string_run_stops(bytes);
            const auto highs = static_cast<unsigned>(_mm_movemask_epi8(bytes));
            if (stops != 0) {
                const auto before = static_cast<unsigned>(std::countr_zero(stops));
                run_high = run_high || (highs & ((1u << before) - 1)) != 0;
                written += before;
                i += before;
                break;
            }
            run_high = run_high || highs != 0;
            written += 16;
            i += 16;
        }
#endif
        // Finishes the run byte by byte when fewer than 16 bytes remain or SSE2 is absent; after
        // the block loop has found a stop, it does nothing.
        while (i < size && !string_stop_table[static_cast<unsigned char>(data[i])]) {
            if (written + 1 > scratch_.size()) {
                out = scratch_room(written + 1);
            }
            run_high = run_high || static_cast<unsigned char>(data[i]) >= 0x80;
            out[written++] = data[i++];
        }
        // Once a run is found invalid, later runs are not checked again.
        if (run_high && valid) {
            valid = is_valid_utf8_run(input_.substr(run, i - run));
        }
        if (i >= size) {
            index_ = size;
            return std::unexpected(error(std::string(eof_string)));
        }
    }
}

// Lets a fast path hand over a string that turned out to contain escapes, with body as the index
// after the opening quote. On failure index_ is restored and the pending-colon flag is left alone,
// so the caller can redo the read and report the error itself.
bool JsonReader::try_escaped_body(std::size_t body, std::size_t stop, bool high, std::string_view& out) {
    const std::size_t before = index_;
    index_ = body;
    const auto text = parse_escaped_body(stop, high);
    if (!text) {
        index_ = before;
        return false;
    }
    colon_pending_ = false;
    out = *text;
    return true;
}

// Reads the value that was found so the message can name it, then reports the error after that
// value. '[' and '{' are named without being read. A malformed value gives its own parse error
// instead.
JsonError JsonReader::invalid_type(std::string_view expected) {
    const int c = skip_white_space();
    std::string found;
    if (c == 'n' || c == 't' || c == 'f') {
        ++index_;
        const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
        if (auto ident = parse_ident(rest); !ident) {
            return std::move(ident.error());
        }
        found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
    } else if (c == '-' || is_digit(c)) {
        if (c == '-') {
            ++index_;
        }
        auto number = parse_number_after_sign(c != '-');
        if (!number) {
            return std::move(number.error());
        }
        found = json_unexpected(*number);
    } else if (c == '"') {
        ++index_;
        auto text = parse_string_body();
        if (!text) {
            return std::move(text.error());
        }
        found = json_unexpected_string(*text);
    } else if (c == '[') {
        found = "sequence";
    } else if (c == '{') {
        found = "map";
    } else {
        return peek_error(std::string(expected_value));
    }
    return error(json_invalid_type(found, expected));
}

// A '-' is consumed here so that parse_number_after_sign starts at a digit.
JsonResult<JsonNumber> JsonReader::read_number(std::string_view expected) {
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    if (*c == '-') {
        ++index_;
        return parse_number_after_sign(false);
    }
    if (is_digit(*c)) {
        return parse_number_after_sign(true);
    }
    return std::unexpected(invalid_type(expected));
}

// An unsigned value above max, or any negative integer, is an invalid value; a floating number is
// an invalid type. So read_u16 says "invalid value" for 70000 and "invalid type" for 1.0.
JsonResult<std::uint64_t> JsonReader::visit_unsigned(const JsonNumber& number, std::uint64_t max,
                                                     std::string_view expected) {
    switch (number.kind) {
    case JsonNumber::Kind::unsigned_integer:
        if (number.unsigned_value > max) {
            return std::unexpected(error(json_invalid_value(json_unexpected(number), expected)));
        }
        return number.unsigned_value;
    case JsonNumber::Kind::signed_integer:
        return std::unexpected(error(json_invalid_value(json_unexpected(number), expected)));
    case JsonNumber::Kind::floating:
        return std::unexpected(error(json_invalid_type(json_unexpected(number), expected)));
    }
    return std::unexpected(error(json_invalid_type(json_unexpected(number), expected)));
}

// try_read_unsigned may read the value directly; when it does not, the general read runs and
// produces the full error.
JsonResult<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max, std::string_view expected) {
    if (std::uint64_t value = 0; try_read_unsigned(max, value)) {
        return value;
    }
    const auto number = read_number(expected);
    if (!number) {
        return std::unexpected(number.error());
    }
    return visit_unsigned(*number, max, expected);
}

JsonResult<std::uint16_t> JsonReader::read_u16() {
    const auto value = read_unsigned(std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!value) {
        return std::unexpected(value.error());
    }
    // visit_unsigned has already held the value to the u16 maximum, so the cast keeps it whole.
    return static_cast<std::uint16_t>(*value);
}

JsonResult<std::uint32_t> JsonReader::read_u32() {
    const auto value = read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!value) {
        return std::unexpected(value.error());
    }
    return static_cast<std::uint32_t>(*value);
}

JsonResult<std::uint64_t> JsonReader::read_u64() {
    return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}

JsonResult<std::uint64_t> JsonReader::read_usize() {
    return read_unsigned(std::numeric_limits<std::size_t>::max(), "usize");
}

JsonResult<std::int64_t> JsonReader::read_i64() {
    const auto number = read_number("i64");
    if (!number) {
        return std::unexpected(number.error());
    }
    switch (number->kind) {
    case JsonNumber::Kind::unsigned_integer:
        // Positive numbers above INT64_MAX are invalid values for i64; floating ones fall through
        // to the invalid-type error.
        if (number->unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(error(json_invalid_value(json_unexpected(*number), "i64")));
        }
        return static_cast<std::int64_t>(number->unsigned_value);
    case JsonNumber::Kind::signed_integer:
        return number->signed_value;
    case JsonNumber::Kind::floating:
        break;
    }
    return std::unexpected(error(json_invalid_type(json_unexpected(*number), "i64")));
}

JsonResult<double> JsonReader::read_f64() {
    const auto number = read_number("f64");
    if (!number) {
        return std::unexpected(number.error());
    }
    switch (number->kind) {
    case JsonNumber::Kind::unsigned_integer:
        // Integers convert to double, so a u64 above 2^53 may round.
        return static_cast<double>(number->unsigned_value);
    case JsonNumber::Kind::signed_integer:
        return static_cast<double>(number->signed_value);
    case JsonNumber::Kind::floating:
        break;
    }
    return number->floating_value;
}

JsonResult<bool> JsonReader::read_bool() {
    // try_read_bool may settle the value directly; otherwise the general path reads 't' or 'f' and
    // checks the rest of the literal.
    if (bool value = false; try_read_bool(value)) {
        return value;
    }
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    if (*c == 't' || *c == 'f') {
        ++index_;
        if (auto ident = parse_ident(*c == 't' ? "rue" : "alse"); !ident) {
            return std::unexpected(std::move(ident.error()));
        }
        return *c == 't';
    }
    return std::unexpected(invalid_type("a boolean"));
}

JsonResult<std::string_view> JsonReader::read_string_view() {
    // A codec that made this try already only comes here with an error to report.
    if (std::string_view text; try_read_escaped(text)) {
        return text;
    }
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    if (*c != '"') {
        return std::unexpected(invalid_type("a string"));
    }
    ++index_;
    return parse_string_body();
}

JsonResult<std::string> JsonReader::read_string() {
    auto text = read_string_view();
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return std::string(*text);
}

// A value that is not null is left unconsumed, returning false so the caller's next read takes it;
// the pending colon is consumed either way.
JsonResult<bool> JsonReader::read_null() {
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    if (*c != 'n') {
        return false;
    }
    ++index_;
    if (auto ident = parse_ident("ull"); !ident) {
        return std::unexpected(std::move(ident.error()));
    }
    return true;
}

// Accepts a variant either as a string such as "b" or as {"b": null}; the result is the name's
// position in names.
JsonResult<std::size_t> JsonReader::read_enum(std::span<const std::string_view> names) {
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    const auto match = [&](std::string_view text) -> JsonResult<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == text) {
                return i;
            }
        }
        return std::unexpected(error(unknown_variant(text, names)));
    };
    if (*c == '"') {
        ++index_;
        const auto text = parse_string_body();
        if (!text) {
            return std::unexpected(text.error());
        }
        return match(*text);
    }
    if (*c != '{') {
        return std::unexpected(peek_error(std::string(expected_value)));
    }
    // The externally tagged form of a unit variant: {"name": null}.
    if (auto entered = enter(); !entered) {
        return std::unexpected(std::move(entered.error()));
    }
    const int k = skip_white_space();
    if (k < 0) {
        return std::unexpected(peek_error(std::string(eof_value)));
    }
    if (k != '"') {
        return std::unexpected(invalid_type("variant identifier"));
    }
    ++index_;
    const auto key = parse_string_body();
    if (!key) {
        return std::unexpected(key.error());
    }
    const auto index = match(*key);
    if (!index) {
        return index;
    }
    colon_pending_ = true;
    const auto v = peek_value_start();
    if (!v) {
        return std::unexpected(v.error());
    }
    if (*v != 'n') {
        return std::unexpected(invalid_type("unit"));
    }
    ++index_;
    if (auto ident = parse_ident("ull"); !ident) {
        return std::unexpected(std::move(ident.error()));
    }
    // The object form holds exactly one member, so the level entered above is closed here.
    const int close = skip_white_space();
    if (close == '}') {
        ++index_;
        --depth_;
        return index;
    }
    if (close < 0) {
        return std::unexpected(error(std::string(eof_object)));
    }
    return std::unexpected(error(std::string(expected_value)));
}

// skipping_ relaxes the number-range and surrogate checks and moves control-character errors while
// a value is skipped. Only the outermost call clears it, so a skip started inside another keeps
// the flag on.
JsonResult<void> JsonReader::skip_value() {
    const bool outer = !skipping_;
    skipping_ = true;
    auto skipped = skip_value_at_depth();
    if (outer) {
        skipping_ = false;
    }
    return skipped;
}

// Follows the rules of the typed reads, except that the separators are checked as in a generic
// skip: a comma before ']' asks for a value and a comma before '}' asks for a key.
JsonResult<void> JsonReader::skip_value_at_depth() {
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    switch (*c) {
    case 'n':
        ++index_;
        return parse_ident("ull");
    case 't':
        ++index_;
        return parse_ident("rue");
    case 'f':
        ++index_;
        return parse_ident("alse");
    case '"': {
        ++index_;
        const auto text = parse_string_body();
        if (!text) {
            return std::unexpected(text.error());
        }
        return {};
    }
    case '[': {
        if (auto entered = enter(); !entered) {
            return entered;
        }
        int next = skip_white_space();
        if (next < 0) {
            return std::unexpected(peek_error(std::string(eof_list)));
        }
        if (next != ']') {
            for (;;) {
                if (auto element = skip_value_at_depth(); !element) {
                    return element;
                }
                next = skip_white_space();
                if (next == ',') {
                    ++index_;
                    continue;
                }
                if (next == ']') {
                    break;
                }
                if (next < 0) {
                    return std::unexpected(peek_error(std::string(eof_list)));
                }
                return std::unexpected(peek_error("expected `,` or `]`"));
            }
        }
        // Consumes the ']' found either by the empty check or by the loop.
        ++index_;
        --depth_;
        return {};
    }
    case '{': {
        if (auto entered = enter(); !entered) {
            return entered;
        }
        int next = skip_white_space();
        if (next != '}') {
            for (;;) {
                if (next < 0) {
                    return std::unexpected(peek_error(std::string(eof_object)));
                }
                if (next != '"') {
                    return std::unexpected(peek_error("key must be a string"));
                }
                ++index_;
                if (auto key = parse_string_body(); !key) {
                    return std::unexpected(key.error());
                }
                colon_pending_ = true;
                if (auto member = skip_value_at_depth(); !member) {
                    return member;
                }
                next = skip_white_space();
                if (next == ',') {
                    ++index_;
                    next = skip_white_space();
                    continue;
                }
                if (next == '}') {
                    break;
                }
                if (next < 0) {
                    return std::unexpected(peek_error(std::string(eof_object)));
                }
                return std::unexpected(peek_error("expected `,` or `}`"));
            }
        }
        ++index_;
        --depth_;
        return {};
    }
    default:
        if (*c == '-') {
            ++index_;
            auto number = parse_number_after_sign(false);
            if (!number) {
                return std::unexpected(number.error());
            }
            return {};
        }
        if (is_digit(*c)) {
            auto number = parse_number_after_sign(true);
            if (!number) {
                return std::unexpected(number.error());
            }
            return {};
        }
        return std::unexpected(peek_error(std::string(expected_value)));
    }
}

JsonResult<JsonValue> JsonReader::read_value() {
    return read_value_at_depth();
}

JsonResult<JsonValue> JsonReader::read_value_at_depth() {
    const auto c = peek_value_start();
    if (!c) {
        return std::unexpected(std::move(c.error()));
    }
    switch (*c) {
    case 'n':
        ++index_;
        if (auto ident = parse_ident("ull"); !ident) {
            return std::unexpected(std::move(ident.error()));
        }
        return JsonValue(nullptr);
    case 't':
    case 'f': {
        const auto value = read_bool();
        if (!value) {
            return std::unexpected(value.error());
        }
        return JsonValue(*value);
    }
    case '"': {
        auto text = read_string();
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        return JsonValue(std::move(*text));
    }
    case '[': {
        if (auto entered = enter(); !entered) {
            return std::unexpected(std::move(entered.error()));
        }
        // Elements go through next_element and end_array, so a tree read keeps the same separator
        // rules as typed reads.
        JsonValue::Array items;
        for (;;) {
            const auto more = next_element();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                break;
            }
            auto item = read_value_at_depth();
            if (!item) {
                return item;
            }
            items.push_back(std::move(*item));
        }
        if (auto closed = end_array(); !closed) {
            return std::unexpected(std::move(closed.error()));
        }
        return JsonValue(std::move(items));
    }
    case '{': {
        if (auto entered = enter(); !entered) {
            return std::unexpected(std::move(entered.error()));
        }
        JsonValue::Object members;
        // Large objects index their keys so that a key given twice is found without a quadratic scan.
        std::unordered_map<std::string, std::size_t> positions;
        constexpr std::size_t index_from = 16;
        for (;;) {
            const auto key = next_key();
            if (!key) {
                return std::unexpected(key.error());
            }
            if (!*key) {
                break;
            }
            // The key is copied before the value is read, because the key view may point into
            // scratch_, and reading an escaped string value overwrites it.
            std::string name(**key);
            auto value = read_value_at_depth();
            if (!value) {
                return value;
            }
            // A repeated key overwrites the earlier value in its first position and marks it
            // repeated: {"a":1,"b":2,"a":3} gives a:3 then b:2.
            std::size_t existing = members.size();
            if (members.size() < index_from) {
                for (std::size_t i = 0; i < members.size(); ++i) {
                    if (members[i].key == name) {
                        existing = i;
                        break;
                    }
                }
            } else {
                // The index is built once, when the object reaches index_from members, and updated
                // with each new key after that.
                if (positions.empty()) {
                    for (std::size_t i = 0; i < members.size(); ++i) {
                        positions.emplace(members[i].key, i);
                    }
                }
                if (const auto found = positions.find(name); found != positions.end()) {
                    existing = found->second;
                } else {
                    positions.emplace(name, members.size());
                }
            }
            if (existing < members.size()) {
                members[existing].value = std::move(*value);
                members[existing].repeated = true;
            } else {
                members.push_back(JsonMember{std::move(name), std::move(*value)});
            }
        }
        if (auto closed = end_object(); !closed) {
            return std::unexpected(std::move(closed.error()));
        }
        return JsonValue(std::move(members));
    }
    // Any other byte goes to read_number, which reports "expected value" through invalid_type when
    // it does not start a number either.
    default: {
        auto number = read_number("a number");
        if (!number) {
            return std::unexpected(std::move(number.error()));
        }
        return JsonValue(*number);
    }
    }
}

// Only white space may follow the top-level value.
JsonResult<void> JsonReader::finish() {
    if (skip_white_space() >= 0) {
        return std::unexpected(peek_error("trailing characters"));
    }
    return {};
}

// Searches depth first in document order, so the first repeated member met wins, whether it is at
// this level or nested in an earlier member's value.
std::optional<std::string_view> first_repeated_key(const JsonValue& value) {
    if (const auto* items = value.as_array()) {
        for (const JsonValue& item : *items) {
            if (auto key = first_repeated_key(item)) {
                return key;
            }
        }
    } else if (const auto* members = value.as_object()) {
        for (const JsonMember& member : *members) {
            if (member.repeated) {
                return member.key;
            }
            if (auto key = first_repeated_key(member.value)) {
                return key;
            }
        }
    }
    return std::nullopt;
}

// Reads one value and then requires that only white space follows it.
JsonResult<JsonValue> parse_json_value(std::string_view text) {
    JsonReader reader(text);
    auto value = reader.read_value();
    if (!value) {
        return value;
    }
    if (auto end = reader.finish(); !end) {
        return std::unexpected(std::move(end.error()));
    }
    return value;
}

} // namespace vextral::core
