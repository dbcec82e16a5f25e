#pragma once

#include "platform/linux/flatpak_sandbox.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vextral::desktop::platform {

// The Steam installation that owns DayZ's library. Paths are as this program sees them, links
// resolved; a Flatpak Steam's library list names its folders as its sandbox sees them and is
// translated.
struct SteamInstall {
    std::filesystem::path root;                   // the Steam client's install folder
    std::vector<std::filesystem::path> libraries; // the root first, then libraryfolders.vdf's
    bool flatpak = false;                         // Steam runs in the Flatpak sandbox
};

// What keeps Steam from running a tool that is installed, or from seeing what a folder holds: a
// file or folder the tool needs, as this program finds it.
struct ToolFault {
    enum class Kind {
        missing,      // not there
        damaged,      // there, but not what Steam reads (a tool manifest without a command line)
        not_runnable, // the program is there but may not be run
        unreadable,   // there, but this user may not read it (or reading it failed)
    };
    Kind kind = Kind::missing;
    std::filesystem::path path;
    std::error_code error = {}; // why an unreadable path could not be read

    bool operator==(const ToolFault&) const = default;
};

// One compatibility tool Steam can run a Windows game with: one of Steam's own Protons (an app
// installed in a library) or a custom tool declared in compatibilitytools.d.
struct ProtonTool {
    std::string name;         // Steam's internal name, the one its compat-tool mapping uses
    std::string display_name; // the name Steam shows: "Proton 9.0", a custom tool's display_name
    std::filesystem::path folder;
    std::filesystem::path library; // the Steam library holding it; empty for a custom tool
    // Its tool manifest's command line: the program (under `folder`), then its arguments with
    // "%verb%" still in them.
    std::vector<std::string> command;
    std::optional<std::uint32_t> required_tool; // the tool it runs inside ("require_tool_appid")
    // Why Steam cannot run it as it is installed (then `command` is empty); none when it can.
    std::optional<ToolFault> fault = std::nullopt;
};

// A Steam tool installed in a library: steamapps/common/<installdir> of the library whose
// steamapps/appmanifest_<app id>.acf names it.
struct InstalledTool {
    std::uint32_t app_id = 0;
    std::filesystem::path folder;
    std::filesystem::path library;
    std::vector<std::string> command; // its tool manifest's command line, when it has one
    // Why Steam cannot use it as it is installed; none when it can.
    std::optional<ToolFault> fault = std::nullopt;
};

// The app of Steam's "Proton BattlEye Runtime" tool, which BattlEye games need under Proton.
inline constexpr std::uint32_t battleye_runtime_app_id = 1161040;

// The name Steam's Tools list shows for the tool with this app id: the Steam Linux Runtime
// versions that Proton names in its tool manifest, and the BattlEye runtime. None for others.
[[nodiscard]] std::optional<std::string_view> steam_tool_name(std::uint32_t app_id);

// A tool manifest (toolmanifest.vdf): what Steam runs and inside which other tool.
struct ToolManifest {
    // "commandline" split at white space; the first entry, the program, is a path below the
    // tool's folder and begins with "/".
    std::vector<std::string> command;
    std::optional<std::uint32_t> required_tool; // "require_tool_appid", never 0
};

// The "manifest" block of a toolmanifest.vdf, or none when it has none or no command line whose
// program is a plain path below the tool's folder (beginning with "/", without "..").
[[nodiscard]] std::optional<ToolManifest> read_tool_manifest(std::string_view toolmanifest_text);

// An app manifest (appmanifest_<app id>.acf): the app's name and its folder in steamapps/common.
struct AppManifest {
    std::string name;
    std::string install_dir; // one plain folder name
};

// The "AppState" of an app manifest, or none when its "installdir" is missing or not one plain
// folder name (empty, ".", "..", or holding a slash or a backslash).
[[nodiscard]] std::optional<AppManifest> read_app_manifest(std::string_view appmanifest_text);

// The tool with `app_id` in the first library of `install` whose app manifest names an install
// folder that exists there as a folder; none when no library's app manifest names it. Its command
// line is read from its tool manifest when it has one. When an app manifest names it but no
// library has its folder, or its folder cannot be read, the first library's is given with that
// fault: Steam counts it installed.
[[nodiscard]] std::optional<InstalledTool> find_installed_tool(const SteamInstall& install,
                                                               std::uint32_t app_id);

