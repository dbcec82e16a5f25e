#pragma once

#include <string_view>

namespace vextral::desktop {

// The program's own window icon: a small PNG compiled into the program.
[[nodiscard]] std::string_view window_icon_png();

} // namespace vextral::desktop
