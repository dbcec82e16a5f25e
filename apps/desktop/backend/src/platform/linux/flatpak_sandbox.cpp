/*
 * Translates paths between this program's view of the host and the Steam Flatpak's sandbox view,
 * from what Flatpak key files say. read_flatpak_view reads the app's metadata and the override
 * files into a FlatpakView: the home folders the sandbox is granted, the
 * STEAM_EXTRA_COMPAT_TOOLS_PATHS value, and the extensions mounted under /app. to_sandbox and
 * from_sandbox then try, in turn, the extension and merged-tool mounts, the app's files at /app,
 * its private folder and the granted home, and return the path unchanged when none applies.
 * path_below is the lexical prefix test every step relies on.
 */
#include "platform/linux/flatpak_sandbox.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vextral/core/steam_detection.hpp>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;

// Only spaces and tabs are trimmed, so a '\r' from a CRLF line stays; an all-blank text gives an
// empty view.
std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The last value of `key` in the group `group` of a key file, as written.
std::optional<std::string_view> key_file_value(std::string_view key_file, std::string_view group,
                                               std::string_view key) {
    // Each matching line overwrites this, so the last one wins, even across a later repeat of the
    // same group header.
    std::optional<std::string_view> value;
    bool in_group = false;
    while (!key_file.empty()) {
        const auto end = key_file.find('\n');
        const auto line = trim_blanks(key_file.substr(0, end));
        // With no newline left, the whole remainder is consumed, which ends the loop after the
        // final line.
        key_file.remove_prefix(end == std::string_view::npos ? key_file.size() : end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Any header ends the current group; only exactly "[group]" starts it, so "[groupX]" fails
        // the size check.
        if (line.front() == '[') {
            in_group = line.size() == group.size() + 2 && line.back() == ']' &&
                       line.substr(1, group.size()) == group;
            continue;
        }
        const auto equals = line.find('=');
        // The key is compared after trimming, so "filesystems = a" matches; lines without '=' are
        // skipped.
        if (in_group && equals != std::string_view::npos && trim_blanks(line.substr(0, equals)) == key) {
            value = trim_blanks(line.substr(equals + 1));
        }
    }
    return value;
}

// The entries of a key-file string list: ';' ends an entry (unless `whole`, for a plain string),
// and a backslash escapes the next character (\s a space, \t, \n and \r as in C, any other as
// itself).
std::vector<std::string> list_entries(std::string_view list, bool whole = false) {
    std::vector<std::string> entries;
    std::string entry;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == ';' && !whole) {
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
    // The last entry is always pushed: "a;b;" gives "a", "b" and "", and an empty list gives one
    // empty entry, so front() is always valid for callers.
    entries.push_back(std::move(entry));
    return entries;
}

// The entry without its access mode: "~/Games:ro" is "~/Games".
std::string_view without_mode(std::string_view entry) {
    // Only one mode is stripped: "x:ro:rw" becomes "x:ro".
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
    // These grant the whole home, which the empty path stands for.
    if (entry == "~" || entry == "home" || entry == "host") {
        return fs::path();
    }
    if (entry.starts_with("~/")) {
        // relative_path drops extra leading slashes, so "~//Games" stays below the home.
        relative = fs::path(entry.substr(2)).relative_path();
    } else if (entry.starts_with('/')) {
        // Compared lexically with `home` as given; symlinks in the entry are not resolved.
        auto inside = path_below(fs::path(entry), home);
        if (!inside) {
            return std::nullopt;
        }
        relative = std::move(*inside);
    } else {
        // The XDG folders a grant may name, at their places under the home.
        const std::pair<std::string_view, std::string_view> xdg[] = {
            {"xdg-data", ".local/share"}, {"xdg-config", ".config"}, {"xdg-cache", ".cache"}};
        // The name must match whole or be followed by '/': "xdg-config/steam" gives
        // ".config/steam", while "xdg-configs" matches nothing.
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
    // ".." is refused before normalizing, so "~/a/../b" grants nothing rather than "b".
    if (std::ranges::any_of(relative, [](const fs::path& part) { return part == ".."; })) {
        return std::nullopt;
    }
    relative = relative.lexically_normal();
    // A trailing slash leaves an empty filename after normalizing; "Games/" becomes "Games", and
    // "~/." ends as "." and so the whole home.
    if (!relative.empty() && !relative.has_filename()) {
        relative = relative.parent_path();
    }
    return relative == "." ? fs::path() : relative;
}

// A plain path below /app: relative, without "." or "..".
bool is_plain_relative(const fs::path& path) {
    // Checked component by component, so "a/./b" is refused as well as "../a".
    return !path.empty() && path.is_relative() &&
           std::ranges::none_of(path, [](const fs::path& part) { return part == ".." || part == "."; });
}

// The installed extensions `<extension>.<Name>` of `point` in `installations`, in the order
// Flatpak prefers them, each mounted at /app/<directory>/<Name>.
std::vector<FlatpakMount> installed_extensions(std::string_view extension, const FlatpakExtensionPoint& point,
                                               const std::vector<fs::path>& installations) {
    // Steam's Flatpak is built for x86_64 alone, and so are the extensions made for it.
    constexpr std::string_view arch = "x86_64";
    // The dot keeps "Foo" from matching "FooBar", and the size test refuses a bare "Foo.".
    const std::string prefix = std::string(extension) + ".";
    std::vector<FlatpakMount> mounts;
    // Branches come first, then installations in the caller's order, then ids sorted by path;
    // since a repeated suffix is skipped, the earliest of these keeps its mount.
    for (const auto& branch : point.branches) {
        for (const auto& installation : installations) {
            std::vector<fs::path> ids;
            std::error_code error;
            // A missing or unreadable runtime folder ends the listing through the error code
            // instead of throwing.
            for (fs::directory_iterator it(installation / "runtime", error), end; !error && it != end;
                 it.increment(error)) {
                const auto name = it->path().filename().string();
                if (name.size() > prefix.size() && name.starts_with(prefix)) {
                    ids.push_back(it->path());
                }
            }
            std::ranges::sort(ids);
            for (const auto& id : ids) {
                const fs::path suffix = id.filename().string().substr(prefix.size());
                const auto files = id / arch / branch / "active/files";
                std::error_code missing;
                // Skipped when not installed for this arch and branch, when the suffix could leave
                // the point's folder (as "." from a name "Foo.."), or when that name is already
                // mounted.
                if (!fs::is_directory(files, missing) || !is_plain_relative(suffix) ||
                    std::ranges::any_of(mounts, [&](const FlatpakMount& mount) {
                        return mount.sandbox.filename() == suffix;
                    })) {
                    continue;
                }
                // Resolved with real_folder so host paths compare against the canonical location
                // this program will see.
                mounts.push_back(FlatpakMount{"/app" / point.directory / suffix, real_folder(files)});
            }
        }
    }
    return mounts;
}

// The entries Flatpak links into the merged folder `merged` (below the point's directory) from
// each extension's own `merged` folder, in the extensions' order, the first of a name kept; each
// where its extension has it, as the link leads.
std::vector<FlatpakMount> merged_entries(const std::vector<FlatpakMount>& extensions,
                                         const fs::path& merged) {
    std::vector<FlatpakMount> entries;
    for (const auto& extension : extensions) {
        std::vector<fs::path> names;
        std::error_code error;
        // Directory order is unspecified, so names are sorted before being added to keep the
        // result stable.
        for (fs::directory_iterator it(extension.folder / merged, error), end; !error && it != end;
             it.increment(error)) {
            names.push_back(it->path().filename());
        }
        std::ranges::sort(names);
        // The merged folder sits beside the extensions: an extension at /app/utils/Foo with merged
        // "bin" gives /app/utils/bin/<name>.
        const auto at = extension.sandbox.parent_path() / merged;
        for (const auto& name : names) {
            // A name an earlier extension already provided is skipped.
            if (std::ranges::none_of(entries,
                                     [&](const FlatpakMount& entry) { return entry.sandbox == at / name; })) {
                entries.push_back(FlatpakMount{at / name, real_folder(extension.folder / merged / name)});
            }
        }
    }
    return entries;
}

// The mount of `mounts` that `path` (as the sandbox names it, or as this program finds it) lies in,
// with the rest of the path below it.
std::optional<std::pair<const FlatpakMount*, fs::path>> mount_of(const std::vector<FlatpakMount>& mounts,
                                                                 const fs::path& path, bool in_sandbox) {
    // The first mount in vector order that contains the path wins; `in_sandbox` picks which side
    // of each mount is compared.
    for (const auto& mount : mounts) {
        if (auto rest = path_below(path, in_sandbox ? mount.sandbox : mount.folder)) {
            return std::pair{&mount, std::move(*rest)};
        }
    }
    return std::nullopt;
}

} // namespace

// canonical needs the path to exist; on any failure the path is returned as given.
fs::path real_folder(const fs::path& path) {
    std::error_code error;
    auto real = fs::canonical(path, error);
    return error ? path : real;
}

// Purely lexical and component-wise: with folder "/home/u/", "/home/u/Games/x" gives "Games/x",
// the folder itself gives an empty path, and "/home/user2" is not below "/home/u". An empty folder
// contains nothing.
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
        // Empty components come from a trailing slash in `path`; skipping them keeps the rest free
        // of one.
        if (!at->empty()) {
            rest /= *at;
        }
    }
    return rest;
}

