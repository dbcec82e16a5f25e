#include "vextral/core/steam_detection.hpp"
#include "vextral/core/vdf.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The tokens written back as quoted text (a brace bare) read back as the same tokens: what a
// token holds does not depend on how it was spelled.
std::string quoted(const std::vector<vextral::core::VdfToken>& tokens) {
    std::string text;
    for (const auto& token : tokens) {
        if (token.opens() || token.closes()) {
            text += token.text;
        } else {
            text += '"';
            for (const char c : token.text) {
                if (c == '"' || c == '\\') {
                    text += '\\';
                }
                text += c;
            }
            text += '"';
        }
        text += '\n';
    }
    return text;
}

} // namespace

// Steam's files are read by every settings answer; no byte sequence may crash or hang them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto tokens = vextral::core::tokenize_vdf(text);
    if (vextral::core::tokenize_vdf(quoted(tokens)) != tokens) {
        std::abort();
    }
    (void)vextral::core::read_library_folders(text);
    const auto accounts = vextral::core::parse_login_users(text);
    (void)vextral::core::most_recent_account(accounts);
    // Library paths from these files reach the page through the lossy UTF-8 conversion.
    (void)vextral::core::path_to_text(std::filesystem::path(std::string(text)));
    return 0;
}
