#pragma once

#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "bridge/command_error.hpp"
#include "mods/mod_status.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vextral::desktop {

// The name a mod's meta.cpp gives (`name = "...";`), if any.
[[nodiscard]] std::optional<std::string> meta_cpp_name(std::string_view text);

// The mods in a Workshop content folder: one entry per sub-folder whose name is a non-zero
// decimal Workshop id, named by its meta.cpp (else the id), sized by its files (links not
// followed), every Steam flag false. A missing folder holds no mods.
[[nodiscard]] std::expected<std::unordered_map<std::uint64_t, InstalledMod>, CommandError>
scan_workshop_folder(const std::filesystem::path& workshop);

// Replaces the installed-mod table with a scan of the current game paths' Workshop folder (empty
// without game paths) and moves the list revision on. A failed scan changes nothing.
[[nodiscard]] std::expected<void, CommandError> scan_installed_mods(AppState& state);

} // namespace vextral::desktop
