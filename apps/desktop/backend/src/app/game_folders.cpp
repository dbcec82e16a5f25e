#include "app/game_folders.hpp"

#include <filesystem>
#include <vextral/core/steam_detection.hpp>

namespace vextral::desktop {
namespace {

// A path's parent as the user would count folders: none for a root or an empty path, the
// empty path for a single relative name.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    if (!path.has_relative_path()) {
        return std::nullopt;
    }
    return path.parent_path();
}

std::string_view strip_trailing_separators(std::string_view text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::expected<core::GamePaths, std::string> validate_dayz_folder(std::string_view text) {
    constexpr std::string_view not_a_dayz_folder = "That folder must contain DayZ_x64.exe and DayZ_BE.exe. "
                                                   "Pick the DayZ folder inside steamapps/common.";
    // The system ends a path at U+0000: the folder checked would not be the folder stored.
    if (text.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string(not_a_dayz_folder));
    }
    text = strip_trailing_separators(text);
    // "DayZ/." and "common/../common/DayZ" name the same folder as "DayZ"; its ancestors must be
    // counted on the plain form, or the library and the Workshop folder come out wrong.
    const std::filesystem::path folder(
        strip_trailing_separators(std::filesystem::path(text).lexically_normal().native()));
    if (!core::is_dayz_folder(folder)) {
        return std::unexpected(std::string(not_a_dayz_folder));
    }
    const auto first = parent_of(folder);
    const auto second = first ? parent_of(*first) : std::nullopt;
    if (!second) {
        return std::unexpected("Pick the DayZ folder inside steamapps/common.");
    }
    const auto third = parent_of(*second);
    return core::GamePaths{third.value_or(*second), folder, *second / "workshop/content/221100"};
}

std::optional<core::GamePaths> game_paths_at_start(const Stored& settings, const Environment& environment) {
    if (settings.dayz_path) {
        auto checked = validate_dayz_folder(*settings.dayz_path);
        if (!checked) {
            return std::nullopt;
        }
        return std::move(*checked);
    }
    const core::SteamEnvironment steam{environment.get("HOME"), environment.get("XDG_DATA_HOME")};
    const auto roots = core::default_steam_roots(steam);
    return core::find_dayz_install(roots);
}

} // namespace vextral::desktop
