#include "platform/linux/proton_tools.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <system_error>
#include <vextral/core/steam_detection.hpp>
#include <vextral/core/text.hpp>
#include <vextral/core/vdf.hpp>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;
using Tokens = std::vector<std::string>;
using core::equals_ignoring_ascii_case;

// Steam's own Protons by app id. The internal names are the ones Steam's CompatToolMapping holds;
// the app ids are those of the Proton apps in Steam's store (SteamDB lists them).
constexpr ValveProton valve_protons[] = {
    {1493710, "proton_experimental", "Proton Experimental"},
    {2180100, "proton_hotfix", "Proton Hotfix"},
    {858280, "proton_37", "Proton 3.7"},
    {961940, "proton_316", "Proton 3.16"},
    {1054830, "proton_42", "Proton 4.2"},
    {1113280, "proton_411", "Proton 4.11"},
    {1245040, "proton_5", "Proton 5.0"},
    {1420170, "proton_513", "Proton 5.13"},
    {1580130, "proton_63", "Proton 6.3"},
    {1887720, "proton_7", "Proton 7.0"},
    {2348590, "proton_8", "Proton 8.0"},
    {2805730, "proton_9", "Proton 9.0"},
    {3658110, "proton_10", "Proton 10.0"},
};

// The index after the block whose "{" stands at `open`. The walk is flat, so no nesting depth
// can exhaust the stack; an unclosed block runs to the end.
std::size_t after_block(const Tokens& tokens, std::size_t open) {
    std::size_t depth = 0;
    for (std::size_t i = open; i < tokens.size(); ++i) {
        if (tokens[i] == "{") {
            ++depth;
        } else if (tokens[i] == "}") {
            if (--depth == 0) {
                return i + 1;
            }
        }
    }
    return tokens.size();
}

struct Entry {
    std::string_view key;
    std::optional<std::string_view> value; // none for a block
    std::size_t block_open = 0;
};

// The key/value pairs and sub-blocks directly inside the block opening at `open`.
std::vector<Entry> block_entries(const Tokens& tokens, std::size_t open) {
    std::vector<Entry> entries;
    std::size_t i = open + 1;
    while (i + 1 < tokens.size() && tokens[i] != "}") {
        if (tokens[i + 1] == "{") {
            entries.push_back(Entry{tokens[i], std::nullopt, i + 1});
            i = after_block(tokens, i + 1);
        } else if (tokens[i + 1] == "}") {
            break;
        } else {
            entries.push_back(Entry{tokens[i], tokens[i + 1], 0});
            i += 2;
        }
    }
    return entries;
}

// The first block named `key` anywhere in the text, or none.
std::optional<std::size_t> find_block(const Tokens& tokens, std::string_view key) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i + 1] == "{" && equals_ignoring_ascii_case(tokens[i], key)) {
            return i + 1;
        }
    }
    return std::nullopt;
}

// The value of `key` among `entries`, or none.
std::optional<std::string_view> value_of(const std::vector<Entry>& entries, std::string_view key) {
    for (const auto& entry : entries) {
        if (entry.value && equals_ignoring_ascii_case(entry.key, key)) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// The entries of the top-level block named `block`, or none when the text does not begin with it.
std::optional<std::vector<Entry>> top_level_entries(const Tokens& tokens, std::string_view block) {
    if (tokens.size() < 2 || tokens[1] != "{" || !equals_ignoring_ascii_case(tokens[0], block)) {
        return std::nullopt;
    }
    return block_entries(tokens, 1);
}

std::vector<std::uint32_t> version_numbers(std::string_view name) {
    std::vector<std::uint32_t> numbers;
    std::size_t i = 0;
    while (i < name.size()) {
        if (std::isdigit(static_cast<unsigned char>(name[i])) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])) != 0) {
            ++end;
        }
        std::uint32_t number = 0;
        const auto [ptr, error] = std::from_chars(name.data() + i, name.data() + end, number);
        numbers.push_back(error == std::errc{} ? number : UINT32_MAX);
        i = end;
    }
    return numbers;
}

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