// `relative` is relative to the home, as the stored folders are, so a prefix test decides
// coverage.
bool FlatpakHomeAccess::covers(const fs::path& relative) const {
    return whole_home || std::ranges::any_of(folders, [&](const fs::path& folder) {
               return path_below(relative, folder).has_value();
           });
}

// Called once per key file in turn, so later files override earlier ones; a re-granted folder is
// erased first so the list holds it once, and a "!" entry removes it.
void apply_flatpak_filesystems(std::string_view key_file, const fs::path& home, FlatpakHomeAccess& access) {
    const auto list = key_file_value(key_file, "Context", "filesystems");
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
            // "!home" clears only the flag; individually granted folders stay.
            access.whole_home = !removes;
            continue;
        }
        std::erase(access.folders, *folder);
        if (!removes) {
            access.folders.push_back(*folder);
        }
    }
}

std::optional<FlatpakExtensionPoint> read_flatpak_extension_point(std::string_view key_file,
                                                                  std::string_view extension) {
    const auto group = "Extension " + std::string(extension);
    const auto directory = key_file_value(key_file, group, "directory");
    const auto subdirectories = key_file_value(key_file, group, "subdirectories");
    // Only the layout with one subfolder per extension, declared by subdirectories=true, is
    // handled.
    if (!directory || subdirectories != "true") {
        return std::nullopt;
    }
    // The directory is a plain string, so it is unescaped whole and ';' is kept.
    FlatpakExtensionPoint point{fs::path(list_entries(*directory, true).front()).lexically_normal(), {}};
    if (!point.directory.has_filename()) {
        point.directory = point.directory.parent_path();
    }
    // "versions" takes precedence over "version"; each branch becomes a path component at the
    // extension lookup, hence the checks against '/', "." and "..".
    auto branches = key_file_value(key_file, group, "versions");
    if (!branches) {
        branches = key_file_value(key_file, group, "version");
    }
    if (branches) {
        for (auto& branch : list_entries(*branches)) {
            if (!branch.empty() && branch.find('/') == std::string::npos && branch != "." && branch != ".." &&
                std::ranges::find(point.branches, branch) == point.branches.end()) {
                point.branches.push_back(std::move(branch));
            }
        }
    }
    // Without a plain directory or any branch no extension could be placed.
    if (!is_plain_relative(point.directory) || point.branches.empty()) {
        return std::nullopt;
    }
    if (const auto merged = key_file_value(key_file, group, "merge-dirs")) {
        for (const auto& entry : list_entries(*merged)) {
            // Normalized and stripped of a trailing slash so "bin/" and "bin" count as one merged
            // folder.
            fs::path folder = fs::path(entry).lexically_normal();
            if (!folder.has_filename()) {
                folder = folder.parent_path();
            }
            if (is_plain_relative(folder) &&
                std::ranges::find(point.merge_dirs, folder) == point.merge_dirs.end()) {
                point.merge_dirs.push_back(std::move(folder));
            }
        }
    }
    return point;
}

