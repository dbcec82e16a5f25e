#pragma once

#include "platform/known_folders.hpp"

#include <filesystem>

namespace vextral::desktop {

// The data folder: <roaming>/skelvane/SkelvanePreview/data. Both known folders are queried;
// when either cannot be resolved the folder is the current working folder ".". Nothing is
// created here: the chain appears with the first record file written.
[[nodiscard]] std::filesystem::path resolve_data_folder(const platform::KnownFolders& folders);

} // namespace vextral::desktop
