#include "vextral/core/steam_detection.hpp"

namespace vextral::core {

namespace {

// A relative or empty value would make detection depend on the working folder; XDG Base
// Directory rules say such values are to be ignored.
std::optional<std::filesystem::path> absolute_folder(const std::optional<std::string>& value) {
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::filesystem::path folder(*value);
    if (!folder.is_absolute()) {
        return std::nullopt;
    }
    return folder;
}

} // namespace

// Steam for Linux keeps ~/.steam/steam as a link to the installation it last ran from, so it is
// tried first; then the native installation in the XDG data folder, then the Flatpak and Snap
// sandboxes, which keep their own home inside the real one.
std::vector<std::filesystem::path> default_steam_roots(const SteamEnvironment& env) {
    const auto home = absolute_folder(env.home);
    if (!home) {
        return {};
    }
    std::vector<std::filesystem::path> roots;
    roots.push_back(*home / ".steam/steam");
    const std::filesystem::path default_data = *home / ".local/share";
    if (const auto data = absolute_folder(env.xdg_data_home); data && *data != default_data) {
        roots.push_back(*data / "Steam");
    }
    roots.push_back(default_data / "Steam");
    roots.push_back(*home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
    roots.push_back(*home / "snap/steam/common/.local/share/Steam");
    return roots;
}

} // namespace vextral::core
