// The DayZ mod-list decoder on rules cut from the input: each rule is a 2-byte name, a length
// byte and that many value bytes, so chunk order, counts, escapes and the list layout all vary.
#include "vextral/a2s/dayz.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<vextral::a2s::Rule> rules;
    std::size_t at = 0;
    while (size - at >= 3) {
        const char* text = reinterpret_cast<const char*>(data + at);
        const std::size_t length = data[at + 2];
        const std::size_t available = size - at - 3;
        const std::size_t taken = length < available ? length : available;
        rules.push_back({std::string(text, 2), std::string(text + 3, taken)});
        at += 3 + taken;
    }
    const auto decoded = vextral::a2s::decode_dayz_rules(rules);
    if (decoded && decoded->complete && decoded->overflow_flags != 0) {
        __builtin_trap(); // a list the server marks overflowed is never complete
    }
    return 0;
}
