// Page messages into the bridge parser, and arbitrary bytes through the JS string escaper.
//
// Properties: a parsed call puts back together into the very message; an escaped literal always
// reads back as one JSON string (the page parses it with JSON.parse), equal to the input when the
// input is ASCII.

#include "shell/bridge_protocol.hpp"
#include "shell/js_string.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vextral/core/json.hpp>

namespace {

constexpr std::string_view token = "0123456789abcdef0123456789abcdef";
constexpr std::uint64_t max_call_id = std::uint64_t{1} << 53;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto call = vextral::desktop::parse_bridge_message(input, token)) {
        check(call->id >= 1 && call->id <= max_call_id);
        check(!call->command.empty() && call->command.find('\n') == std::string::npos);
        check(std::string(token) + "\n" + std::to_string(call->id) + "\n" + call->command + "\n" +
                  call->args_json ==
              input);
    }

    const auto literal = vextral::desktop::js_string_literal(input);
    const auto parsed = vextral::core::parse_json_value(literal);
    check(parsed.has_value() && parsed->as_string() != nullptr);
    bool ascii = true;
    for (const char c : input) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        check(*parsed->as_string() == input);
    }
    return 0;
}
