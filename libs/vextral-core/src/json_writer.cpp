/*
 * Builds JSON text and short descriptions of JSON values for error messages. JsonWriter appends
 * tokens to one buffer, out_, and works out where commas go by looking at the last character
 * written. That means callers must pair each begin with its end and each key with exactly one
 * value. Strings go through append_json_string, which escapes them to JSON's rules. The
 * json_unexpected family quotes values so that unusual characters stay visible as escapes. Floats
 * in those messages use display_float, which never uses exponent form.
 */
#include "vextral/core/json.hpp"
#include "vextral/core/text.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <system_error>
#include <unicode/uchar.h>

namespace vextral::core {

namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

// Shortest round-trip decimal digits and the decimal exponent of the first digit.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

Decimal shortest_decimal(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // Scientific format always writes an 'e', so e is a valid position here.
    const std::size_t e = text.find('e');
    Decimal decimal;
    for (const char c : text.substr(0, e)) {
        if (c != '.') {
            decimal.digits.push_back(c);
        }
    }
    const std::string_view exponent = text.substr(e + 1);
    // The exponent may carry a sign, which from_chars will not read for '+', so the sign is
    // removed before parsing and applied afterwards.
    const bool negative = exponent.front() == '-';
    int magnitude = 0;
    const std::string_view digits =
        exponent.substr(exponent.front() == '-' || exponent.front() == '+' ? 1 : 0);
    (void)std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    decimal.exponent = negative ? -magnitude : magnitude;
    return decimal;
}

// Plain decimal notation, never an exponent, with ".0" added to whole numbers: how a type error's
// message names a floating point value ("1e20" is named "100000000000000000000.0"; the "floating
// point" rows of json_reader_test.cpp).
std::string display_float(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    const Decimal decimal = shortest_decimal(value);
    // The sign comes from signbit rather than from a comparison, so -0.0 is shown as "-0.0".
    std::string out = std::signbit(value) ? "-" : "";
    if (decimal.digits == "0") {
        out += "0.0";
        return out;
    }
    // With exponent n, the first n+1 digits sit before the point. For 1e20, digits "1" with n=20
    // gives "1" plus twenty zeros and ".0". For 123.45, it gives "123" "." "45".
    if (decimal.exponent >= 0) {
        const auto integer_length = static_cast<std::size_t>(decimal.exponent) + 1;
        if (decimal.digits.size() <= integer_length) {
            out += decimal.digits;
            out.append(integer_length - decimal.digits.size(), '0');
            out += ".0";
        } else {
            out += decimal.digits.substr(0, integer_length);
            out += '.';
            out += decimal.digits.substr(integer_length);
        }
    } else {
        // A negative exponent needs -n-1 zeros after "0.". For 0.00125 ("125", n=-3), the result
        // is "0.00125".
        out += "0.";
        out.append(static_cast<std::size_t>(-decimal.exponent - 1), '0');
        out += decimal.digits;
    }
    return out;
}

// Returns true for a code point that must be shown as an escape. The space is the only separator
// that stays visible. ASCII is handled directly, so only C0 controls count there. DEL and
// everything above it go to the Unicode general category.
bool hidden_in_quotes(char32_t c) {
    if (c == ' ') {
        return false;
    }
    if (c < 0x7F) {
        return c < 0x20;
    }
    const auto code_point = static_cast<UChar32>(c);
    switch (u_charType(code_point)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
        return true;
    default:
        // Grapheme_Extend covers combining marks, which would otherwise attach to the preceding
        // character or the quote.
        return u_hasBinaryProperty(code_point, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

} // namespace

// Leaves the kind at JsonNumber's default and sets only the unsigned field.
JsonValue JsonValue::from_u64(std::uint64_t value) {
    JsonNumber number;
    number.unsigned_value = value;
    return JsonValue(number);
}

JsonValue JsonValue::from_i64(std::int64_t value) {
    // A non-negative value always takes the unsigned kind. So a given non-negative integer is
    // stored the same way whichever constructor made it.
    if (value >= 0) {
        return from_u64(static_cast<std::uint64_t>(value));
    }
    JsonNumber number;
    number.kind = JsonNumber::Kind::signed_integer;
    number.signed_value = value;
    return JsonValue(number);
}

JsonValue JsonValue::from_f64(double value) {
    JsonNumber number;
    number.kind = JsonNumber::Kind::floating;
    number.floating_value = value;
    return JsonValue(number);
}

// Scans the members in order and returns the first key that matches, so with duplicate keys the
// earlier member wins. Returns null when the value is not an object or has no such key.
const JsonValue* JsonValue::find(std::string_view key) const {
    const Object* object = as_object();
    if (object == nullptr) {
        return nullptr;
    }
    for (const JsonMember& member : *object) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

bool JsonValue::operator==(const JsonValue& other) const {
    return data == other.data;
}

std::string json_unexpected(const JsonNumber& number) {
    switch (number.kind) {
    case JsonNumber::Kind::unsigned_integer:
        return fmt::format("integer `{}`", number.unsigned_value);
    case JsonNumber::Kind::signed_integer:
        return fmt::format("integer `{}`", number.signed_value);
    case JsonNumber::Kind::floating:
        // Floating values leave the switch and fall to the final return; for example, 0.5 becomes
        // "floating point `0.5`".
        break;
    }
    return fmt::format("floating point `{}`", display_float(number.floating_value));
}

// The text is shown as a quoted literal in which every character that does not show itself is
// escaped, so that a hostile value cannot forge lines or hide and reorder text in a log or a
// message: separators other than the space (U+2028), controls, format characters (U+200B,
// U+202E), surrogates, private-use and unassigned code points, and combining marks, which would
// otherwise join the quote or the character before them.
std::string json_unexpected_string(std::string_view text) {
    std::string out = "string \"";
    std::size_t i = 0;
    while (i < text.size()) {
        // The step length moves i past a whole sequence each time, so a multi-byte character is
        // tested as one code point.
        const Utf8Step step = decode_utf8(text.substr(i));
        const char32_t c = step.code_point;
        i += step.length;
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case 0:
            out += "\\0";
            continue;
        default:
            break;
        }
        if (hidden_in_quotes(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

// Tests the value's types in a fixed order. Anything that is not null, boolean, number, string or
// array is described as "map".
std::string json_unexpected(const JsonValue& value) {
    if (value.is_null()) {
        return "null";
    }
    if (const bool* flag = value.as_bool()) {
        return *flag ? "boolean `true`" : "boolean `false`";
    }
    if (const JsonNumber* number = value.as_number()) {
        return json_unexpected(*number);
    }
    if (const std::string* text = value.as_string()) {
        return json_unexpected_string(*text);
    }
    if (value.as_array() != nullptr) {
        return "sequence";
    }
    return "map";
}

// Bytes that need no change are left in a pending run starting at run, and flush copies the run in
// one append before each escape. The script style also escapes '<', DEL, U+2028 and U+2029 so the
// output can be embedded in script text.
void append_json_string(std::string& out, std::string_view text, JsonStringStyle style) {
    const bool script = style == JsonStringStyle::script;
    const auto write_escape = [&](std::uint32_t code_point) {
        out += "\\u";
        // Always writes four hex digits. Only code points up to 0xFFFF reach this: control bytes,
        // '<', DEL and the two separators.
        for (int shift = 12; shift >= 0; shift -= 4) {
            out.push_back(hex_digits[(code_point >> shift) & 0xF]);
        }
    };
    out.push_back('"');
    std::size_t run = 0;
    std::size_t i = 0;
    const auto flush = [&] { out.append(text.substr(run, i - run)); };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80 && !(script && (c == '<' || c == 0x7F))) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const Utf8Step step = decode_utf8(text.substr(i));
            if (step.valid && !(script && (step.code_point == 0x2028 || step.code_point == 0x2029))) {
                i += step.length;
                continue;
            }
            if (step.valid) {
                flush();
                write_escape(static_cast<std::uint32_t>(step.code_point));
                i += step.length;
                run = i;
                continue;
            }
            // Invalid UTF-8 is replaced with the replacement character, and the bad bytes are
            // skipped using the step length.
            flush();
            append_utf8(out, replacement_character);
            i += step.length;
            run = i;
            continue;
        }
        flush();
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            write_escape(c);
            break;
        }
        ++i;
        run = i;
    }
    flush();
    out.push_back('"');
}

// A value needs a comma before it unless it opens the document, a container or a member.
void JsonWriter::separate() {
    if (!out_.empty()) {
        const char last = out_.back();
        if (last != '[' && last != '{' && last != ':') {
            out_.push_back(',');
        }
    }
}

void JsonWriter::begin_object() {
    separate();
    out_.push_back('{');
}

void JsonWriter::end_object() {
    out_.push_back('}');
}

void JsonWriter::begin_array() {
    separate();
    out_.push_back('[');
}

void JsonWriter::end_array() {
    out_.push_back(']');
}

// Keys are escaped with the default string style. The trailing ':' stops the next value from
// adding a comma.
void JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
}

void JsonWriter::null() {
    separate();
    out_ += "null";
}

void JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
}

void JsonWriter::number(std::uint64_t value) {
    separate();
    // Twenty decimal digits plus a sign fit within 24 bytes for any 64-bit integer.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void JsonWriter::number(std::int64_t value) {
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void JsonWriter::number(double value) {
    // JSON has no NaN or infinity, so these are written as null.
    if (!std::isfinite(value)) {
        null();
        return;
    }
    separate();
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    bool fraction_or_exponent = false;
    for (const char c : text) {
        if (c == 'e') {
            fraction_or_exponent = true;
            out_.push_back('e');
            continue;
        }
        // The exponent's '+' is dropped, so 1e20 is written as "1e20", while a '-' and any leading
        // exponent zeros are kept.
        if (c == '+') {
            continue;
        }
        fraction_or_exponent = fraction_or_exponent || c == '.';
        out_.push_back(c);
    }
    // A whole value keeps its fraction so that it reads back as floating point.
    if (!fraction_or_exponent) {
        out_ += ".0";
    }
}

void JsonWriter::number(const JsonNumber& value) {
    switch (value.kind) {
    case JsonNumber::Kind::unsigned_integer:
        number(value.unsigned_value);
        return;
    case JsonNumber::Kind::signed_integer:
        number(value.signed_value);
        return;
    case JsonNumber::Kind::floating:
        number(value.floating_value);
        return;
    }
}

void JsonWriter::string(std::string_view text) {
    separate();
    append_json_string(out_, text);
}

// Containers recurse, so the recursion depth matches the value's nesting. The parameter hides the
// member function value, which is why the calls use this->value.
void JsonWriter::value(const JsonValue& value) {
    if (value.is_null()) {
        null();
    } else if (const bool* flag = value.as_bool()) {
        boolean(*flag);
    } else if (const JsonNumber* n = value.as_number()) {
        number(*n);
    } else if (const std::string* text = value.as_string()) {
        string(*text);
    } else if (const JsonValue::Array* items = value.as_array()) {
        begin_array();
        for (const JsonValue& item : *items) {
            this->value(item);
        }
        end_array();
    } else if (const JsonValue::Object* members = value.as_object()) {
        begin_object();
        for (const JsonMember& member : *members) {
            key(member.key);
            this->value(member.value);
        }
        end_object();
    }
}

// The text is added after the separator without any checking, so it must already be one complete
// JSON value.
void JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
}

// Writes the whole tree through one new writer and returns its buffer through take.
std::string to_json(const JsonValue& value) {
    JsonWriter writer;
    writer.value(value);
    return writer.take();
}

} // namespace vextral::core
