/*
 * Builds a fake Steam installation on disk from a FakeSteamLayout and answers where each part of
 * it lives. The constructor writes the library list, the app manifests, the Flatpak metadata and
 * override, the CompatToolMapping config and a copy of the fake game tool for each program Steam
 * would run, and then applies the layout's damage. Path helpers map a custom tool to the folder
 * that holds it and to the path programs use to reach it, with in_sandbox translating Flatpak
 * paths. Workshop items, a Steam start failure and a library-started process only collect in
 * members until write_state writes them to steam-state.json, so the program under test must start
 * after that call.
 */
#include "fakes/fake_steam_machine.hpp"

#include "support/temp_dir.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ranges>
#include <stdexcept>

namespace vextral::desktop::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Steam's app ids and names of the Protons a layout may hold, by install folder.
struct ValveProton {
    std::string_view folder;
    std::uint32_t app_id;
    std::string_view name;
};
// Looked up by install folder in the constructor and in damage. Two entries share app id 2805730,
// so "Proton 9.0" and "Proton 9.0 (Beta)" write the same appmanifest_2805730.acf file name.
constexpr ValveProton valve_protons[] = {
    {"Proton 9.0", 2805730, "Proton 9.0"},
    {"Proton 8.0", 2348590, "Proton 8.0"},
    {"Proton 5.13", 1420170, "Proton 5.13"},
    {"Proton - Experimental", 1493710, "Proton Experimental"},
    {"Proton Hotfix", 2180100, "Proton Hotfix"},
    // Proton 9.0 as Steam installed it while it was in beta: folder and name say "(Beta)".
    {"Proton 9.0 (Beta)", 2805730, "Proton 9.0 (Beta)"},
};

// The doubled braces are fmt escapes for literal braces: app_manifest(221100, "DayZ", "DayZ")
// gives an AppState block with appid "221100", name "DayZ" and installdir "DayZ".
std::string app_manifest(std::uint32_t app_id, std::string_view name, std::string_view folder) {
    return fmt::format(
        "\"AppState\"\n{{\n\t\"appid\"\t\t\"{}\"\n\t\"name\"\t\t\"{}\"\n\t\"installdir\"\t\t\"{}\"\n}}\n",
        app_id, name, folder);
}

// A Proton's tool manifest: Steam runs it as "proton <verb>" inside the sniper runtime.
constexpr std::string_view proton_tool_manifest =
    "\"manifest\"\n{\n  \"version\" \"2\"\n  \"commandline\" \"/proton %verb%\"\n"
    "  \"require_tool_appid\" \"1628350\"\n  \"use_sessions\" \"1\"\n}\n";

// The Steam Flatpak's metadata, as far as this machine's programs read it: its extension points for
// compatibility tools and for utilities, and the variable that points Steam at where the sandbox
// has their tools (the Flathub manifest's values).
constexpr std::string_view flatpak_metadata =
    "[Application]\nname=com.valvesoftware.Steam\nruntime=org.freedesktop.Platform/x86_64/24.08\n"
    "command=steam-wrapper\n\n[Context]\nshared=network;ipc;\nfilesystems=xdg-music:ro;xdg-pictures:ro;\n"
    "persistent=.;\n\n[Environment]\nSTEAM_EXTRA_COMPAT_TOOLS_PATHS=/app/share/steam/compatibilitytools.d:"
    "/app/utils/share/steam/compatibilitytools.d\n\n"
    "[Extension com.valvesoftware.Steam.CompatibilityTool]\ndirectory=share/steam/compatibilitytools.d\n"
    "subdirectories=true\nversion=stable\nversions=stable;beta;test\nno-autodownload=true\nautodelete="
    "true\n\n"
    "[Extension com.valvesoftware.Steam.Utility]\ndirectory=utils\nsubdirectories=true\nversion=stable\n"
    "versions=stable;beta;test\nadd-ld-path=lib\nmerge-dirs=bin;lib/python3.12/site-packages;"
    "share/vulkan/explicit_layer.d;share/vulkan/implicit_layer.d;share/steam/compatibilitytools.d;\n"
    "no-autodownload=true\nautodelete=true\n";

