#include "platform/linux/proton_tools.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <vextral/core/steam_detection.hpp>
#include <vextral/core/vdf.hpp>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;
using Tokens = std::vector<std::string>;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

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

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

// The part of `path` below `folder` (empty for the folder itself), when `path` lies inside it as
// written; both are compared in their lexically normal forms.
std::optional<fs::path> below(const fs::path& path, const fs::path& folder) {
    const auto normal = path.lexically_normal();
    auto base = folder.lexically_normal();
    if (!base.has_filename()) {
        base = base.parent_path();
    }
    auto [stop, at] = std::ranges::mismatch(base, normal);
    if (stop != base.end()) {
        return std::nullopt;
    }
    fs::path rest;
    for (; at != normal.end(); ++at) {
        if (!at->empty()) {
            rest /= *at;
        }
    }
    return rest;
}

bool is_within(const fs::path& path, const fs::path& folder) {
    return below(path, folder).has_value() || same_folder(path, folder);
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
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

// The value of `key` directly inside the top-level block named `block`, or none.
std::optional<std::string> top_level_value(std::string_view text, std::string_view block,
                                           std::string_view key) {
    const Tokens tokens = core::tokenize_vdf(text);
    if (tokens.size() < 2 || tokens[1] != "{" || !equals_ignoring_ascii_case(tokens[0], block)) {
        return std::nullopt;
    }
    for (const auto& entry : block_entries(tokens, 1)) {
        if (entry.value && equals_ignoring_ascii_case(entry.key, key)) {
            return std::string(*entry.value);
        }
    }
    return std::nullopt;
}

std::vector<fs::path> sorted_subfolders(const fs::path& folder) {
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code type_error;
        if (it->is_directory(type_error)) {
            folders.push_back(it->path());
        }
    }
    // Listing order is the file system's; sorting keeps the choice among equals repeatable.
    std::ranges::sort(folders);
    return folders;
}

} // namespace

