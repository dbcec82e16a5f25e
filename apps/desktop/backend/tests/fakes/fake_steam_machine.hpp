#pragma once

// A player's Steam installation made of the test fakes, under one folder, for tests and tools that
// run the built programs against it (the join's end-to-end test, the demo world):
//
//   home/.local/share/Steam/steamapps/   libraryfolders.vdf naming the Steam root as library 0,
//                                        appmanifest_221100.acf, common/DayZ/ with DayZ_x64.exe
//                                        and DayZ_BE.exe, workshop/content/221100/, and the tools
//                                        Steam runs the game with, each with its app manifest:
//                                        Steam's Protons (by default common/Proton 9.0/: proton
//                                        and a toolmanifest.vdf naming Steam Linux Runtime 3.0,
//                                        app 1628350), common/SteamLinuxRuntime_sniper/ (its
//                                        _v2-entry-point and tool manifest) and common/Proton
//                                        BattlEye Runtime/
//   home/.local/share/Steam/config/      config.vdf, when the layout maps DayZ or all titles to a
//                                        compat tool
//   home/.local/share/Steam/compatibilitytools.d/<name>/
//                                        a custom tool: compatibilitytool.vdf, proton and a tool
//                                        manifest naming the sniper runtime; custom tools elsewhere
//                                        (ToolPlace) are made the same way
//   system/usr/share/steam/compatibilitytools.d/, system/usr/local/share/steam/compatibilitytools.d/
//                                        Steam's two system folders for custom tools, always there
//                                        (empty when they hold none): a test mounts them at their
//                                        real paths (system_tool_folders), so that what the machine
//                                        running it has installed there never counts
//   extra-tools/                         the folder STEAM_EXTRA_COMPAT_TOOLS_PATHS names, when a
//                                        custom tool is there
//   home/.steam/steam, home/.steam/root  links to home/.local/share/Steam, as Steam keeps them
//   bin/steam                            the Steam client, first on PATH
//   steam-state.json                     what the stand-in Steam library (the helper's) knows
//   record/                              where the fake programs record how they ran
//
// With `library_in_home_folder`, DayZ and its Workshop content are in a second library,
// home/Games/SteamLibrary. A Flatpak Steam keeps that Steam folder in its application folder,
// home/.var/app/com.valvesoftware.Steam/.local/share/Steam, which its sandbox sees as
// home/.local/share/Steam (so libraryfolders.vdf names the library that way); its client is
// home/.local/share/flatpak/app/com.valvesoftware.Steam/current/active/files/bin/steam and
// bin/flatpak is on PATH instead of bin/steam; the second library is granted to it by a user
// override (home/.local/share/flatpak/overrides/com.valvesoftware.Steam, filesystems=~/Games), so
// its sandbox sees it in place. The Flatpak's metadata (app/com.valvesoftware.Steam/current/active/
// metadata of the user installation) declares Steam's extension points for compatibility tools and
// for utilities (which merge their share/steam/compatibilitytools.d) and sets
// STEAM_EXTRA_COMPAT_TOOLS_PATHS to where the sandbox has both, as the real one does; a custom tool
// installed as a compatibility tool extension is runtime/com.valvesoftware.Steam.CompatibilityTool.
// <folder>/x86_64/stable/active/files of the user installation, which the sandbox sees as
// /app/share/steam/compatibilitytools.d/<folder>; one a utility ships is runtime/
// com.valvesoftware.Steam.Utility.<folder>/x86_64/stable/active/files/share/steam/
// compatibilitytools.d/<name>, which the sandbox sees as /app/utils/share/steam/
// compatibilitytools.d/<name>.
//
// The Steam client, flatpak, the runtime's entry point, every Proton and both executables are
// copies of support/fake_game_tool.cpp, which refuses unless called as the real program is,
// records its start and, as DayZ_x64.exe, runs until record/stop-game appears. A layout may damage
// an installed tool's files (DamagedTool); a folder it makes unreadable is readable again once the
// machine ends.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vextral::desktop::testing {