// A tool a compat tool runs inside (the Steam Linux Runtime its tool manifest names), found as
// find_installed_tool does, with a fault when Steam could not run it: its tool manifest or the
// program that names (its entry point) missing, unreadable, damaged or not a program.
[[nodiscard]] std::optional<InstalledTool> find_runtime_tool(const SteamInstall& install,
                                                             std::uint32_t app_id);

// One of Steam's own Protons: its app, the internal name Steam's compat-tool mapping uses for it,
// and the name its Tools list shows.
struct ValveProton {
    std::uint32_t app_id = 0;
    std::string_view name;
    std::string_view shown;
};

// Steam's own Proton with this app id (Experimental, Hotfix and each numbered release), or none.
// The app id says which tool it is whatever its app manifest calls it: Steam named Proton 9.0
// "Proton 9.0 (Beta)" while it was in beta.
[[nodiscard]] std::optional<ValveProton> valve_proton(std::uint32_t app_id);

// The internal name Steam gives its own Proton by the name of its app or install folder, for an
// app id it is not known by (a release newer than this program): "Proton X.Y" is proton_X, or
// proton_XY when Y is not 0 ("Proton 5.13" is proton_513); "Proton Experimental" ("Proton -
// Experimental" as a folder) and "Proton Hotfix" are proton_experimental and proton_hotfix. A
// suffix in parentheses, as in "Proton 9.0 (Beta)", is no part of the name. None for other names.
[[nodiscard]] std::optional<std::string> valve_proton_tool_name(std::string_view shown_name);

// A compat tool's internal name in a player's words: the name Steam shows for its own Protons
// ("Proton 5.13", "Proton Experimental"), else the name in quotes.
[[nodiscard]] std::string compat_tool_shown_name(std::string_view name);

// The compat tool that Steam's config.vdf maps an app to (CompatToolMapping).
struct CompatToolMapping {
    std::string tool;
    bool for_the_app = false; // the app's own entry; else the entry "0", the default for all titles
};

// The app's own entry of CompatToolMapping when it names a tool, else the entry "0" when that
// does, else none. Keys are compared without case, as Steam does.
[[nodiscard]] std::optional<CompatToolMapping> compat_tool_mapping(std::string_view config_text,
                                                                   std::string_view app_id);

// One tool a compatibilitytool.vdf declares.
struct CompatToolDeclaration {
    std::string name;
    std::string display_name; // the name itself when the file gives none
    std::string install_path; // relative to the file's folder, or absolute

    bool operator==(const CompatToolDeclaration&) const = default;
};

// The tools a compatibilitytool.vdf declares under "compat_tools" (or "compat tools"), in file
// order; a tool without an install_path is passed over.
[[nodiscard]] std::vector<CompatToolDeclaration> read_compat_tool_manifest(std::string_view text);

// The Steam root (of `roots`, in order) whose libraries include `dayz_library`; else the first
// root whose libraryfolders.vdf reads; none when no root reads. The root under the Flatpak's
// application folder is the Flatpak Steam, whose library paths are read through `flatpak`. The
// root and the libraries come with their links resolved (~/.steam/steam is a link Steam keeps to
// its real folder).
[[nodiscard]] std::optional<SteamInstall> find_steam_install(const std::vector<std::filesystem::path>& roots,
                                                             const std::filesystem::path& dayz_library,
                                                             const FlatpakView& flatpak);

// A folder Steam reads custom compatibility tools from: the compatibilitytool.vdf in it and those
// of its subfolders (steam-runtime-tools' "Steam compatibility tool interface" document).
struct CompatToolFolder {
    std::filesystem::path folder;               // as this program reads it; it may not exist
    std::vector<std::filesystem::path> mounted; // tool folders Steam sees as its subfolders
                                                // (the Flatpak Steam's extensions)
    std::string shown;                          // how a message names it
    // The compatibilitytool.vdf Steam reads in the folder itself, where that is not `folder`'s
    // own (a Flatpak utility's, linked into the merged folder); empty: `folder`'s.
    std::filesystem::path declaration = {};
};

