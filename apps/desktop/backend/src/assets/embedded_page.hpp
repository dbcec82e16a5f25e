#pragma once

#include "assets/embedded_asset.hpp"

namespace vextral::desktop {

// The page built into this executable. Defined by the source that the asset generator writes
// (vextral_embed_assets in tools/CMakeLists.txt); each executable links exactly one such table.
[[nodiscard]] AssetTable embedded_page_assets();

} // namespace vextral::desktop