// Where a custom compatibility tool is installed.
enum class ToolPlace {
    steam_root,        // <Steam root>/compatibilitytools.d
    usr_share,         // /usr/share/steam/compatibilitytools.d
    usr_local_share,   // /usr/local/share/steam/compatibilitytools.d
    extra_path,        // a folder of STEAM_EXTRA_COMPAT_TOOLS_PATHS
    flatpak_extension, // a compatibility tool extension of the Steam Flatpak
    flatpak_utility,   // shipped by a utility extension of the Steam Flatpak
};

// A custom tool: its internal name, where it is, and its folder's name (by default its name; for
// an extension or a utility, the part of the extension's name after the extension point's; a
// utility ships the tool in a folder of the tool's name).
struct CustomTool {
    CustomTool(std::string tool_name, ToolPlace tool_place = ToolPlace::steam_root,
               std::string folder_name = "")
        : name(std::move(tool_name)), place(tool_place),
          folder(folder_name.empty() ? name : std::move(folder_name)) {}
    std::string name;
    ToolPlace place;
    std::string folder;
};

// What is wrong with an installed tool's files.
enum class ToolDamage {
    program_missing,  // the program its tool manifest names (proton, _v2-entry-point) is gone
    manifest_missing, // its toolmanifest.vdf is gone
    unreadable,       // its folder may not be read (mode 000)
};

// A damaged tool: one of Steam's Protons by its install folder ("Proton 9.0"), the runtime by its
// ("SteamLinuxRuntime_sniper"), or a custom tool by its name.
struct DamagedTool {
    std::string tool;
    ToolDamage damage;
};

// How Steam is installed, and which of what starts the game is there.
struct FakeSteamLayout {
    enum class Kind { native, flatpak };
    Kind kind = Kind::native;
    bool steam_command = true; // bin/steam (native) or bin/flatpak (Flatpak) on PATH
    // Steam's own Protons in the Steam root's library, by their install folders: "Proton 9.0",
    // "Proton 8.0", "Proton 5.13", "Proton - Experimental", "Proton Hotfix", or "Proton 9.0 (Beta)"
    // (folder and app named as in 9.0's beta).
    std::vector<std::string> protons = {"Proton 9.0"};
    std::vector<CustomTool> custom_tools = {};
    // config.vdf's CompatToolMapping: DayZ's own entry, and the default for all titles ("0").
    std::optional<std::string> dayz_tool;
    std::optional<std::string> default_tool;
    bool runtime = true;  // the Steam Linux Runtime the Protons name
    bool battleye = true; // Proton BattlEye Runtime
    bool library_in_home_folder = false;
    std::vector<DamagedTool> damaged = {};
};

