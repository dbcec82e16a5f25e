#include "config/content_security_policy.hpp"

#include <fmt/format.h>

namespace vextral::desktop {

std::string content_security_policy(std::string_view steam_image_host, std::string_view ipc_host) {
    // No script-src or font-src on purpose: both fall back to default-src 'self'.
    return fmt::format(
        "default-src 'self'; img-src 'self' data: https://{}; style-src 'self' 'unsafe-inline'; "
        "connect-src 'self' ipc: http://{}",
        steam_image_host, ipc_host);
}

} // namespace vextral::desktop
