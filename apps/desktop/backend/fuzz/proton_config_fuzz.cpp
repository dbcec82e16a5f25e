// Steam's config.vdf, a custom tool's compatibilitytool.vdf, a Proton's toolmanifest.vdf and a
// library's appmanifest_<app>.acf are files of the user's Steam installation: whatever they hold,
// reading them must neither crash nor hang, a mapped name is never empty, a required tool is never
// app 0, and an install folder is always one plain name that cannot lead out of steamapps/common.
#include "platform/linux/proton_tools.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace platform = vextral::desktop::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mapped = platform::compat_tool_for_app(text, "221100");
    if (mapped && mapped->empty()) {
        std::abort();
    }
    (void)platform::read_compat_tool_manifest(text);
    if (platform::required_tool_app_id(text) == 0U) {
        std::abort();
    }
    if (const auto folder = platform::app_install_dir(text)) {
        if (folder->empty() || *folder == "." || *folder == ".." ||
            folder->find_first_of("/\\") != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
