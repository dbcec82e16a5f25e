#pragma once

#include <string>
#include <string_view>

namespace vextral::desktop {

// The page's policy: scripts and fonts only from the page itself (no inline script, nothing from
// elsewhere), images also from data: and Steam's image host, inline styles allowed, and network
// access only to the page itself and the shell's command channel.
[[nodiscard]] std::string content_security_policy(std::string_view steam_image_host,
                                                  std::string_view ipc_host);

} // namespace vextral::desktop
