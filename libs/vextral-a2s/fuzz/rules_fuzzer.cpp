// The A2S_RULES parser, then the DayZ rules decoder on whatever rules it yields.
#include "vextral/a2s/dayz.hpp"
#include "vextral/a2s/rules.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto rules = vextral::a2s::parse_rules(vextral::a2s::ByteView(data, size));
    if (rules) {
        (void)vextral::a2s::decode_dayz_rules(*rules);
    }
    return 0;
}