class FakeSteamMachine {
public:
    // Builds the machine under `root` (created if missing). Without `fake_game_tool` the DayZ
    // executables are empty files and there is no Steam client, Proton or runtime: a machine that
    // has the game but cannot start it.
    FakeSteamMachine(std::filesystem::path root, const std::optional<std::filesystem::path>& fake_game_tool,
                     FakeSteamLayout layout = {});
    // Makes the folders the layout made unreadable readable again, so they can be removed.
    ~FakeSteamMachine();
    FakeSteamMachine(const FakeSteamMachine&) = delete;
    FakeSteamMachine& operator=(const FakeSteamMachine&) = delete;
    FakeSteamMachine(FakeSteamMachine&&) = default;
    FakeSteamMachine& operator=(FakeSteamMachine&&) = default;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] const FakeSteamLayout& layout() const { return layout_; }
    [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }
    // The Flatpak's application folder, which its sandbox sees as the home.
    [[nodiscard]] std::filesystem::path flatpak_app() const {
        return home() / ".var/app/com.valvesoftware.Steam";
    }
    [[nodiscard]] std::filesystem::path steam() const {
        return (layout_.kind == FakeSteamLayout::Kind::flatpak ? flatpak_app() : home()) /
               ".local/share/Steam";
    }
    // DayZ's library: the Steam root, or the second library under the home.
    [[nodiscard]] std::filesystem::path library() const {
        return layout_.library_in_home_folder ? home() / "Games/SteamLibrary" : steam();
    }
    // Steam's own Proton in this install folder, and a custom tool of this name.
    [[nodiscard]] std::filesystem::path valve_proton(std::string_view folder) const {
        return steam() / "steamapps/common" / folder;
    }
    // Where the machine holds the custom tool of this name (the layout's last of that name).
    [[nodiscard]] std::filesystem::path custom_tool(std::string_view name) const;
    // Where the programs that run it find it: where it is held, the system folder it is mounted in,
    // or where the Flatpak's sandbox mounts its extension or links a utility's tool (in_sandbox
    // still applies).
    [[nodiscard]] std::filesystem::path custom_tool_path(std::string_view name) const;
    // Steam's two system folders for custom tools as the machine holds them, each with the real
    // path to mount it at.
    [[nodiscard]] std::vector<std::pair<std::filesystem::path, std::filesystem::path>>
    system_tool_folders() const;
    [[nodiscard]] std::filesystem::path extra_tools() const { return root_ / "extra-tools"; }
    // The Flatpak's user installation.
    [[nodiscard]] std::filesystem::path flatpak_user() const { return home() / ".local/share/flatpak"; }
    [[nodiscard]] std::filesystem::path runtime() const {
        return steam() / "steamapps/common/SteamLinuxRuntime_sniper";
    }
    [[nodiscard]] std::filesystem::path battleye() const {
        return steam() / "steamapps/common/Proton BattlEye Runtime";
    }
    // `path` as a program inside the Flatpak sandbox names it; unchanged for a native Steam and
    // for a folder the sandbox sees in place.
    [[nodiscard]] std::filesystem::path in_sandbox(const std::filesystem::path& path) const;
    [[nodiscard]] std::filesystem::path dayz() const { return library() / "steamapps/common/DayZ"; }
    [[nodiscard]] std::filesystem::path workshop() const {
        return library() / "steamapps/workshop/content/221100";
    }
    [[nodiscard]] std::filesystem::path bin() const { return root_ / "bin"; }
    [[nodiscard]] std::filesystem::path record() const { return root_ / "record"; }
    [[nodiscard]] std::filesystem::path state_file() const { return root_ / "steam-state.json"; }

    // A Workshop item Steam has installed: its folder exists (with a meta.cpp naming it, when a
    // name is given) and Steam reports it ready.
    void install(std::uint64_t workshop_id, std::uint64_t size_on_disk, std::uint64_t timestamp,
                 const std::optional<std::string>& name = std::nullopt);

    // A Workshop item Steam downloads when asked: `steps` are (milliseconds since the request, bytes
    // done) progress points, the item is installed `finish_ms` after the request with this size and
    // time stamp, and it stays installed for later runs.
    struct Download {
        std::uint64_t total = 0;
        std::vector<std::pair<std::int64_t, std::uint64_t>> steps;
        std::int64_t finish_ms = 0;
        std::uint64_t size_on_disk = 0;
        std::uint64_t timestamp = 0;
    };
    void offer_download(std::uint64_t workshop_id, const Download& download);

    // The Steam client is not running: the helper's start of the Steam API fails this way.
    void stop_steam(int result, std::string message);

    // The Steam library starts a process of its own when the helper starts it, and writes its pid
    // to `pid_file`; the process leaves the helper's process group as `leaves` says ("session",
    // "group", "by-double-fork"; "" stays).
    void start_a_process_with_the_library(const std::filesystem::path& pid_file, std::string leaves = "");

    // Writes steam-state.json from the items given so far.
    void write_state() const;

    // The variables a program started on this machine needs: HOME, PATH (the fake Steam client's
    // folder first, then `rest_of_path`), STAND_IN_STEAM_STATE, FAKE_GAME_RECORD_DIR,
    // FAKE_GAME_EXE, Flatpak's two installations inside the machine (FLATPAK_USER_DIR,
    // FLATPAK_SYSTEM_DIR), and STEAM_EXTRA_COMPAT_TOOLS_PATHS when a custom tool is in its folder.
    [[nodiscard]] std::map<std::string, std::string>
    environment(std::string_view rest_of_path = "/usr/bin:/bin") const;

private:
    [[nodiscard]] std::filesystem::path folder_of(const CustomTool& custom) const;
    void damage(const DamagedTool& damaged);

    std::filesystem::path root_;
    FakeSteamLayout layout_;
    nlohmann::json items_ = nlohmann::json::object();
    std::optional<nlohmann::json> init_failure_;
    std::optional<std::filesystem::path> library_process_pid_file_;
    std::string library_process_leaves_;
    std::vector<std::filesystem::path> unreadable_;
};

} // namespace vextral::desktop::testing
