#include "platform/linux/proton_tools.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>
#include <vextral/core/steam_detection.hpp>
#include <vextral/core/text.hpp>
#include <vextral/core/vdf.hpp>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;
using Tokens = std::vector<core::VdfToken>;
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
        if (tokens[i].opens()) {
            ++depth;
        } else if (tokens[i].closes()) {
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
    while (i + 1 < tokens.size() && !tokens[i].closes()) {
        if (tokens[i + 1].opens()) {
            entries.push_back(Entry{tokens[i].text, std::nullopt, i + 1});
            i = after_block(tokens, i + 1);
        } else if (tokens[i + 1].closes()) {
            break;
        } else {
            entries.push_back(Entry{tokens[i].text, tokens[i + 1].text, 0});
            i += 2;
        }
    }
    return entries;
}

// The first block named `key` anywhere in the text, or none.
std::optional<std::size_t> find_block(const Tokens& tokens, std::string_view key) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i + 1].opens() && equals_ignoring_ascii_case(tokens[i].text, key)) {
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
    if (tokens.size() < 2 || !tokens[1].opens() || !equals_ignoring_ascii_case(tokens[0].text, block)) {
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

bool is_missing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// The fault of a path that could not be read or listed: missing, or unreadable for that error.
ToolFault fault_of(const fs::path& path, const std::error_code& error) {
    if (is_missing(error)) {
        return ToolFault{ToolFault::Kind::missing, path};
    }
    return ToolFault{ToolFault::Kind::unreadable, path, error};
}

// Listing order is the file system's; sorting keeps the choice among equals repeatable. Fails
// with why the folder could not be listed.
std::expected<std::vector<fs::directory_entry>, std::error_code> sorted_entries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return std::unexpected(error);
    }
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    std::ranges::sort(entries, {}, &fs::directory_entry::path);
    return entries;
}

// Why Steam could not look into `folder`: missing, not a folder, or not readable by this user.
std::optional<ToolFault> folder_fault(const fs::path& folder) {
    std::error_code error;
    const auto status = fs::status(folder, error);
    if (error) {
        return fault_of(folder, error);
    }
    if (!fs::is_directory(status)) {
        return ToolFault{ToolFault::Kind::missing, folder};
    }
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        return fault_of(folder, std::error_code(errno, std::generic_category()));
    }
    ::close(opened);
    return std::nullopt;
}

// A small text file Steam reads (a tool manifest, an app manifest, a compatibilitytool.vdf), or
// why it cannot be had: missing (or not a file), unreadable, or damaged (too large, not UTF-8).
std::expected<std::string, ToolFault> read_tool_file(const fs::path& file) {
    std::error_code error;
    const auto status = fs::status(file, error);
    if (error) {
        return std::unexpected(fault_of(file, error));
    }
    if (!fs::is_regular_file(status)) {
        return std::unexpected(ToolFault{ToolFault::Kind::missing, file});
    }
    // Opened once here only to tell a refusal from damage: the reader below says neither.
    const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0) {
        return std::unexpected(fault_of(file, std::error_code(errno, std::generic_category())));
    }
    ::close(opened);
    auto text = core::read_steam_text_file(file);
    if (!text) {
        return std::unexpected(ToolFault{ToolFault::Kind::damaged, file});
    }
    return std::move(*text);
}