std::optional<std::string> flatpak_environment_value(std::string_view key_file, std::string_view name) {
    const auto value = key_file_value(key_file, "Environment", name);
    if (!value) {
        return std::nullopt;
    }
    // Environment values are single strings, so ';' is kept and only escapes are decoded.
    return list_entries(*value, true).front();
}

fs::path FlatpakView::app_folder() const {
    // real_home is empty only when given so; home then stands in.
    return (real_home.empty() ? home : real_home) / ".var/app" / flatpak_steam_app;
}

fs::path FlatpakView::to_sandbox(const fs::path& path) const {
    // A utility's compatibility tool by the merged folder's link to it rather than by its own mount:
    // Steam names it by the folder of STEAM_EXTRA_COMPAT_TOOLS_PATHS it found it in.
    for (const auto* mounts : {&extensions, &merged_tools, &utilities}) {
        if (const auto inside = mount_of(*mounts, path, false)) {
            const auto& [mount, rest] = *inside;
            return rest.empty() ? mount->sandbox : mount->sandbox / rest;
        }
    }
    // The app's installed files are what the sandbox sees at /app.
    if (auto rest = path_below(path, app_files)) {
        return rest->empty() ? fs::path("/app") : "/app" / *rest;
    }
    const auto& real = real_home.empty() ? home : real_home;
    // Without the whole home, the sandbox's home is the app's private folder:
    // real_home/.var/app/<id>/x becomes home/x.
    if (!access.whole_home) {
        if (auto rest = path_below(path, app_folder())) {
            return rest->empty() ? home : home / *rest;
        }
    }
    // Only granted home folders keep their place; anything else is returned unchanged.
    if (auto rest = path_below(path, real)) {
        if (access.covers(*rest)) {
            return rest->empty() ? home : home / *rest;
        }
    }
    return path;
}