// One libraryfolders.vdf entry keyed by `index`: the constructor uses 0 for the Steam root and 1
// for the library under the home.
std::string library_entry(int index, const fs::path& path) {
    return fmt::format("\"{}\"\n{{\n\t\"path\"\t\t\"{}\"\n}}\n", index, path.string());
}

} // namespace

FakeSteamMachine::FakeSteamMachine(fs::path root, const std::optional<fs::path>& fake_game_tool,
                                   FakeSteamLayout layout)
    : root_(fs::absolute(std::move(root))), layout_(std::move(layout)) {
    const bool flatpak = layout_.kind == FakeSteamLayout::Kind::flatpak;
    // workshop() goes through library(), so with library_in_home_folder this call also creates
    // home/Games/SteamLibrary.
    fs::create_directories(record());
    fs::create_directories(workshop());
    fs::create_directories(root_ / "system-flatpak");
    // Steam names its folders as it sees them: inside the sandbox for a Flatpak Steam.
    std::string libraries = library_entry(0, in_sandbox(steam()));
    if (layout_.library_in_home_folder) {
        libraries += library_entry(1, in_sandbox(library()));
    }
    write_text(steam() / "steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n" + libraries + "}\n");
    // DayZ's manifest goes to the library that holds DayZ, while the tools' manifests below always
    // go to the Steam root.
    write_text(library() / "steamapps/appmanifest_221100.acf", app_manifest(221100, "DayZ", "DayZ"));
    if (!flatpak) {
        // Steam's own links to its folder, which the launcher tries first; a machine built again
        // in the same folder keeps them.
        fs::create_directories(home() / ".steam");
        for (const char* link : {".steam/steam", ".steam/root"}) {
            std::error_code missing;
            // symlink_status looks at the link itself, so a link left by an earlier machine counts
            // as present even if its target is gone. Skipping it matters because
            // create_directory_symlink fails on an existing name.
            if (!fs::exists(fs::symlink_status(home() / link, missing))) {
                fs::create_directory_symlink(steam(), home() / link);
            }
        }
    }
    // Steam's system folders for custom tools, empty unless a tool goes there.
    for (const auto& [folder, mounted_at] : system_tool_folders()) {
        (void)mounted_at;
        fs::create_directories(folder);
    }
    if (flatpak) {
        // Steam's deployed application in the Flatpak user installation: metadata plus an empty
        // files/share/steam/compatibilitytools.d.
        const auto app = flatpak_user() / "app/com.valvesoftware.Steam/current/active";
        write_text(app / "metadata", std::string(flatpak_metadata));
        fs::create_directories(app / "files/share/steam/compatibilitytools.d");
    }
    // Grants ~/Games to the sandbox, which is why in_sandbox leaves paths in the second library
    // unchanged.
    if (flatpak && layout_.library_in_home_folder) {
        write_text(home() / ".local/share/flatpak/overrides/com.valvesoftware.Steam",
                   "[Context]\nfilesystems=~/Games;\n");
    }
    // config.vdf is written only when at least one mapping exists. The default ("0") comes first
    // with priority 75, then DayZ with 250; for example, dayz_tool "proton_9" alone gives a single
    // "221100" block with priority 250.
    if (layout_.dayz_tool || layout_.default_tool) {
        std::string mapping;
        for (const auto& [app, tool] :
             {std::pair{"0", layout_.default_tool}, std::pair{"221100", layout_.dayz_tool}}) {
            if (tool) {
                mapping += fmt::format("\t\t\t\t\t\"{}\"\n\t\t\t\t\t{{\n\t\t\t\t\t\t\"name\"\t\t\"{}\"\n"
                                       "\t\t\t\t\t\t\"config\"\t\t\"\"\n\t\t\t\t\t\t\"priority\"\t\t\"{}\"\n"
                                       "\t\t\t\t\t}}\n",
                                       app, *tool, std::string_view(app) == "0" ? 75 : 250);
            }
        }
        write_text(steam() / "config/config.vdf",
                   "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n"
                   "\t\t\t{\n\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" +
                       mapping + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
    }
    // Without a tool the machine stops here: no client, Protons, runtime, BattlEye, custom tools
    // or damage, whatever the layout asks for.
    if (!fake_game_tool) {
        write_text(dayz() / "DayZ_x64.exe", "");
        write_text(dayz() / "DayZ_BE.exe", "");
        return;
    }
    const auto& tool = *fake_game_tool;
    copy_program(tool, dayz() / "DayZ_x64.exe");
    copy_program(tool, dayz() / "DayZ_BE.exe");
    if (flatpak) {
        copy_program(
            tool, home() / ".local/share/flatpak/app/com.valvesoftware.Steam/current/active/files/bin/steam");
    }
    if (layout_.steam_command) {
        // Only one client command goes on PATH: bin/flatpak for a Flatpak Steam, bin/steam for a
        // native one.
        copy_program(tool, bin() / (flatpak ? "flatpak" : "steam"));
    }
    for (const auto& folder : layout_.protons) {
        // An unknown folder records a non-fatal test failure and is skipped, so the rest of the
        // machine is still built.
        const auto known = std::ranges::find(valve_protons, folder, &ValveProton::folder);
        if (known == std::end(valve_protons)) {
            ADD_FAILURE() << "the fake Steam machine knows no Proton in " << folder;
            continue;
        }
        write_text(steam() / fmt::format("steamapps/appmanifest_{}.acf", known->app_id),
                   app_manifest(known->app_id, known->name, folder));
        copy_program(tool, valve_proton(folder) / "proton");
        write_text(valve_proton(folder) / "toolmanifest.vdf", proton_tool_manifest);
    }
    for (const auto& custom : layout_.custom_tools) {
        // folder_of gives where the files are held, which differs from custom_tool_path for system
        // and Flatpak places. The display name repeats the internal name.
        const auto folder = folder_of(custom);
        write_text(folder / "compatibilitytool.vdf",
                   fmt::format(
                       "\"compatibilitytools\"\n{{\n  \"compat_tools\"\n  {{\n    \"{}\"\n    {{\n"
                       "      \"install_path\" \".\"\n      \"display_name\" \"{}\"\n"
                       "      \"from_oslist\" \"windows\"\n      \"to_oslist\" \"linux\"\n    }}\n  }}\n}}\n",
                       custom.name, custom.name));
        copy_program(tool, folder / "proton");
        write_text(folder / "toolmanifest.vdf", proton_tool_manifest);
    }
    if (layout_.runtime) {
        // App 1628350 is the require_tool_appid in proton_tool_manifest, so every Proton and
        // custom tool names this runtime.
        write_text(steam() / "steamapps/appmanifest_1628350.acf",
                   app_manifest(1628350, "Steam Linux Runtime 3.0 (sniper)", "SteamLinuxRuntime_sniper"));
        copy_program(tool, runtime() / "_v2-entry-point");
        write_text(runtime() / "toolmanifest.vdf", "\"manifest\"\n{\n  \"version\" \"2\"\n  \"commandline\" "
                                                   "\"/_v2-entry-point --verb=%verb% --\"\n}\n");
    }
    if (layout_.battleye) {
        write_text(steam() / "steamapps/appmanifest_1161040.acf",
                   app_manifest(1161040, "Proton BattlEye Runtime", "Proton BattlEye Runtime"));
        // Only a manifest and version.txt are written here; BattlEye gets no copied program.
        write_text(battleye() / "version.txt", "1");
    }
    // Damage comes last, after every file it may remove or lock has been written.
    for (const auto& damaged : layout_.damaged) {
        damage(damaged);
    }
}

FakeSteamMachine::~FakeSteamMachine() {
    for (const auto& folder : unreadable_) {
        // Adds owner permissions back so the test can delete the tree; errors are ignored, for
        // example when the folder has already been removed.
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

void FakeSteamMachine::damage(const DamagedTool& damaged) {
    fs::path folder;
    std::string program = "proton";
    // The name is matched first as a Valve Proton folder, then as the runtime, and otherwise as a
    // custom tool name. A custom tool named like a Valve folder therefore damages the Valve
    // Proton. An unknown custom name throws from custom_of.
    if (std::ranges::find(valve_protons, damaged.tool, &ValveProton::folder) != std::end(valve_protons)) {
        folder = valve_proton(damaged.tool);
    } else if (damaged.tool == "SteamLinuxRuntime_sniper") {
        folder = runtime();
        program = "_v2-entry-point";
    } else {
        folder = custom_tool(damaged.tool);
    }
    switch (damaged.damage) {
    case ToolDamage::program_missing:
        // std::filesystem::remove returns false without throwing when the file is already gone.
        fs::remove(folder / program);
        return;
    case ToolDamage::manifest_missing:
        fs::remove(folder / "toolmanifest.vdf");
        return;
    case ToolDamage::unreadable:
        // Mode 000 on the folder itself; it is recorded so the destructor can restore it.
        fs::permissions(folder, fs::perms::none);
        unreadable_.push_back(folder);
        return;
    }
}

namespace {

// The last of the layout's custom tools of this name.
const CustomTool& custom_of(const FakeSteamLayout& layout, std::string_view name) {
    // Searching the reversed list returns the last tool of that name, matching what custom_tool
    // promises. Throws invalid_argument when there is none.
    const auto found = std::ranges::find(layout.custom_tools | std::views::reverse, name, &CustomTool::name);
    if (found == (layout.custom_tools | std::views::reverse).end()) {
        throw std::invalid_argument("the fake Steam machine has no custom tool " + std::string(name));
    }
    return *found;
}

} // namespace

// The order matters: index 0 is usr/share and 1 is usr/local/share, and folder_of and
// custom_tool_path index into this list.
std::vector<std::pair<fs::path, fs::path>> FakeSteamMachine::system_tool_folders() const {
    return {{root_ / "system/usr/share/steam/compatibilitytools.d", "/usr/share/steam/compatibilitytools.d"},
            {root_ / "system/usr/local/share/steam/compatibilitytools.d",
             "/usr/local/share/steam/compatibilitytools.d"}};
}

fs::path FakeSteamMachine::custom_tool(std::string_view name) const {
    return folder_of(custom_of(layout_, name));
}

fs::path FakeSteamMachine::folder_of(const CustomTool& custom) const {
    switch (custom.place) {
    case ToolPlace::steam_root:
        return steam() / "compatibilitytools.d" / custom.folder;
    case ToolPlace::usr_share:
        return system_tool_folders()[0].first / custom.folder;
    case ToolPlace::usr_local_share:
        return system_tool_folders()[1].first / custom.folder;
    case ToolPlace::extra_path:
        return extra_tools() / custom.folder;
    // An extension's tool files sit directly in files/, which the sandbox sees as
    // /app/share/steam/compatibilitytools.d/<folder>. A utility nests the tool under its name.
    case ToolPlace::flatpak_extension:
        return flatpak_user() / "runtime" / ("com.valvesoftware.Steam.CompatibilityTool." + custom.folder) /
               "x86_64/stable/active/files";
    case ToolPlace::flatpak_utility:
        return flatpak_user() / "runtime" / ("com.valvesoftware.Steam.Utility." + custom.folder) /
               "x86_64/stable/active/files/share/steam/compatibilitytools.d" / custom.name;
    }
    // Reached only for a value outside the enumerators; it gives an empty path.
    return {};
}

fs::path FakeSteamMachine::custom_tool_path(std::string_view name) const {
    const auto& custom = custom_of(layout_, name);
    // Steam-root and extra-path tools are seen where they are held, so they fall through to
    // folder_of.
    switch (custom.place) {
    case ToolPlace::usr_share:
        return system_tool_folders()[0].second / custom.folder;
    case ToolPlace::usr_local_share:
        return system_tool_folders()[1].second / custom.folder;
    case ToolPlace::flatpak_extension:
        return fs::path("/app/share/steam/compatibilitytools.d") / custom.folder;
    case ToolPlace::flatpak_utility:
        return fs::path("/app/utils/share/steam/compatibilitytools.d") / custom.name;
    case ToolPlace::steam_root:
    case ToolPlace::extra_path:
        break;
    }
    return folder_of(custom);
}

fs::path FakeSteamMachine::in_sandbox(const fs::path& path) const {
    if (layout_.kind != FakeSteamLayout::Kind::flatpak) {
        return path;
    }
    // For a native layout the path is returned earlier. For a Flatpak, lexically_relative is empty
    // when no relative path exists and starts with ".." when the path lies outside flatpak_app().
    const auto inside = path.lexically_relative(flatpak_app());
    if (inside.empty() || *inside.begin() == "..") {
        return path; // outside the application folder: a granted folder, seen in place
    }
    return home() / inside;
}

void FakeSteamMachine::install(std::uint64_t workshop_id, std::uint64_t size_on_disk, std::uint64_t timestamp,
                               const std::optional<std::string>& name) {
    // The folder is created even without a name; meta.cpp is written only when a name is given.
    const auto folder = workshop() / std::to_string(workshop_id);
    fs::create_directories(folder);
    if (name) {
        write_text(folder / "meta.cpp", fmt::format("protocol = 1;\nname = \"{}\";\n", *name));
    }
    // State 5 and the install record replace any earlier entry for this id, including an offered
    // download. Nothing reaches disk until write_state.
    items_[std::to_string(workshop_id)] = {
        {"state", 5},
        {"install", {{"sizeOnDisk", size_on_disk}, {"folder", folder.string()}, {"timestamp", timestamp}}}};
}

void FakeSteamMachine::offer_download(std::uint64_t workshop_id, const Download& download) {
    json steps = json::array();
    // Each step is written as a two-element array of milliseconds and bytes. The item's folder is
    // named in the result but not created here.
    for (const auto& [ms, bytes] : download.steps) {
        steps.push_back(json::array({ms, bytes}));
    }
    const auto folder = workshop() / std::to_string(workshop_id);
    items_[std::to_string(workshop_id)] = {{"download",
                                            {{"total", download.total},
                                             {"steps", steps},
                                             {"finishMs", download.finish_ms},
                                             {"result",
                                              {{"sizeOnDisk", download.size_on_disk},
                                               {"folder", folder.string()},
                                               {"timestamp", download.timestamp}}}}}};
}

void FakeSteamMachine::stop_steam(int result, std::string message) {
    // Written by write_state as the "init" key.
    init_failure_ = json{{"result", result}, {"message", std::move(message)}};
}

void FakeSteamMachine::start_a_process_with_the_library(const fs::path& pid_file, std::string leaves) {
    // Written by write_state as startsHelper and helperLeaves.
    library_process_pid_file_ = pid_file;
    library_process_leaves_ = std::move(leaves);
}

void FakeSteamMachine::write_state() const {
    // persistDownloads is always true, so a finished download stays installed for later runs. The
    // init and helper keys appear only after stop_steam or start_a_process_with_the_library.
    json state{{"persistDownloads", true}, {"items", items_}};
    if (init_failure_) {
        state["init"] = *init_failure_;
    }
    if (library_process_pid_file_) {
        state["startsHelper"] = library_process_pid_file_->string();
        state["helperLeaves"] = library_process_leaves_;
    }
    write_text(state_file(), state.dump());
}

std::map<std::string, std::string> FakeSteamMachine::environment(std::string_view rest_of_path) const {
    // The fake client's bin comes first on PATH: with the default rest, PATH is
    // "<root>/bin:/usr/bin:/bin".
    std::map<std::string, std::string> variables{
        {"HOME", home().string()},
        {"PATH", bin().string() + ":" + std::string(rest_of_path)},
        {"STAND_IN_STEAM_STATE", state_file().string()},
        {"FAKE_GAME_RECORD_DIR", record().string()},
        {"FAKE_GAME_EXE", (dayz() / "DayZ_x64.exe").string()},
        {"FLATPAK_USER_DIR", (home() / ".local/share/flatpak").string()},
        {"FLATPAK_SYSTEM_DIR", (root_ / "system-flatpak").string()},
    };
    // The variable is set only if some custom tool sits in extra_path. A Flatpak Steam takes its
    // value from the metadata instead.
    if (std::ranges::any_of(layout_.custom_tools,
                            [](const CustomTool& custom) { return custom.place == ToolPlace::extra_path; })) {
        variables["STEAM_EXTRA_COMPAT_TOOLS_PATHS"] = extra_tools().string();
    }
    return variables;
}

} // namespace vextral::desktop::testing