// The tool manifest in `folder` when the program it names is there and may be run; else what
// keeps Steam from running the tool.
std::expected<ToolManifest, ToolFault> runnable_manifest(const fs::path& folder) {
    if (auto fault = folder_fault(folder)) {
        return std::unexpected(std::move(*fault));
    }
    const auto file = folder / "toolmanifest.vdf";
    const auto text = read_tool_file(file);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto manifest = read_tool_manifest(*text);
    if (!manifest) {
        return std::unexpected(ToolFault{ToolFault::Kind::damaged, file});
    }
    const auto program = folder / manifest->command.front().substr(1);
    std::error_code error;
    const auto status = fs::status(program, error);
    if (error) {
        return std::unexpected(fault_of(program, error));
    }
    if (!fs::is_regular_file(status)) {
        return std::unexpected(ToolFault{ToolFault::Kind::missing, program});
    }
    if (::access(program.c_str(), X_OK) != 0) {
        return std::unexpected(ToolFault{ToolFault::Kind::not_runnable, program});
    }
    return std::move(*manifest);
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

// A tool as found, with its command line, or with what keeps Steam from running it.
ProtonTool found_tool(std::string name, std::string shown, const fs::path& folder, const fs::path& library,
                      std::expected<ToolManifest, ToolFault> manifest) {
    ProtonTool tool{std::move(name), std::move(shown), folder, library, {}, std::nullopt};
    if (manifest) {
        tool.command = std::move(manifest->command);
        tool.required_tool = manifest->required_tool;
    } else {
        tool.fault = std::move(manifest.error());
    }
    return tool;
}

// Steam's own Protons of one library, by their app manifests; the library's steamapps folder or
// app manifests that cannot be read go to `unreadable`, where the name they stand for is unknown.
void add_valve_protons(const fs::path& library, std::vector<ProtonTool>& tools,
                       std::vector<ToolFault>& unreadable) {
    const auto steamapps = library / "steamapps";
    const auto entries = sorted_entries(steamapps);
    if (!entries) {
        if (!is_missing(entries.error())) {
            unreadable.push_back(fault_of(steamapps, entries.error()));
        }
        return;
    }
    for (const auto& entry : *entries) {
        const auto app_id = manifest_app_id(entry.path().filename().string());
        if (!app_id) {
            continue;
        }
        const auto known = valve_proton(*app_id);
        const auto text = read_tool_file(entry.path());
        if (!text) {
            // Steam counts the app installed; only its record cannot be read.
            if (text.error().kind == ToolFault::Kind::unreadable && known) {
                tools.push_back(found_tool(std::string(known->name), std::string(known->shown),
                                           steamapps / "common", library, std::unexpected(text.error())));
            } else if (text.error().kind == ToolFault::Kind::unreadable) {
                unreadable.push_back(text.error());
            }
            continue;
        }
        const auto app = read_app_manifest(*text);
        if (!app) {
            continue;
        }
        std::optional<std::string> name;
        std::string shown;
        if (known) {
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
        const auto folder = real_folder(steamapps / "common" / app->install_dir);
        tools.push_back(
            found_tool(std::move(*name), std::move(shown), folder, library, runnable_manifest(folder)));
    }
}

// The custom tools one compatibilitytool.vdf declares; a relative install path is relative to the
// file's folder, an absolute one is named as Steam sees it. A declaration that cannot be read goes
// to `unreadable`.
void add_custom_tools(const fs::path& declaration, const FlatpakView& flatpak, bool in_flatpak,
                      std::vector<ProtonTool>& tools, std::vector<ToolFault>& unreadable) {
    const auto text = read_tool_file(declaration);
    if (!text) {
        if (text.error().kind == ToolFault::Kind::unreadable) {
            unreadable.push_back(text.error());
        }
        return;
    }
    for (auto& tool : read_compat_tool_manifest(*text)) {
        const fs::path install_path(tool.install_path);
        fs::path folder = declaration.parent_path() / install_path;
        if (install_path.is_absolute()) {
            folder = in_flatpak ? flatpak.from_sandbox(install_path) : install_path;
        }
        folder = real_folder(folder);
        tools.push_back(found_tool(std::move(tool.name), std::move(tool.display_name), folder, {},
                                   runnable_manifest(folder)));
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

bool denied(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// Where a mapped tool may be that could not be read, and why, completing "…, which ": "may be in
// <folder>: your user may not read that folder", "may be declared in <file>: …", "may be in <a> or
// <b>: they could not be read".
std::string unreadable_places(const std::vector<ToolFault>& places) {
    std::vector<fs::path> paths;
    bool all_denied = true;
    for (const auto& place : places) {
        if (std::ranges::find(paths, place.path) == paths.end()) {
            paths.push_back(place.path);
        }
        all_denied = all_denied && denied(place.error);
    }
    if (paths.size() > 1) {
        std::string named;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            named += (i == 0 ? "" : i + 1 == paths.size() ? " or " : ", ") + paths[i].string();
        }
        return fmt::format("may be in {}: {}", named,
                           all_denied ? "your user may not read them" : "they could not be read");
    }
    std::error_code error;
    const bool folder = fs::is_directory(paths.front(), error);
    return fmt::format("may be {} {}: {} {}", folder ? "in" : "declared in", paths.front().string(),
                       all_denied ? "your user may not read that" : "that", folder ? "folder" : "file") +
           (all_denied ? "" : " could not be read");
}

// The faults of a place Steam cannot see into, kept once each.
void add_unreadable(std::vector<ToolFault>& places, const ToolFault& fault) {
    if (std::ranges::find(places, fault) == places.end()) {
        places.push_back(fault);
    }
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
            // The merged folder holds links to what the utilities ship: a file among them is the
            // folder's own compatibilitytool.vdf, a folder a tool's.
            for (const auto& entry : flatpak.merged_tools) {
                if (entry.sandbox.parent_path() != named) {
                    continue;
                }
                if (entry.sandbox.filename() == "compatibilitytool.vdf") {
                    folder.declaration = entry.folder;
                } else {
                    folder.mounted.push_back(entry.folder);
                }
            }
            if (named == flatpak.extensions_folder) {
                folder.shown = fmt::format("the Flatpak Steam's compatibility tool extensions ({}.*)",
                                           flatpak_compat_tool_extension);
            } else if (named == flatpak.merged_tools_folder) {
                folder.shown =
                    fmt::format("the Flatpak Steam's utility extensions ({}.*)", flatpak_utility_extension);
            } else {
                folder.shown = folder.folder.string();
            }
            folders.push_back(std::move(folder));
        }
    }
    const auto own = install.root / "compatibilitytools.d";
    folders.push_back(CompatToolFolder{own, {}, own.string()});
    return folders;
}

FoundTools find_proton_tools(const SteamInstall& install, const FlatpakView& flatpak,
                             std::span<const CompatToolFolder> folders) {
    FoundTools found;
    auto& tools = found.tools;
    std::vector<fs::path> seen_libraries;
    for (const auto& library : install.libraries) {
        if (std::ranges::any_of(seen_libraries,
                                [&](const fs::path& seen) { return same_folder(seen, library); })) {
            continue;
        }
        seen_libraries.push_back(library);
        std::vector<ProtonTool> in_library;
        add_valve_protons(library, in_library, found.unreadable_libraries);
        for (auto& tool : in_library) {
            const auto earlier = std::ranges::find(tools, tool.name, &ProtonTool::name);
            if (earlier == tools.end()) {
                tools.push_back(std::move(tool));
            } else if (earlier->fault && !tool.fault) {
                *earlier = std::move(tool); // a stale record elsewhere does not hide the intact install
            }
        }
    }
    std::vector<ProtonTool> custom;
    for (const auto& place : folders) {
        const auto declaration =
            place.declaration.empty() ? place.folder / "compatibilitytool.vdf" : place.declaration;
        add_custom_tools(declaration, flatpak, install.flatpak, custom, found.unreadable_tool_folders);
        std::vector<fs::path> subfolders = place.mounted;
        const auto entries = sorted_entries(place.folder);
        if (!entries && !is_missing(entries.error())) {
            add_unreadable(found.unreadable_tool_folders, fault_of(place.folder, entries.error()));
        }
        for (const auto& entry : entries.value_or(std::vector<fs::directory_entry>{})) {
            std::error_code error;
            if (entry.is_directory(error)) {
                subfolders.push_back(entry.path());
            }
        }
        for (const auto& subfolder : subfolders) {
            // A folder that cannot be entered is named itself, not the file Steam looks for in it.
            if (const auto fault = folder_fault(subfolder)) {
                if (fault->kind == ToolFault::Kind::unreadable) {
                    add_unreadable(found.unreadable_tool_folders, *fault);
                }
                continue;
            }
            add_custom_tools(subfolder / "compatibilitytool.vdf", flatpak, install.flatpak, custom,
                             found.unreadable_tool_folders);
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
    return found;
}

std::string describe_fault(const ToolFault& fault, const fs::path& folder) {
    const auto inside = path_below(fault.path, folder);
    // "its folder <folder>", "its proton in <folder>", or the path itself when it is elsewhere.
    const auto its = [&] {
        if (!inside) {
            return fault.path.string();
        }
        if (inside->empty()) {
            return fmt::format("its folder {}", folder.string());
        }
        return fmt::format("its {} in {}", inside->string(), folder.string());
    };
    switch (fault.kind) {
    case ToolFault::Kind::missing:
        if (!inside) {
            return fmt::format("is installed but incomplete: {} is missing", fault.path.string());
        }
        if (inside->empty()) {
            return fmt::format("is installed but incomplete: its folder {} is missing", folder.string());
        }
        return fmt::format("is installed but incomplete: its {} is missing from {}", inside->string(),
                           folder.string());
    case ToolFault::Kind::damaged:
        return fmt::format("is installed but incomplete: {} is damaged", its());
    case ToolFault::Kind::not_runnable:
        return fmt::format("is installed, but {} may not be run", its());
    case ToolFault::Kind::unreadable:
        if (denied(fault.error)) {
            return fmt::format("is installed, but your user may not read {}", its());
        }
        return fmt::format("is installed, but {} could not be read", its());
    }
    return "is installed but cannot be run";
}

std::string fault_todo(const ToolFault& fault, std::string_view shown, bool steam_tool) {
    if (fault.kind == ToolFault::Kind::unreadable) {
        return "Make it readable for your user again, then join again.";
    }
    if (steam_tool) {
        // Steam's own repair of a damaged tool, in the words of its Properties page (Valve's answer
        // in steam-for-linux issue 7365: "Verify integrity of tool files").
        return fmt::format(
            "Verify it in Steam (Library, {}, Properties, Installed Files, Verify integrity of "
            "tool files), then join again.",
            shown);
    }
    return "Install it again, then join again.";
}

std::expected<ProtonTool, ToolProblem> choose_proton(const FoundTools& found,
                                                     const std::optional<CompatToolMapping>& mapping,
                                                     const SteamInstall& install,
                                                     std::span<const CompatToolFolder> folders) {
    const auto& tools = found.tools;
    const auto named = [&](std::string_view name) {
        return std::ranges::find(tools, name, &ProtonTool::name);
    };
    // The tool Steam would run, with what keeps it from running: never another in its place.
    const auto chosen = [&](const ProtonTool& tool) -> std::expected<ProtonTool, ToolProblem> {
        if (!tool.fault) {
            return tool;
        }
        const bool steam_tool = !tool.library.empty();
        const auto shown = steam_tool ? tool.display_name : fmt::format("\"{}\"", tool.display_name);
        const auto clause = describe_fault(*tool.fault, tool.folder);
        std::string what;
        if (!mapping) {
            what = fmt::format("Steam would run DayZ with {}, which {}", shown, clause);
        } else if (mapping->for_the_app) {
            what = fmt::format("DayZ is set in Steam to run with {}, which {}", shown, clause);
        } else {
            what = fmt::format("Steam's default compatibility tool, {}, {}", shown, clause);
        }
        return std::unexpected(
            ToolProblem{std::move(what), fault_todo(*tool.fault, tool.display_name, steam_tool)});
    };
    if (mapping) {
        if (const auto mapped = named(mapping->tool); mapped != tools.end()) {
            return chosen(*mapped);
        }
        const bool valve = is_valve_proton_name(mapping->tool);
        const auto tool = compat_tool_shown_name(mapping->tool);
        // A place Steam cannot see into may hold it: that is what to mend. A Proton this program
        // knows is never behind an app manifest of another app id.
        auto hidden = valve ? found.unreadable_libraries : found.unreadable_tool_folders;
        if (std::ranges::find(valve_protons, mapping->tool, &ValveProton::name) != std::end(valve_protons)) {
            std::erase_if(hidden, [](const ToolFault& fault) {
                return manifest_app_id(fault.path.filename().string()).has_value();
            });
        }
        if (!hidden.empty()) {
            const auto places = unreadable_places(hidden);
            const auto todo = valve ? "Make it readable for your user again, then join again."
                                    : "Make it readable for your user again, or install the tool again, then "
                                      "join again.";
            if (mapping->for_the_app) {
                return std::unexpected(ToolProblem{
                    fmt::format("DayZ is set in Steam to run with {}, which {}", tool, places), todo});
            }
            return std::unexpected(
                ToolProblem{fmt::format("Steam's default compatibility tool, {}, {}", tool, places), todo});
        }
        // Where it was looked for, not where it must go: a tool may live in any of them.
        std::string places;
        if (valve) {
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
        const auto install_it = valve ? "Install it from Steam's Tools" : "Install it";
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
            return chosen(*tool);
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
    if (newest != nullptr) {
        return chosen(*newest);
    }
    if (!found.unreadable_libraries.empty()) {
        return std::unexpected(ToolProblem{fmt::format("no Proton of Steam's own was found, and one {}",
                                                       unreadable_places(found.unreadable_libraries)),
                                           "Make it readable for your user again, then join again."});
    }
    return std::unexpected(ToolProblem{"no Proton of Steam's own is installed",
                                       "Install Proton Experimental from Steam's Tools, or choose a "
                                       "compatibility tool under DayZ's Properties, Compatibility."});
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
    std::optional<InstalledTool> faulty;
    for (const auto& library : install.libraries) {
        const auto text = read_tool_file(library / "steamapps" / manifest_name);
        if (!text) {
            if (text.error().kind == ToolFault::Kind::unreadable && !faulty) {
                faulty = InstalledTool{app_id, library / "steamapps/common", library, {}, text.error()};
            }
            continue;
        }
        const auto app = read_app_manifest(*text);
        if (!app) {
            continue;
        }
        const auto folder = real_folder(library / "steamapps/common" / app->install_dir);
        if (auto fault = folder_fault(folder)) {
            if (!faulty) {
                faulty = InstalledTool{app_id, folder, library, {}, std::move(*fault)};
            }
            continue;
        }
        InstalledTool tool{app_id, folder, library, {}, std::nullopt};
        if (const auto manifest_text = read_tool_file(folder / "toolmanifest.vdf")) {
            if (auto manifest = read_tool_manifest(*manifest_text)) {
                tool.command = std::move(manifest->command);
            }
        }
        return tool;
    }
    return faulty;
}

std::optional<InstalledTool> find_runtime_tool(const SteamInstall& install, std::uint32_t app_id) {
    auto tool = find_installed_tool(install, app_id);
    if (!tool || tool->fault) {
        return tool;
    }
    auto manifest = runnable_manifest(tool->folder);
    if (!manifest) {
        tool->command.clear();
        tool->fault = std::move(manifest.error());
    }
    return tool;
}

} // namespace vextral::desktop::platform