// A file name Steam may use for an app's install folder: one plain component.
bool is_plain_folder_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

std::optional<std::uint32_t> parse_app_id(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> split_at_blanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        const auto end = std::min(text.find_first_of(" \t", start), text.size());
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// Listing order is the file system's; sorting keeps the choice among equals repeatable.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    std::ranges::sort(entries, {}, &fs::directory_entry::path);
    return entries;
}

// The tool manifest in `folder` when its program is there as a file.
std::optional<ToolManifest> runnable_manifest(const fs::path& folder) {
    const auto text = core::read_steam_text_file(folder / "toolmanifest.vdf");
    if (!text) {
        return std::nullopt;
    }
    auto manifest = read_tool_manifest(*text);
    if (!manifest || !is_file(folder / manifest->command.front().substr(1))) {
        return std::nullopt;
    }
    return manifest;
}

// The app id in an app manifest's file name, appmanifest_<app id>.acf, or none.
std::optional<std::uint32_t> manifest_app_id(std::string_view file_name) {
    constexpr std::string_view prefix = "appmanifest_";
    constexpr std::string_view suffix = ".acf";
    if (!file_name.starts_with(prefix) || !file_name.ends_with(suffix) ||
        file_name.size() <= prefix.size() + suffix.size()) {
        return std::nullopt;
    }
    return parse_app_id(file_name.substr(prefix.size(), file_name.size() - prefix.size() - suffix.size()));
}

// The name without a trailing suffix in parentheses: "Proton 9.0 (Beta)" is "Proton 9.0".
std::string_view without_suffix(std::string_view name) {
    if (name.ends_with(')')) {
        const auto open = name.rfind(" (");
        if (open != std::string_view::npos) {
            return name.substr(0, open);
        }
    }
    return name;
}

// Steam's own Protons of one library, by their app manifests.
void add_valve_protons(const fs::path& library, std::vector<ProtonTool>& tools) {
    for (const auto& entry : sorted_entries(library / "steamapps")) {
        const auto app_id = manifest_app_id(entry.path().filename().string());
        if (!app_id) {
            continue;
        }
        const auto text = core::read_steam_text_file(entry.path());
        const auto app = text ? read_app_manifest(*text) : std::nullopt;
        if (!app) {
            continue;
        }
        std::optional<std::string> name;
        std::string shown;
        if (const auto known = valve_proton(*app_id)) {
            name = std::string(known->name);
            shown = std::string(known->shown);
        } else {
            // A release newer than this program: by its name, else its folder's.
            name = valve_proton_tool_name(app->name);
            shown = std::string(without_suffix(app->name));
            if (!name) {
                name = valve_proton_tool_name(app->install_dir);
                shown = app->install_dir;
            }
        }
        if (!name) {
            continue;
        }
        const auto folder = real_folder(library / "steamapps/common" / app->install_dir);
        auto manifest = runnable_manifest(folder);
        if (!manifest) {
            continue;
        }
        tools.push_back(ProtonTool{std::move(*name), std::move(shown), folder, library,
                                   std::move(manifest->command), manifest->required_tool});
    }
}

// The custom tools one compatibilitytool.vdf declares; a relative install path is relative to the
// file's folder, an absolute one is named as Steam sees it.
void add_custom_tools(const fs::path& declaration, const FlatpakView& flatpak, bool in_flatpak,
                      std::vector<ProtonTool>& tools) {
    const auto text = core::read_steam_text_file(declaration);
    if (!text) {
        return;
    }
    for (auto& tool : read_compat_tool_manifest(*text)) {
        const fs::path install_path(tool.install_path);
        fs::path folder = declaration.parent_path() / install_path;
        if (install_path.is_absolute()) {
            folder = in_flatpak ? flatpak.from_sandbox(install_path) : install_path;
        }
        folder = real_folder(folder);
        auto manifest = runnable_manifest(folder);
        if (!manifest) {
            continue;
        }
        tools.push_back(ProtonTool{std::move(tool.name),
                                   std::move(tool.display_name),
                                   folder,
                                   {},
                                   std::move(manifest->command),
                                   manifest->required_tool});
    }
}

