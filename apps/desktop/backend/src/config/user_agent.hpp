#pragma once

#include <string>

namespace vextral::desktop {

// What the program calls itself in every request it makes: "Skelvane/" and the build's version
// (config/build_identity.hpp), so a request tells which release sent it.
[[nodiscard]] const std::string& http_user_agent();

} // namespace vextral::desktop