std::optional<std::string> valve_proton_tool_name(std::string_view folder_name) {
    if (folder_name == "Proton - Experimental") {
        return "proton_experimental";
    }
    if (folder_name == "Proton Hotfix") {
        return "proton_hotfix";
    }
    constexpr std::string_view prefix = "Proton ";
    if (!folder_name.starts_with(prefix)) {
        return std::nullopt;
    }
    const auto version = folder_name.substr(prefix.size());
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

std::optional<std::string> compat_tool_for_app(std::string_view config_text, std::string_view app_id) {
    const Tokens tokens = core::tokenize_vdf(config_text);
    const auto mapping = find_block(tokens, "CompatToolMapping");
    if (!mapping) {
        return std::nullopt;
    }
    for (const auto& app : block_entries(tokens, *mapping)) {
        if (app.value || app.key != app_id) {
            continue;
        }
        for (const auto& field : block_entries(tokens, app.block_open)) {
            if (field.value && equals_ignoring_ascii_case(field.key, "name") && !field.value->empty()) {
                return std::string(*field.value);
            }
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> read_compat_tool_manifest(std::string_view text) {
    const Tokens tokens = core::tokenize_vdf(text);
    std::vector<std::pair<std::string, std::string>> tools;
    const auto declared = find_block(tokens, "compat_tools");
    if (!declared) {
        return tools;
    }
    for (const auto& tool : block_entries(tokens, *declared)) {
        if (tool.value) {
            continue;
        }
        for (const auto& field : block_entries(tokens, tool.block_open)) {
            if (field.value && equals_ignoring_ascii_case(field.key, "install_path")) {
                tools.emplace_back(std::string(tool.key), std::string(*field.value));
                break;
            }
        }
    }
    return tools;
}

std::optional<SteamInstall> find_steam_install(const std::vector<fs::path>& roots,
                                               const fs::path& dayz_library, const FlatpakView& flatpak) {
    std::optional<SteamInstall> first;
    for (const auto& root : roots) {
        const auto text = core::read_steam_text_file(root / "steamapps/libraryfolders.vdf");
        if (!text) {
            continue;
        }
        const bool in_flatpak = !flatpak.home.empty() && is_within(root, flatpak.app_folder());
        SteamInstall install{root, {root}, in_flatpak};
        for (auto& library : core::read_library_folders(*text)) {
            install.libraries.push_back(in_flatpak ? flatpak.from_sandbox(library) : std::move(library));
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

std::vector<ProtonTool> find_proton_tools(const SteamInstall& install) {
    std::vector<ProtonTool> tools;
    std::vector<fs::path> seen;
    // Versions come from the names people read ("Proton 5.13", "GE-Proton9-20"), not from
    // Steam's internal names, where proton_513 would outrank proton_9.
    const auto add = [&](std::string name, const fs::path& folder, std::string_view shown,
                         const fs::path& library) {
        if (!is_file(folder / "proton")) {
            return;
        }
        if (std::ranges::any_of(seen, [&](const fs::path& known) { return same_folder(known, folder); })) {
            return;
        }
        seen.push_back(folder);
        tools.push_back(ProtonTool{std::move(name), folder, version_numbers(shown), library});
    };
    for (const auto& library : install.libraries) {
        for (const auto& folder : sorted_subfolders(library / "steamapps/common")) {
            const auto shown = folder.filename().string();
            if (auto name = valve_proton_tool_name(shown)) {
                add(std::move(*name), folder, shown, library);
            }
        }
    }
    for (const auto& folder : sorted_subfolders(install.root / "compatibilitytools.d")) {
        const auto manifest = core::read_steam_text_file(folder / "compatibilitytool.vdf");
        if (!manifest) {
            continue;
        }
        for (const auto& [name, install_path] : read_compat_tool_manifest(*manifest)) {
            const fs::path relative(install_path);
            // A manifest may only point inside its own folder.
            if (relative.is_absolute() ||
                std::ranges::any_of(relative, [](const fs::path& part) { return part == ".."; })) {
                continue;
            }
            add(name, (folder / relative).lexically_normal(), name, {});
        }
    }
    return tools;
}

std::optional<ProtonTool> choose_proton(const std::vector<ProtonTool>& tools,
                                        const std::optional<std::string>& mapped_name) {
    if (mapped_name) {
        const auto mapped = std::ranges::find(tools, *mapped_name, &ProtonTool::name);
        if (mapped != tools.end()) {
            return *mapped;
        }
    }
    const ProtonTool* newest = nullptr;
    for (const auto& tool : tools) {
        if (newest == nullptr || std::ranges::lexicographical_compare(newest->version, tool.version)) {
            newest = &tool;
        }
    }
    if (newest == nullptr) {
        return std::nullopt;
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

std::optional<std::uint32_t> required_tool_app_id(std::string_view toolmanifest_text) {
    const auto value = top_level_value(toolmanifest_text, "manifest", "require_tool_appid");
    if (!value) {
        return std::nullopt;
    }
    return parse_app_id(*value);
}

std::optional<std::string> app_install_dir(std::string_view appmanifest_text) {
    auto value = top_level_value(appmanifest_text, "AppState", "installdir");
    // A name that is not one plain folder would lead out of steamapps/common.
    if (!value || !is_plain_folder_name(*value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<InstalledTool> find_installed_tool(const SteamInstall& install, std::uint32_t app_id) {
    const auto manifest_name = "appmanifest_" + std::to_string(app_id) + ".acf";
    for (const auto& library : install.libraries) {
        const auto text = core::read_steam_text_file(library / "steamapps" / manifest_name);
        if (!text) {
            continue;
        }
        const auto folder_name = app_install_dir(*text);
        if (!folder_name) {
            continue;
        }
        const auto folder = library / "steamapps/common" / *folder_name;
        if (is_folder(folder)) {
            return InstalledTool{app_id, folder, library};
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> proton_required_tool(const ProtonTool& proton) {
    const auto text = core::read_steam_text_file(proton.folder / "toolmanifest.vdf");
    if (!text) {
        return std::nullopt;
    }
    return required_tool_app_id(*text);
}

fs::path FlatpakView::app_folder() const {
    return home / ".var/app" / flatpak_steam_app;
}

fs::path FlatpakView::to_sandbox(const fs::path& path) const {
    if (auto rest = below(path, app_folder())) {
        return rest->empty() ? home : home / *rest;
    }
    return path;
}

fs::path FlatpakView::from_sandbox(const fs::path& path) const {
    if (below(path, app_folder())) {
        return path;
    }
    if (auto rest = below(path, home)) {
        return rest->empty() ? app_folder() : app_folder() / *rest;
    }
    return path;
}

} // namespace vextral::desktop::platform