// Whether Steam gives this internal name to a Proton of its own: a known one, or proton_ and a
// version's digits (a newer release).
bool is_valve_proton_name(std::string_view name) {
    constexpr std::string_view prefix = "proton_";
    if (std::ranges::find(valve_protons, name, &ValveProton::name) != std::end(valve_protons)) {
        return true;
    }
    const auto rest = name.substr(std::min(name.size(), prefix.size()));
    return name.starts_with(prefix) && !rest.empty() &&
           std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; });
}

// The absolute folders of a ':'-separated list, in order; relative and empty entries are passed
// over, as they would name folders by the working folder of whoever reads them.
std::vector<fs::path> absolute_folders(std::string_view list) {
    std::vector<fs::path> folders;
    while (true) {
        const auto colon = list.find(':');
        fs::path folder = fs::path(list.substr(0, colon)).lexically_normal();
        if (!folder.has_filename()) {
            folder = folder.parent_path(); // "/a/b/" is /a/b
        }
        if (folder.is_absolute()) {
            folders.push_back(std::move(folder));
        }
        if (colon == std::string_view::npos) {
            return folders;
        }
        list.remove_prefix(colon + 1);
    }
}

std::string joined_paths(const std::vector<fs::path>& paths) {
    std::string text;
    for (const auto& path : paths) {
        text += (text.empty() ? "" : ", ") + path.string();
    }
    return text;
}

} // namespace

std::optional<ValveProton> valve_proton(std::uint32_t app_id) {
    const auto known = std::ranges::find(valve_protons, app_id, &ValveProton::app_id);
    if (known == std::end(valve_protons)) {
        return std::nullopt;
    }
    return *known;
}

std::optional<std::string> valve_proton_tool_name(std::string_view shown_name) {
    shown_name = without_suffix(shown_name);
    if (shown_name == "Proton Experimental" || shown_name == "Proton - Experimental") {
        return "proton_experimental";
    }
    if (shown_name == "Proton Hotfix") {
        return "proton_hotfix";
    }
    constexpr std::string_view prefix = "Proton ";
    if (!shown_name.starts_with(prefix)) {
        return std::nullopt;
    }
    const auto version = shown_name.substr(prefix.size());
    const auto dot = version.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == version.size()) {
        return std::nullopt;
    }
    const auto major = version.substr(0, dot);
    const auto minor = version.substr(dot + 1);
    const auto digits = [](std::string_view text) {
        return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(major) || !digits(minor)) {
        return std::nullopt;
    }
    std::string name = "proton_";
    name += major;
    if (minor != "0") {
        name += minor;
    }
    return name;
}

std::string compat_tool_shown_name(std::string_view name) {
    // By the names Steam's Tools list shows; the internal name alone cannot say whether proton_513
    // is 5.13 or 51.3.
    const auto known = std::ranges::find(valve_protons, name, &ValveProton::name);
    if (known != std::end(valve_protons)) {
        return std::string(known->shown);
    }
    return fmt::format("\"{}\"", name);
}

std::optional<CompatToolMapping> compat_tool_mapping(std::string_view config_text, std::string_view app_id) {
    const Tokens tokens = core::tokenize_vdf(config_text);
    const auto mapping = find_block(tokens, "CompatToolMapping");
    if (!mapping) {
        return std::nullopt;
    }
    std::optional<CompatToolMapping> fallback;
    for (const auto& app : block_entries(tokens, *mapping)) {
        if (app.value || (app.key != app_id && app.key != "0")) {
            continue;
        }
        const auto name = value_of(block_entries(tokens, app.block_open), "name");
        // An empty name is how Steam records "no tool chosen": the next rule applies.
        if (!name || name->empty()) {
            continue;
        }
        if (app.key == app_id) {
            return CompatToolMapping{std::string(*name), true};
        }
        if (!fallback) {
            fallback = CompatToolMapping{std::string(*name), false};
        }
    }
    return fallback;
}

