#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop::platform {

// The Flatpak application of Steam.
inline constexpr std::string_view flatpak_steam_app = "com.valvesoftware.Steam";

// `path` with its links resolved, or as given when it cannot be (it does not exist).
[[nodiscard]] std::filesystem::path real_folder(const std::filesystem::path& path);

// The part of `path` below `folder` (empty for the folder itself) when `path` lies inside it as
// written, both compared in their lexically normal forms; none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                              const std::filesystem::path& folder);

// What of the home folder the Steam Flatpak's sandbox sees in place. The Steam Flatpak is built
// with --persist=., so without access to the real home its sandbox's home is the application
// folder ~/.var/app/com.valvesoftware.Steam; a folder of the home granted to it (flatpak override
// --filesystem=~/Games) is mounted over that at its own path, and "home" or "host" make the real
// home the sandbox's.
struct FlatpakHomeAccess {
    bool whole_home = false;
    std::vector<std::filesystem::path> folders; // relative to the home, in their normal form

    // Whether the sandbox sees `relative` (a path relative to the home) in place.
    [[nodiscard]] bool covers(const std::filesystem::path& relative) const;
};

// Applies the "filesystems" list of the [Context] group of a Flatpak key file (an application's
// metadata or an override file) to `access`, entry by entry: a grant of the home, of the host, of a
// folder under the home ("~/Games", an absolute path under `home`, "xdg-data/Steam", "xdg-config",
// "xdg-cache") adds it, the same entry after "!" takes it away; ":ro", ":rw", ":create" and
// ":reset" suffixes do not matter here. Folders outside the home and entries it does not know are
// passed over, and so is a text that is not a key file.
void apply_flatpak_filesystems(std::string_view key_file, const std::filesystem::path& home,
                               FlatpakHomeAccess& access);

// Steam's extension point for compatibility tools in the Flatpak's metadata: each installed
// extension com.valvesoftware.Steam.CompatibilityTool.<Name> of one of these branches is mounted in
// the sandbox as /app/<directory>/<Name> ("subdirectories", Flatpak's Extensions documentation).
inline constexpr std::string_view flatpak_compat_tool_extension = "com.valvesoftware.Steam.CompatibilityTool";

// Steam's extension point for utilities: each installed com.valvesoftware.Steam.Utility.<Name> is
// mounted as /app/<directory>/<Name>, and every entry of its folders named in the point's
// "merge-dirs" is linked into /app/<directory>/<that folder> (Flatpak's flatpak-run.c,
// flatpak_run_add_extension_args: the first extension with an entry of a name wins). The Flatpak
// Steam's manifest merges share/steam/compatibilitytools.d so, and names
// /app/utils/share/steam/compatibilitytools.d in its STEAM_EXTRA_COMPAT_TOOLS_PATHS (flathub
// com.valvesoftware.Steam pull request 908): a utility's compatibility tool is found there.
inline constexpr std::string_view flatpak_utility_extension = "com.valvesoftware.Steam.Utility";

// The folder below an extension's files in which a utility ships its compatibility tools.
inline constexpr std::string_view flatpak_utility_tools_folder = "share/steam/compatibilitytools.d";

struct FlatpakExtensionPoint {
    std::filesystem::path directory;                 // below /app, relative
    std::vector<std::string> branches;               // "versions", else "version"
    std::vector<std::filesystem::path> merge_dirs{}; // below `directory`, relative
};

// The [Extension <extension>] group of a key file, or none when it has none, does not mount its
// extensions in subdirectories, names no branch or a directory that is absolute or leads out of
// /app. A merged folder that is absolute or leads out of the point's directory is passed over.
[[nodiscard]] std::optional<FlatpakExtensionPoint> read_flatpak_extension_point(std::string_view key_file,
                                                                                std::string_view extension);

// The value `name` is given in the [Environment] group of a key file (metadata or override), the
// last one written; none when it is given none.
[[nodiscard]] std::optional<std::string> flatpak_environment_value(std::string_view key_file,
                                                                   std::string_view name);

// A folder Flatpak mounts in the sandbox: where the sandbox sees it, and the folder itself.
struct FlatpakMount {
    std::filesystem::path sandbox;
    std::filesystem::path folder;
};

// Where Flatpak keeps its two installations: FLATPAK_USER_DIR (else $XDG_DATA_HOME/flatpak, else
// ~/.local/share/flatpak) and FLATPAK_SYSTEM_DIR (else /var/lib/flatpak).
struct FlatpakInstallations {
    std::filesystem::path user;
    std::filesystem::path system;
};

// How paths of this program's file system read inside the Steam Flatpak's sandbox, and back.
struct FlatpakView {
    std::filesystem::path home;      // HOME as named: the sandbox names its home the same
    std::filesystem::path real_home; // HOME with links resolved; empty: as named
    FlatpakHomeAccess access;
    std::filesystem::path app_files = {};         // what the sandbox sees as /app; empty: not installed
    std::vector<FlatpakMount> extensions = {};    // Steam's compatibility tool extensions, by their names
    std::filesystem::path extensions_folder = {}; // where the sandbox mounts them; empty: no such point
    std::vector<FlatpakMount> utilities = {};     // Steam's utility extensions, by their names
    // The entries the utility extensions link into the merged folder of compatibility tools (the
    // sandbox's /app/utils/share/steam/compatibilitytools.d/<entry>), each where its extension has it.
    std::vector<FlatpakMount> merged_tools = {};
    std::filesystem::path merged_tools_folder = {}; // that folder; empty: the point merges no tools
    // STEAM_EXTRA_COMPAT_TOOLS_PATHS as the Flatpak sets it for Steam (folders as the sandbox names
    // them, ':'-separated); none when its metadata and overrides set none.
    std::optional<std::string> compat_tools_paths = {};

    // The application folder, with links resolved.
    [[nodiscard]] std::filesystem::path app_folder() const;
    // A path of this program's (links resolved) as the sandbox names it: in an extension or the
    // application's files, under their place in /app (a utility's compatibility tool by the link
    // the merged folder holds for it, as Steam finds it); under the application folder, or in a folder
    // of the home the sandbox sees in place, under its home; others kept.
    [[nodiscard]] std::filesystem::path to_sandbox(const std::filesystem::path& path) const;
    // A path the sandbox names as this program finds it: under /app, the extension's or the
    // application's files; under the application folder (which the sandbox also sees in place) it
    // is kept; under the sandbox's home, it is the real folder when the sandbox sees that in place,
    // else the application folder's; others kept.
    [[nodiscard]] std::filesystem::path from_sandbox(const std::filesystem::path& path) const;
};

// The Steam Flatpak's view for `home`, with the access and the environment its installation gives
// it: the application's metadata (the user installation's, else the system's), then the overrides
// of the system installation and of the user's, each the global one before the application's; and
// the compatibility tool and utility extensions its metadata's extension points mount, found in
// the user's installation, then the system's (for each branch in the extension point's order, the
// first of a name kept), with what the utilities merge into the folder of compatibility tools.
[[nodiscard]] FlatpakView read_flatpak_view(const std::filesystem::path& home,
                                            const FlatpakInstallations& installations);

} // namespace vextral::desktop::platform
