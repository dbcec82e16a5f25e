// Reads arbitrary bytes as a generic value and as typed records; whatever is accepted must be
// written again as text that reads back to the same value and the same bytes.

#include "json_test_records.hpp"
#include "vextral/core/json.hpp"
#include "vextral/core/json_record.hpp"
#include "vextral/core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace vextral::core;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <class T> void round_trip_record(std::string_view input) {
    const auto record = read_json<T>(input);
    if (!record) {
        check(!record.error().message.empty());
        return;
    }
    const std::string written = write_json(*record);
    check(is_valid_utf8(written));
    const auto again = read_json<T>(written);
    check(again.has_value());
    check(*again == *record);
    check(write_json(*again) == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto value = parse_json_value(input);
    if (value) {
        const std::string written = to_json(*value);
        check(is_valid_utf8(written));
        const auto again = parse_json_value(written);
        check(again.has_value());
        // Compared as text: a repeated key's mark does not survive the writing, which keeps one member.
        check(to_json(*again) == written);
    } else {
        check(value.error().line >= 1);
    }

    round_trip_record<test::Sheet>(input);
    round_trip_record<test::Entry>(input);
    round_trip_record<test::CountedTag>(input);

    // Whatever bytes a text holds, the writer produces valid JSON that reads back as its
    // U+FFFD-repaired form.
    std::string literal;
    append_json_string(literal, input);
    const auto text = parse_json_value(literal);
    check(text.has_value() && text->as_string() != nullptr && *text->as_string() == to_valid_utf8(input));
    return 0;
}
