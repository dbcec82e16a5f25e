// The A2S_INFO parser and the DayZ keywords reader on arbitrary reply payloads.
#include "vextral/a2s/dayz.hpp"
#include "vextral/a2s/info.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto info = vextral::a2s::parse_info(vextral::a2s::ByteView(data, size));
    if (info) {
        (void)vextral::a2s::parse_dayz_keywords(info->keywords);
    } else {
        (void)vextral::a2s::display_a2s_error(info.error());
    }
    return 0;
}
