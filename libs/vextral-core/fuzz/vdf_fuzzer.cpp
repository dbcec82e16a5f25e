#include "vextral/core/steam_detection.hpp"
#include "vextral/core/vdf.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Steam's files are read by every settings answer; no byte sequence may crash or hang them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vextral::core::tokenize_vdf(text);
    (void)vextral::core::read_library_folders(text);
    const auto accounts = vextral::core::parse_login_users(text);
    (void)vextral::core::most_recent_account(accounts);
    // Library paths from these files reach the page through the lossy UTF-8 conversion.
    (void)vextral::core::path_to_text(std::filesystem::path(std::string(text)));
    return 0;
}
