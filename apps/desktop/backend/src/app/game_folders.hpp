#pragma once

#include "base/records.hpp"
#include "platform/environment.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vextral/core/game_paths.hpp>

namespace vextral::desktop {

// The check of a folder the user chose: trailing "/" and "\" removed, both DayZ executables
// present, and two ancestors to derive the library and the Workshop folder from. Fails with the
// sentence the settings field shows.
[[nodiscard]] std::expected<core::GamePaths, std::string> validate_dayz_folder(std::string_view text);

// The game folders in force at start: the stored DayZ folder when it passes the check (none,
// without a warning and without detection, when it does not), else Steam detection under the
// Steam roots of `environment`.
[[nodiscard]] std::optional<core::GamePaths> game_paths_at_start(const Stored& settings,
                                                                 const Environment& environment);

} // namespace vextral::desktop
