#pragma once

#include <string_view>

namespace vextral::desktop {

// src/shell/bridge_script.js as written, compiled into the program at build time (the source that
// vextral_embed_file writes defines it); its `token` is still the placeholder. bridge_script()
// gives the script with this run's token.
[[nodiscard]] std::string_view bridge_script_source();

} // namespace vextral::desktop
