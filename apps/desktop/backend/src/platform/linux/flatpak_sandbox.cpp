#include "platform/linux/flatpak_sandbox.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vextral/core/steam_detection.hpp>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The last "filesystems" value of the [Context] group, as written.
std::optional<std::string_view> context_filesystems(std::string_view key_file) {
    std::optional<std::string_view> value;
    bool in_context = false;
    while (!key_file.empty()) {
        const auto end = key_file.find('\n');
        const auto line = trim_blanks(key_file.substr(0, end));
        key_file.remove_prefix(end == std::string_view::npos ? key_file.size() : end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            in_context = line == "[Context]";
            continue;
        }
        const auto equals = line.find('=');
        if (in_context && equals != std::string_view::npos &&
            trim_blanks(line.substr(0, equals)) == "filesystems") {
            value = trim_blanks(line.substr(equals + 1));
        }
    }
    return value;
}

// The entries of a key-file string list: ';' ends an entry, and a backslash escapes the next
// character (\s a space, \t, \n and \r as in C, any other as itself).
std::vector<std::string> list_entries(std::string_view list) {
    std::vector<std::string> entries;
    std::string entry;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == ';') {
            entries.push_back(std::move(entry));
            entry.clear();
        } else if (c == '\\' && i + 1 < list.size()) {
            const char next = list[++i];
            entry.push_back(next == 's'   ? ' '
                            : next == 't' ? '\t'
                            : next == 'n' ? '\n'
                            : next == 'r' ? '\r'
                                          : next);
        } else {
            entry.push_back(c);
        }
    }
    entries.push_back(std::move(entry));
    return entries;
}

// The entry without its access mode: "~/Games:ro" is "~/Games".
std::string_view without_mode(std::string_view entry) {
    for (const std::string_view mode : {":ro", ":rw", ":create", ":reset"}) {
        if (entry.ends_with(mode)) {
            return entry.substr(0, entry.size() - mode.size());
        }
    }
    return entry;
}

// The folder of the home an entry grants, relative to the home in its normal form (empty: the
// whole home), or none when it grants nothing under the home or leads out of it with "..".
std::optional<fs::path> home_folder_of(std::string_view entry, const fs::path& home) {
    fs::path relative;
    if (entry == "~" || entry == "home" || entry == "host") {
        return fs::path();
    }
    if (entry.starts_with("~/")) {
        relative = fs::path(entry.substr(2)).relative_path();
    } else if (entry.starts_with('/')) {
        auto inside = path_below(fs::path(entry), home);
        if (!inside) {
            return std::nullopt;
        }
        relative = std::move(*inside);
    } else {
        // The XDG folders a grant may name, at their places under the home.
        const std::pair<std::string_view, std::string_view> xdg[] = {
            {"xdg-data", ".local/share"}, {"xdg-config", ".config"}, {"xdg-cache", ".cache"}};
        const auto known = std::ranges::find_if(xdg, [&](const auto& pair) {
            return entry == pair.first || entry.starts_with(std::string(pair.first) + "/");
        });
        if (known == std::end(xdg)) {
            return std::nullopt;
        }
        relative = fs::path(known->second);
        if (entry.size() > known->first.size()) {
            relative /= fs::path(entry.substr(known->first.size() + 1)).relative_path();
        }
    }
    if (std::ranges::any_of(relative, [](const fs::path& part) { return part == ".."; })) {
        return std::nullopt;
    }
    relative = relative.lexically_normal();
    if (!relative.empty() && !relative.has_filename()) {
        relative = relative.parent_path();
    }
    return relative == "." ? fs::path() : relative;
}

} // namespace

fs::path real_folder(const fs::path& path) {
    std::error_code error;
    auto real = fs::canonical(path, error);
    return error ? path : real;
}

std::optional<fs::path> path_below(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) {
        return std::nullopt;
    }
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

bool FlatpakHomeAccess::covers(const fs::path& relative) const {
    return whole_home || std::ranges::any_of(folders, [&](const fs::path& folder) {
               return path_below(relative, folder).has_value();
           });
}

void apply_flatpak_filesystems(std::string_view key_file, const fs::path& home, FlatpakHomeAccess& access) {
    const auto list = context_filesystems(key_file);
    if (!list) {
        return;
    }
    for (const auto& written : list_entries(*list)) {
        std::string_view entry = written;
        const bool removes = entry.starts_with('!');
        if (removes) {
            entry.remove_prefix(1);
        }
        const auto folder = home_folder_of(without_mode(entry), home);
        if (!folder) {
            continue;
        }
        if (folder->empty()) {
            access.whole_home = !removes;
            continue;
        }
        std::erase(access.folders, *folder);
        if (!removes) {
            access.folders.push_back(*folder);
        }
    }
}

fs::path FlatpakView::app_folder() const {
    return (real_home.empty() ? home : real_home) / ".var/app" / flatpak_steam_app;
}

fs::path FlatpakView::to_sandbox(const fs::path& path) const {
    const auto& real = real_home.empty() ? home : real_home;
    if (!access.whole_home) {
        if (auto rest = path_below(path, app_folder())) {
            return rest->empty() ? home : home / *rest;
        }
    }
    if (auto rest = path_below(path, real)) {
        if (access.covers(*rest)) {
            return rest->empty() ? home : home / *rest;
        }
    }
    return path;
}

fs::path FlatpakView::from_sandbox(const fs::path& path) const {
    const auto& real = real_home.empty() ? home : real_home;
    const auto named_app_folder = home / ".var/app" / flatpak_steam_app;
    if (auto rest = path_below(path, named_app_folder)) {
        return rest->empty() ? app_folder() : app_folder() / *rest;
    }
    auto rest = path_below(path, home);
    if (!rest) {
        rest = path_below(path, real);
    }
    if (!rest) {
        return path;
    }
    if (access.covers(*rest)) {
        return rest->empty() ? real : real / *rest;
    }
    return rest->empty() ? app_folder() : app_folder() / *rest;
}

FlatpakView read_flatpak_view(const fs::path& home, const FlatpakInstallations& installations) {
    FlatpakView view{home, real_folder(home), {}};
    const auto apply = [&](const fs::path& file) {
        // An installation Flatpak could not place is not read through the working folder.
        if (!file.is_absolute()) {
            return;
        }
        if (const auto text = core::read_steam_text_file(file)) {
            apply_flatpak_filesystems(*text, home, view.access);
        }
    };
    const auto metadata = fs::path("app") / flatpak_steam_app / "current/active/metadata";
    std::error_code error;
    apply(fs::is_regular_file(installations.user / metadata, error) ? installations.user / metadata
                                                                    : installations.system / metadata);
    for (const auto& installation : {installations.system, installations.user}) {
        apply(installation / "overrides/global");
        apply(installation / "overrides" / flatpak_steam_app);
    }
    return view;
}

} // namespace vextral::desktop::platform