std::vector<CompatToolDeclaration> read_compat_tool_manifest(std::string_view text) {
    const Tokens tokens = core::tokenize_vdf(text);
    std::vector<CompatToolDeclaration> tools;
    auto declared = find_block(tokens, "compat_tools");
    if (!declared) {
        declared = find_block(tokens, "compat tools");
    }
    if (!declared) {
        return tools;
    }
    for (const auto& tool : block_entries(tokens, *declared)) {
        if (tool.value || tool.key.empty()) {
            continue;
        }
        const auto fields = block_entries(tokens, tool.block_open);
        const auto install_path = value_of(fields, "install_path");
        if (!install_path || install_path->empty()) {
            continue;
        }
        const auto display_name = value_of(fields, "display_name");
        tools.push_back(CompatToolDeclaration{
            std::string(tool.key),
            std::string(display_name && !display_name->empty() ? *display_name : tool.key),
            std::string(*install_path)});
    }
    return tools;
}

std::optional<SteamInstall> find_steam_install(const std::vector<fs::path>& roots,
                                               const fs::path& dayz_library, const FlatpakView& flatpak) {
    std::optional<SteamInstall> first;
    for (const auto& given_root : roots) {
        const auto text = core::read_steam_text_file(given_root / "steamapps/libraryfolders.vdf");
        if (!text) {
            continue;
        }
        const auto root = real_folder(given_root);
        const bool in_flatpak = !flatpak.home.empty() && path_below(root, flatpak.app_folder()).has_value();
        SteamInstall install{root, {root}, in_flatpak};
        for (auto& library : core::read_library_folders(*text)) {
            install.libraries.push_back(real_folder(in_flatpak ? flatpak.from_sandbox(library) : library));
        }
        if (std::ranges::any_of(install.libraries, [&](const fs::path& library) {
                return same_folder(library, dayz_library);
            })) {
            return install;
        }
        if (!first) {
            first = std::move(install);
        }
    }
    return first;
}

std::vector<CompatToolFolder> compat_tool_folders(const SteamInstall& install, const FlatpakView& flatpak,
                                                  std::span<const fs::path> system_folders,
                                                  const std::optional<std::string>& extra_paths) {
    std::vector<CompatToolFolder> folders;
    if (!install.flatpak) {
        for (const auto& folder : system_folders) {
            folders.push_back(CompatToolFolder{folder, {}, folder.string()});
        }
        for (const auto& folder : absolute_folders(extra_paths.value_or(""))) {
            folders.push_back(CompatToolFolder{folder, {}, folder.string()});
        }
    } else {
        for (const auto& named : absolute_folders(flatpak.compat_tools_paths.value_or(""))) {
            CompatToolFolder folder{flatpak.from_sandbox(named), {}, {}};
            for (const auto& extension : flatpak.extensions) {
                if (extension.sandbox.parent_path() == named) {
                    folder.mounted.push_back(extension.folder);
                }
            }
            folder.shown = named == flatpak.extensions_folder
                               ? fmt::format("the Flatpak Steam's compatibility tool extensions ({}.*)",
                                             flatpak_compat_tool_extension)
                               : folder.folder.string();
            folders.push_back(std::move(folder));
        }
    }
    const auto own = install.root / "compatibilitytools.d";
    folders.push_back(CompatToolFolder{own, {}, own.string()});
    return folders;
}