// The folders every native Steam reads custom tools from before its extra ones and its own
// (Valve's answer in steam-for-linux issue 6310).
inline constexpr std::array<std::string_view, 2> system_compat_tool_folders{
    "/usr/share/steam/compatibilitytools.d", "/usr/local/share/steam/compatibilitytools.d"};

// The folders Steam reads custom tools from, in the order it registers them (a later tool of a name
// replaces an earlier one, so Steam's own folder wins): for a native Steam `system_folders`, then
// each absolute folder of `extra_paths` (STEAM_EXTRA_COMPAT_TOOLS_PATHS, ':'-separated, as Steam
// gets it from the session), then its own compatibilitytools.d. The Flatpak Steam sees its
// runtime's /usr and gets the Flatpak's own variable (its Flathub manifest sets it to
// /app/share/steam/compatibilitytools.d, where its compatibility tool extensions are mounted, and
// /app/utils/share/steam/compatibilitytools.d, where its utility extensions' tools are merged):
// the folders that names inside the sandbox, then its own compatibilitytools.d.
[[nodiscard]] std::vector<CompatToolFolder>
compat_tool_folders(const SteamInstall& install, const FlatpakView& flatpak,
                    std::span<const std::filesystem::path> system_folders,
                    const std::optional<std::string>& extra_paths);

// The compat tools Steam could map a name to, and the places where one may be that could not be
// read: Steam, running as this user, cannot see into them either.
struct FoundTools {
    std::vector<ProtonTool> tools;
    std::vector<ToolFault> unreadable_libraries;    // a library's steamapps folder, a Proton's app manifest
    std::vector<ToolFault> unreadable_tool_folders; // a folder of custom tools, a compatibilitytool.vdf
};

// The compat tools Steam could map a name to, with their folders' links resolved: each of Steam's
// own Protons whose app manifest a library holds, known by its app id (by its name only for an app
// id of a newer release; libraries in order, manifests by name; the first of a name kept, an
// intact one over one with a fault); then the custom tools that compatibilitytool.vdf files in
// `folders` declare, in each folder itself or in its subfolders (a later one of a name replacing
// an earlier one, never one of Steam's own). Each comes with the command line of the tool manifest
// in its install folder, or, when that or its program is missing, damaged, unreadable or not
// runnable, with that fault: Steam counts it installed all the same. A Flatpak Steam names an
// absolute install path as its sandbox sees it (`flatpak`).
[[nodiscard]] FoundTools find_proton_tools(const SteamInstall& install, const FlatpakView& flatpak,
                                           std::span<const CompatToolFolder> folders);

// Why no compat tool can run DayZ, in a player's words.
struct ToolProblem {
    std::string what; // completes "Could not start DayZ: "
    std::string todo; // what to do, a sentence
};

// What is wrong with an installed tool, completing "…, which " and "…, " : "is installed but
// incomplete: its proton is missing from <folder>", "is installed, but your user may not read its
// folder <folder>". `folder` is the tool's.
[[nodiscard]] std::string describe_fault(const ToolFault& fault, const std::filesystem::path& folder);

// What the player does about a fault of the tool Steam shows as `shown`: one of Steam's own tools
// (`steam_tool`) is verified in Steam, a custom one installed again; what the player may not read,
// they make readable again.
[[nodiscard]] std::string fault_todo(const ToolFault& fault, std::string_view shown, bool steam_tool);

// The tool Steam would run DayZ with: the mapped one; without a mapping Steam's default for
// Windows games, Proton Experimental, else Proton Hotfix, else the newest of Steam's numbered
// Protons (a custom tool is only ever run when mapped). Fails when that tool has a fault (naming
// it and what is wrong, never running another in its place), when the mapped tool is not there
// (naming it, and the places it may be in that could not be read, else where it was looked for:
// the libraries of `install`, the folders of `folders`), or when no Proton of Steam's is.
[[nodiscard]] std::expected<ProtonTool, ToolProblem>
choose_proton(const FoundTools& found, const std::optional<CompatToolMapping>& mapping,
              const SteamInstall& install, std::span<const CompatToolFolder> folders);

} // namespace vextral::desktop::platform