fs::path FlatpakView::from_sandbox(const fs::path& path) const {
    for (const auto* mounts : {&extensions, &merged_tools, &utilities}) {
        if (const auto inside = mount_of(*mounts, path, true)) {
            const auto& [mount, rest] = *inside;
            return rest.empty() ? mount->folder : mount->folder / rest;
        }
    }
    // app_files is empty when the metadata could not be read, and /app is then left unmapped.
    if (!app_files.empty()) {
        if (auto rest = path_below(path, "/app")) {
            return rest->empty() ? app_files : app_files / *rest;
        }
    }
    const auto& real = real_home.empty() ? home : real_home;
    // Built from `home` as named, which is how the sandbox writes it, but mapped to app_folder on
    // the real side.
    const auto named_app_folder = home / ".var/app" / flatpak_steam_app;
    if (auto rest = path_below(path, named_app_folder)) {
        return rest->empty() ? app_folder() : app_folder() / *rest;
    }
    // The home as named is tried before its resolved form.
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
    // An ungranted home path is really in the private folder: home/.config/x becomes
    // app_folder()/.config/x.
    return rest->empty() ? app_folder() : app_folder() / *rest;
}

FlatpakView read_flatpak_view(const fs::path& home, const FlatpakInstallations& installations) {
    // real_folder resolves symlinks in the home so host paths found through it compare correctly.
    FlatpakView view{home, real_folder(home), {}};
    std::optional<std::string> compat_tools_paths;
    // Each file that sets the compat tools value replaces the previous one, so the last file
    // applied wins.
    const auto apply = [&](const fs::path& file) {
        // An installation Flatpak could not place is not read through the working folder.
        if (!file.is_absolute()) {
            return;
        }
        if (const auto text = core::read_steam_text_file(file)) {
            apply_flatpak_filesystems(*text, home, view.access);
            if (auto paths = flatpak_environment_value(*text, "STEAM_EXTRA_COMPAT_TOOLS_PATHS")) {
                compat_tools_paths = std::move(paths);
            }
        }
    };
    const auto app = fs::path("app") / flatpak_steam_app / "current/active";
    std::error_code error;
    // The user installation is preferred whenever it holds the app's metadata.
    const bool user_has_it =
        installations.user.is_absolute() && fs::is_regular_file(installations.user / app / "metadata", error);
    const auto& installation = user_has_it ? installations.user : installations.system;
    const auto metadata_file = installation / app / "metadata";
    apply(metadata_file);
    // Metadata first, then system and then user overrides, global before app-specific, so the
    // user's app override is applied last.
    for (const auto& other : {installations.system, installations.user}) {
        apply(other / "overrides/global");
        apply(other / "overrides" / flatpak_steam_app);
    }
    view.compat_tools_paths = std::move(compat_tools_paths);
    // Read again for its extension points; without it only the access and compat tools value are
    // returned.
    const auto metadata =
        metadata_file.is_absolute() ? core::read_steam_text_file(metadata_file) : std::nullopt;
    if (!metadata) {
        return view;
    }
    view.app_files = real_folder(installation / app / "files");
    std::vector<fs::path> places;
    // User before system, so user-installed extensions win a name clash.
    for (const auto& place : {installations.user, installations.system}) {
        if (place.is_absolute()) {
            places.push_back(place);
        }
    }
    if (const auto point = read_flatpak_extension_point(*metadata, flatpak_compat_tool_extension)) {
        view.extensions = installed_extensions(flatpak_compat_tool_extension, *point, places);
        view.extensions_folder = "/app" / point->directory;
    }
    if (const auto point = read_flatpak_extension_point(*metadata, flatpak_utility_extension)) {
        view.utilities = installed_extensions(flatpak_utility_extension, *point, places);
        const fs::path tools(flatpak_utility_tools_folder);
        // The merged tools folder is mapped only when the utility point lists it among its
        // merge-dirs.
        if (std::ranges::find(point->merge_dirs, tools) != point->merge_dirs.end()) {
            view.merged_tools = merged_entries(view.utilities, tools);
            view.merged_tools_folder = "/app" / point->directory / tools;
        }
    }
    return view;
}

} // namespace vextral::desktop::platform
