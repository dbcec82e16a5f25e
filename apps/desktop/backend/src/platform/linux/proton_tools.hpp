#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vextral::desktop::platform {

// The Flatpak application of Steam.
inline constexpr std::string_view flatpak_steam_app = "com.valvesoftware.Steam";

// The Steam installation that owns DayZ's library. Paths are as this program sees them; a
// Flatpak Steam's library list names its folders as its sandbox sees them and is translated.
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
    std::filesystem::path library;      // the Steam library holding it; empty for a custom tool
};

// A Steam tool installed in a library: steamapps/common/<installdir> of the library whose
// steamapps/appmanifest_<app id>.acf names it.
struct InstalledTool {
    std::uint32_t app_id = 0;
    std::filesystem::path folder;
    std::filesystem::path library;
};

// The app of Steam's "Proton BattlEye Runtime" tool, which BattlEye games need under Proton.
inline constexpr std::uint32_t battleye_runtime_app_id = 1161040;

// The name Steam's Tools list shows for the tool with this app id: the Steam Linux Runtime
// versions that Proton names in its tool manifest, and the BattlEye runtime. None for others.
[[nodiscard]] std::optional<std::string_view> steam_tool_name(std::uint32_t app_id);

// The app id of the tool a compat tool's toolmanifest.vdf says it must run inside
// ("require_tool_appid" of its "manifest"), or none when it names none or a malformed one.
[[nodiscard]] std::optional<std::uint32_t> required_tool_app_id(std::string_view toolmanifest_text);

// The "installdir" of an appmanifest_<app id>.acf ("AppState"), or none when it is missing or
// not one plain folder name (empty, ".", "..", or holding a slash or a backslash).
[[nodiscard]] std::optional<std::string> app_install_dir(std::string_view appmanifest_text);

// The tool with `app_id` in the first library of `install` whose app manifest names an install
// folder that exists there as a folder; none when no library has it.
[[nodiscard]] std::optional<InstalledTool> find_installed_tool(const SteamInstall& install,
                                                               std::uint32_t app_id);

// The tool the Proton in `proton` says it must run inside (its toolmanifest.vdf), or none.
[[nodiscard]] std::optional<std::uint32_t> proton_required_tool(const ProtonTool& proton);

// How a path of this program's file system reads inside the Flatpak Steam's sandbox, and back.
// The Steam Flatpak is built with --persist=., so its sandbox's home is the application folder
// ~/.var/app/com.valvesoftware.Steam; paths outside the home stay as they are.
struct FlatpakView {
    std::filesystem::path home; // HOME, the same path inside and outside the sandbox

    [[nodiscard]] std::filesystem::path app_folder() const;
    // A path under the application folder as the sandbox names it (under its home); others kept.
    [[nodiscard]] std::filesystem::path to_sandbox(const std::filesystem::path& path) const;
    // A path under the sandbox's home as this program names it (under the application folder);
    // the application folder itself, which the sandbox also sees in place, and others are kept.
    [[nodiscard]] std::filesystem::path from_sandbox(const std::filesystem::path& path) const;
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
// root whose libraryfolders.vdf reads; none when no root reads. The root under the Flatpak's
// application folder is the Flatpak Steam, whose library paths are read through `flatpak`.
[[nodiscard]] std::optional<SteamInstall> find_steam_install(const std::vector<std::filesystem::path>& roots,
                                                             const std::filesystem::path& dayz_library,
                                                             const FlatpakView& flatpak);

// Every Proton of the install that holds a `proton` file, libraries first, then custom tools.
[[nodiscard]] std::vector<ProtonTool> find_proton_tools(const SteamInstall& install);

// The tool Steam is configured to run DayZ with when it is installed, else the newest by the
// numbers in its name (a name without numbers ranks lowest; the first found wins a tie).
[[nodiscard]] std::optional<ProtonTool> choose_proton(const std::vector<ProtonTool>& tools,
                                                      const std::optional<std::string>& mapped_name);

} // namespace vextral::desktop::platform
