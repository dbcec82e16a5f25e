// Steam's config.vdf and a custom tool's compatibilitytool.vdf are files of the user's Steam
// installation: whatever they hold, reading the DayZ mapping and the declared tools must neither
// crash nor hang, and a mapped name is never empty.
#include "platform/linux/proton_tools.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mapped = vextral::desktop::platform::compat_tool_for_app(text, "221100");
    if (mapped && mapped->empty()) {
        std::abort();
    }
    (void)vextral::desktop::platform::read_compat_tool_manifest(text);
    return 0;
}