std::vector<ProtonTool> find_proton_tools(const SteamInstall& install, const FlatpakView& flatpak,
                                          std::span<const CompatToolFolder> folders) {
    std::vector<ProtonTool> tools;
    std::vector<fs::path> seen_libraries;
    for (const auto& library : install.libraries) {
        if (std::ranges::any_of(seen_libraries,
                                [&](const fs::path& seen) { return same_folder(seen, library); })) {
            continue;
        }
        seen_libraries.push_back(library);
        std::vector<ProtonTool> found;
        add_valve_protons(library, found);
        for (auto& tool : found) {
            if (std::ranges::find(tools, tool.name, &ProtonTool::name) == tools.end()) {
                tools.push_back(std::move(tool));
            }
        }
    }
    std::vector<ProtonTool> custom;
    for (const auto& place : folders) {
        add_custom_tools(place.folder / "compatibilitytool.vdf", flatpak, install.flatpak, custom);
        std::vector<fs::path> subfolders = place.mounted;
        for (const auto& entry : sorted_entries(place.folder)) {
            std::error_code error;
            if (entry.is_directory(error)) {
                subfolders.push_back(entry.path());
            }
        }
        for (const auto& subfolder : subfolders) {
            add_custom_tools(subfolder / "compatibilitytool.vdf", flatpak, install.flatpak, custom);
        }
    }
    const auto valve_count = tools.size();
    for (auto& tool : custom) {
        const auto end = tools.begin() + static_cast<std::ptrdiff_t>(valve_count);
        if (std::ranges::find(tools.begin(), end, tool.name, &ProtonTool::name) != end) {
            continue; // Steam's own Proton keeps its name
        }
        if (auto earlier = std::ranges::find(tools, tool.name, &ProtonTool::name); earlier != tools.end()) {
            *earlier = std::move(tool);
        } else {
            tools.push_back(std::move(tool));
        }
    }
    return tools;
}

std::expected<ProtonTool, ToolProblem> choose_proton(const std::vector<ProtonTool>& tools,
                                                     const std::optional<CompatToolMapping>& mapping,
                                                     const SteamInstall& install,
                                                     std::span<const CompatToolFolder> folders) {
    const auto named = [&](std::string_view name) {
        return std::ranges::find(tools, name, &ProtonTool::name);
    };
    if (mapping) {
        if (const auto mapped = named(mapping->tool); mapped != tools.end()) {
            return *mapped;
        }
        // Where it was looked for, not where it must go: a tool may live in any of them.
        std::string places;
        if (is_valve_proton_name(mapping->tool)) {
            std::vector<fs::path> libraries;
            for (const auto& library : install.libraries) {
                if (std::ranges::none_of(libraries,
                                         [&](const fs::path& seen) { return same_folder(seen, library); })) {
                    libraries.push_back(library);
                }
            }
            places = fmt::format("none of your Steam libraries ({})", joined_paths(libraries));
        } else {
            std::string shown;
            for (const auto& folder : folders) {
                shown += (shown.empty() ? "" : ", ") + folder.shown;
            }
            places = fmt::format("none of the folders Steam reads compatibility tools from ({})", shown);
        }
        const auto install_it =
            is_valve_proton_name(mapping->tool) ? "Install it from Steam's Tools" : "Install it";
        const auto tool = compat_tool_shown_name(mapping->tool);
        if (mapping->for_the_app) {
            return std::unexpected(
                ToolProblem{fmt::format("DayZ is set in Steam to run with {}, which is in {}", tool, places),
                            fmt::format("{}, or choose another tool under DayZ's Properties, Compatibility.",
                                        install_it)});
        }
        return std::unexpected(ToolProblem{
            fmt::format("Steam's default compatibility tool, {}, is in {}", tool, places),
            fmt::format("{}, or choose another one in Steam's Settings, Compatibility.", install_it)});
    }
    // Experimental and Hotfix carry no numbers; no older numbered build may win over them.
    for (const std::string_view preferred : {"proton_experimental", "proton_hotfix"}) {
        if (const auto tool = named(preferred); tool != tools.end()) {
            return *tool;
        }
    }
    const ProtonTool* newest = nullptr;
    std::vector<std::uint32_t> newest_version;
    for (const auto& tool : tools) {
        if (tool.library.empty() || !tool.name.starts_with("proton_")) {
            continue;
        }
        auto version = version_numbers(tool.display_name);
        if (newest == nullptr || std::ranges::lexicographical_compare(newest_version, version)) {
            newest = &tool;
            newest_version = std::move(version);
        }
    }
    if (newest == nullptr) {
        return std::unexpected(ToolProblem{"no Proton of Steam's own is installed",
                                           "Install Proton Experimental from Steam's Tools, or choose a "
                                           "compatibility tool under DayZ's Properties, Compatibility."});
    }
    return *newest;
}

