#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vextral::desktop::platform {

// The Steam installation that owns DayZ's library.
struct SteamInstall {
    std::filesystem::path root;                   // the Steam client's install folder
    std::vector<std::filesystem::path> libraries; // the root first, then libraryfolders.vdf's
    bool flatpak = false;                         // Steam runs in the Flatpak sandbox
};

// One installed Proton: Valve's builds under steamapps/common, or a custom one under the root's
// compatibilitytools.d.
struct ProtonTool {
    std::string name; // Steam's internal tool name, the one its compat-tool mapping uses
    std::filesystem::path folder;
    std::vector<std::uint32_t> version; // the numbers of its name, for "newest"
};

// The name Steam gives Valve's Proton in a folder of steamapps/common: "Proton X.Y" is
// proton_X, or proton_XY when Y is not 0 ("Proton 5.13" is proton_513); "Proton - Experimental"
// and "Proton Hotfix" are proton_experimental and proton_hotfix. None for other folders.
[[nodiscard]] std::optional<std::string> valve_proton_tool_name(std::string_view folder_name);

// The compat tool that Steam's config.vdf maps the app to (CompatToolMapping, the app's "name"),
// or none. Keys are compared without case, as Steam does.
[[nodiscard]] std::optional<std::string> compat_tool_for_app(std::string_view config_text,
                                                             std::string_view app_id);

// The tools a compatibilitytool.vdf declares: (internal name, install_path) in file order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>>
read_compat_tool_manifest(std::string_view text);

// The Steam root (of `roots`, in order) whose libraries include `dayz_library`; else the first
// root whose libraryfolders.vdf reads; none when no root reads.
[[nodiscard]] std::optional<SteamInstall> find_steam_install(const std::vector<std::filesystem::path>& roots,
                                                             const std::filesystem::path& dayz_library,
                                                             const std::filesystem::path& flatpak_root);

// Every Proton of the install that holds a `proton` file, libraries first, then custom tools.
[[nodiscard]] std::vector<ProtonTool> find_proton_tools(const SteamInstall& install);

// The tool Steam is configured to run DayZ with when it is installed, else the newest by the
// numbers in its name (a name without numbers ranks lowest; the first found wins a tie).
[[nodiscard]] std::optional<ProtonTool> choose_proton(const std::vector<ProtonTool>& tools,
                                                      const std::optional<std::string>& mapped_name);

} // namespace vextral::desktop::platform