std::optional<std::string_view> steam_tool_name(std::uint32_t app_id) {
    switch (app_id) {
    case 1070560:
        return "Steam Linux Runtime 1.0 (scout)";
    case 1391110:
        return "Steam Linux Runtime 2.0 (soldier)";
    case 1628350:
        return "Steam Linux Runtime 3.0 (sniper)";
    case 4183110:
        return "Steam Linux Runtime 4.0";
    case battleye_runtime_app_id:
        return "Proton BattlEye Runtime";
    default:
        return std::nullopt;
    }
}

std::optional<ToolManifest> read_tool_manifest(std::string_view toolmanifest_text) {
    const Tokens tokens = core::tokenize_vdf(toolmanifest_text);
    const auto entries = top_level_entries(tokens, "manifest");
    if (!entries) {
        return std::nullopt;
    }
    const auto command_line = value_of(*entries, "commandline");
    if (!command_line) {
        return std::nullopt;
    }
    ToolManifest manifest{split_at_blanks(*command_line), std::nullopt};
    // The program is named from the tool's own folder; one that would lead out of it is no tool.
    if (manifest.command.empty() || !manifest.command.front().starts_with('/')) {
        return std::nullopt;
    }
    const fs::path program = fs::path(manifest.command.front()).relative_path();
    if (program.empty() || !program.has_filename() ||
        std::ranges::any_of(program, [](const fs::path& part) { return part == ".." || part == "."; })) {
        return std::nullopt;
    }
    if (const auto required = value_of(*entries, "require_tool_appid")) {
        manifest.required_tool = parse_app_id(*required);
    }
    return manifest;
}

std::optional<AppManifest> read_app_manifest(std::string_view appmanifest_text) {
    const Tokens tokens = core::tokenize_vdf(appmanifest_text);
    const auto entries = top_level_entries(tokens, "AppState");
    if (!entries) {
        return std::nullopt;
    }
    const auto install_dir = value_of(*entries, "installdir");
    // A name that is not one plain folder would lead out of steamapps/common.
    if (!install_dir || !is_plain_folder_name(*install_dir)) {
        return std::nullopt;
    }
    return AppManifest{std::string(value_of(*entries, "name").value_or("")), std::string(*install_dir)};
}

std::optional<InstalledTool> find_installed_tool(const SteamInstall& install, std::uint32_t app_id) {
    const auto manifest_name = "appmanifest_" + std::to_string(app_id) + ".acf";
    for (const auto& library : install.libraries) {
        const auto text = core::read_steam_text_file(library / "steamapps" / manifest_name);
        const auto app = text ? read_app_manifest(*text) : std::nullopt;
        if (!app) {
            continue;
        }
        const auto folder = real_folder(library / "steamapps/common" / app->install_dir);
        if (!is_folder(folder)) {
            continue;
        }
        InstalledTool tool{app_id, folder, library, {}};
        if (const auto manifest_text = core::read_steam_text_file(folder / "toolmanifest.vdf")) {
            if (auto manifest = read_tool_manifest(*manifest_text)) {
                tool.command = std::move(manifest->command);
            }
        }
        return tool;
    }
    return std::nullopt;
}

} // namespace vextral::desktop::platform
