/*
 * Tests for reading Flatpak settings. apply_flatpak_filesystems turns the "filesystems" key of
 * key-file text into a grant of the whole home or of folders relative to it. FlatpakView maps
 * paths between host and sandbox. read_flatpak_view builds a view from a user and a system
 * installation, and read_flatpak_extension_point and flatpak_environment_value read single entries
 * of metadata. Inputs are either literal key-file strings or files written into a temporary
 * folder, and each test compares the resulting fields. Grants accumulate into one
 * FlatpakHomeAccess, so the order in which key files are applied decides what a later "!" entry
 * removes.
 */
#include "platform/linux/flatpak_sandbox.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every case is applied against the home "/home/u", and folders are expected relative to it. For
// example, "/home/u/Library/" becomes "Library" and "xdg-data/Steam:ro" becomes
// ".local/share/Steam", with the mode dropped. "/mnt/games" lies outside the home, so it adds
// nothing.
TEST(FlatpakSandbox, ReadsWhatOfTheHomeAKeyFileGrants) {
    using Folders = std::vector<fs::path>;
    const struct {
        const char* name;
        const char* key_file;
        bool whole_home;
        Folders folders;
    } cases[] = {
        {"the Steam Flatpak's own metadata grants nothing of the home",
         "[Application]\nname=com.valvesoftware.Steam\n\n[Context]\nshared=network;ipc;\n"
         "filesystems=xdg-music:ro;xdg-pictures:ro;xdg-run/app/"
         "com.discordapp.Discord:create;\npersistent=.;\n",
         false,
         {}},
        {"a folder by ~, by its absolute path and by an XDG name, modes ignored",
         "[Context]\nfilesystems=~/Games;/home/u/Library/;xdg-data/Steam:ro;xdg-config;/mnt/games;\n",
         false,
         {"Games", "Library", ".local/share/Steam", ".config"}},
        {"doubled slashes stay under the home",
         "[Context]\nfilesystems=~//Games;xdg-data//Steam\n",
         false,
         {"Games", ".local/share/Steam"}},
        {"escapes of a key file",
         "[Context]\nfilesystems=~/My\\sGames;~/semi\\;colon\n",
         false,
         {"My Games", "semi;colon"}},
        {"the home, and the host", "[Context]\nfilesystems=home;\n", true, {}},
        {"the host includes the home", "[Context]\nfilesystems=host:ro\n", true, {}},
        {"taken away again", "[Context]\nfilesystems=~/Games;home;!~/Games;!home\n", false, {}},
        {"the last line of the key counts",
         "[Context]\nfilesystems=~/Old;\n[Session Bus Policy]\nfilesystems=~/Other\n[Context]\n"
         "filesystems = ~/New\n",
         false,
         {"New"}},
        {"a way out of the home", "[Context]\nfilesystems=~/../etc;/home/u/../x;xdg-data/../..\n", false, {}},
        {"no [Context] group", "filesystems=~/Games\n", false, {}},
        {"not a key file at all", "\x01\x02=;;;[", false, {}},
    };
    // Each case starts from a fresh FlatpakHomeAccess, so one case's grants cannot leak into the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlatpakHomeAccess access;
        apply_flatpak_filesystems(c.key_file, "/home/u", access);
        EXPECT_EQ(access.whole_home, c.whole_home);
        EXPECT_EQ(access.folders, c.folders);
    }
    // A later file's grant adds to an earlier one's, and its "!" takes one away.
    FlatpakHomeAccess access;
    // The first key file leaves folders as {"Games", "Other"}.
    apply_flatpak_filesystems("[Context]\nfilesystems=~/Games;~/Other;\n", "/home/u", access);
    // Applied to the same access, "!~/Other" removes Other and "~/More" is appended after Games,
    // which gives {"Games", "More"}. Folders are expected in the order they were granted.
    apply_flatpak_filesystems("[Context]\nfilesystems=!~/Other;~/More\n", "/home/u", access);
    EXPECT_EQ(access.folders, (Folders{"Games", "More"}));
}

// Host paths in these cases sit under /var/home/u and sandbox paths under /home/u, so any
// translation that mixes the two sides shows up at once.
TEST(FlatpakSandbox, PathsTranslateBetweenTheHostAndTheSandbox) {
    FlatpakView view{"/home/u", "/var/home/u", {}};
    // Granting "Games" is what lets /var/home/u/Games appear in place as /home/u/Games in the
    // third case.
    view.access.folders.emplace_back("Games");
    const struct {
        const char* name;
        fs::path host;
        fs::path sandbox;
    } cases[] = {
        {"Steam's own folder", "/var/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam",
         "/home/u/.local/share/Steam"},
        {"the application folder is the sandbox's home", "/var/home/u/.var/app/com.valvesoftware.Steam",
         "/home/u"},
        {"a library in a granted folder of the home is seen in place", "/var/home/u/Games/SteamLibrary",
         "/home/u/Games/SteamLibrary"},
        {"a library on another disk is seen in place", "/mnt/games/SteamLibrary", "/mnt/games/SteamLibrary"},
    };
    // Each pair is checked in both directions, so for these paths to_sandbox and from_sandbox undo
    // each other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view.to_sandbox(c.host), c.sandbox);
        EXPECT_EQ(view.from_sandbox(c.sandbox), c.host);
    }
    // A folder of the home that is not granted is the application folder's inside.
    EXPECT_EQ(view.from_sandbox("/home/u/Documents/Lib"),
              "/var/home/u/.var/app/com.valvesoftware.Steam/Documents/Lib");
    // Another application's folder is not the sandbox's home, nor is a neighbour with a longer name.
    EXPECT_EQ(view.to_sandbox("/var/home/u/.var/app/com.valvesoftware.SteamLink/x"),
              "/var/home/u/.var/app/com.valvesoftware.SteamLink/x");
    // "Gamesx" shares the text "Games" with the granted folder but is a different path component,
    // and it is expected back unchanged. Prefix matching therefore has to work by component, not
    // by characters.
    EXPECT_EQ(view.to_sandbox("/var/home/u/Gamesx"), "/var/home/u/Gamesx");
    // The application folder is also visible in place inside the sandbox.
    EXPECT_EQ(view.from_sandbox("/home/u/.var/app/com.valvesoftware.Steam/.local"),
              "/var/home/u/.var/app/com.valvesoftware.Steam/.local");
    // With the whole home granted, the sandbox's home is the real one.
    FlatpakView whole{"/home/u", "/home/u", {}};
    // With whole_home set, an ungranted folder such as Documents is no longer sent into the
    // application folder and maps to itself.
    whole.access.whole_home = true;
    EXPECT_EQ(whole.from_sandbox("/home/u/Documents/Lib"), "/home/u/Documents/Lib");
}

// The metadata of the installation that has the application, then the overrides: system-wide
// before the user's, the global ones before the application's.
TEST(FlatpakSandbox, TheViewGathersTheMetadataAndEveryOverride) {
    TempDir folder;
    // canonical resolves any link in the temporary folder's path, so expected paths compare equal
    // as text with what the view reports.
    const auto home = fs::canonical(folder.path()) / "home";
    fs::create_directories(home);
    const auto user = fs::canonical(folder.path()) / "user";
    const auto system = fs::canonical(folder.path()) / "system";
    // Both installations carry metadata for the application. The expected folders hold
    // FromUserMetadata but not FromSystemMetadata, so only the first installation listed that has
    // the application is read.
    testing::write_text(system / "app/com.valvesoftware.Steam/current/active/metadata",
                        "[Context]\nfilesystems=~/FromSystemMetadata;\n");
    testing::write_text(user / "app/com.valvesoftware.Steam/current/active/metadata",
                        "[Context]\nfilesystems=~/FromUserMetadata;~/Dropped;\n");
    testing::write_text(system / "overrides/global", "[Context]\nfilesystems=~/SystemGlobal;\n");
    testing::write_text(system / "overrides/com.valvesoftware.Steam",
                        "[Context]\nfilesystems=~/SystemApp;\n");
    // The user's global override comes after the user's metadata, so its "!~/Dropped" removes the
    // folder that metadata granted.
    testing::write_text(user / "overrides/global", "[Context]\nfilesystems=!~/Dropped;\n");
    testing::write_text(user / "overrides/com.valvesoftware.Steam", "[Context]\nfilesystems=~/Games;\n");
    // An override for another application is not applied; if it were, its "home" would make
    // whole_home true and fail the check below.
    testing::write_text(user / "overrides/org.other.App", "[Context]\nfilesystems=home;\n");
    // The user installation is passed first, and that is the one whose metadata is expected to be
    // read.
    const auto view = read_flatpak_view(home, FlatpakInstallations{user, system});
    EXPECT_EQ(view.home, home);
    EXPECT_FALSE(view.access.whole_home);
    // The order traces the reading order: user metadata, system global, system app, user global (a
    // removal only), user app.
    EXPECT_EQ(view.access.folders,
              (std::vector<fs::path>{"FromUserMetadata", "SystemGlobal", "SystemApp", "Games"}));
}

// Cases default to the compatibility-tool point; only the two utility cases name
// flatpak_utility_extension. A point is expected only with subdirectories=true, at least one
// branch, and a relative directory that stays inside. "versions" lists the branches when present,
// otherwise "version" does, and a trailing slash in "tools/" is dropped.
TEST(FlatpakSandbox, ReadsSteamsExtensionPoints) {
    const struct {
        const char* name;
        const char* key_file;
        std::optional<fs::path> directory;
        // Default member initializers let the short cases leave branches and merged folders empty
        // and keep the default extension.
        std::vector<std::string> branches = {};
        std::vector<fs::path> merge_dirs = {};
        std::string_view extension = flatpak_compat_tool_extension;
    } cases[] = {
        {"the Steam Flatpak's own",
         "[Extension com.valvesoftware.Steam.CompatibilityTool]\ndirectory=share/steam/compatibilitytools.d\n"
         "subdirectories=true\nversion=stable\nversions=stable;beta;test\nno-autodownload=true\n",
         "share/steam/compatibilitytools.d", std::vector<std::string>{"stable", "beta", "test"}},
        {"one version",
         "[Extension com.valvesoftware.Steam.CompatibilityTool]\ndirectory=tools/\n"
         "subdirectories=true\nversion=beta\n",
         "tools", std::vector<std::string>{"beta"}},
        {"another extension point",
         "[Extension "
         "com.valvesoftware.Steam.Utility]\ndirectory=utils\nsubdirectories=true\nversion=stable\n",
         std::nullopt},
        {"extensions not in subdirectories",
         "[Extension com.valvesoftware.Steam.CompatibilityTool]\ndirectory=tools\nversion=stable\n",
         std::nullopt},
        {"no branch",
         "[Extension com.valvesoftware.Steam.CompatibilityTool]\ndirectory=tools\nsubdirectories=true\n",
         std::nullopt},
        {"a directory out of /app",
         "[Extension com.valvesoftware.Steam.CompatibilityTool]\ndirectory=../../usr\nsubdirectories=true\n"
         "version=stable\n",
         std::nullopt},
        {"an absolute directory",
         "[Extension com.valvesoftware.Steam.CompatibilityTool]\ndirectory=/etc\nsubdirectories=true\n"
         "version=stable\n",
         std::nullopt},
        {"a branch that is a path",
         "[Extension com.valvesoftware.Steam.CompatibilityTool]\ndirectory=tools\nsubdirectories=true\n"
         "versions=../x;stable\n",
         "tools", std::vector<std::string>{"stable"}},
        {"the Steam Flatpak's point for utilities, which merges their compatibility tools",
         "[Extension com.valvesoftware.Steam.Utility]\nsubdirectories=true\ndirectory=utils\nversion=stable\n"
         "versions=stable;beta;test\nadd-ld-path=lib\nmerge-dirs=bin;lib/python3.10/site-packages;"
         "share/vulkan/explicit_layer.d;share/steam/compatibilitytools.d/;\nno-autodownload=true\n",
         "utils", std::vector<std::string>{"stable", "beta", "test"},
         std::vector<fs::path>{"bin", "lib/python3.10/site-packages", "share/vulkan/explicit_layer.d",
                               "share/steam/compatibilitytools.d"},
         flatpak_utility_extension},
        {"merged folders out of the point are passed over",
         "[Extension com.valvesoftware.Steam.Utility]\nsubdirectories=true\ndirectory=utils\nversion=stable\n"
         "merge-dirs=../../etc;/usr/lib;bin\n",
         "utils", std::vector<std::string>{"stable"}, std::vector<fs::path>{"bin"},
         flatpak_utility_extension},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto point = read_flatpak_extension_point(c.key_file, c.extension);
        // This is an ASSERT because the dereferences below must not run when presence differs.
        ASSERT_EQ(point.has_value(), c.directory.has_value());
        if (point) {
            EXPECT_EQ(point->directory, *c.directory);
            EXPECT_EQ(point->branches, c.branches);
            // Merged folders keep their listed order; the trailing slash and the empty entry after
            // the last ";" leave no extra element.
            EXPECT_EQ(point->merge_dirs, c.merge_dirs);
        }
    }
    // Only [Environment] groups count, and the last line of the key wins. Spaces around "=" are
    // trimmed and "\s" becomes a space, so "/app/b:/app/c\sd" reads as "/app/b:/app/c d"; the
    // [Context] line is ignored.
    EXPECT_EQ(flatpak_environment_value("[Environment]\nSTEAM_EXTRA_COMPAT_TOOLS_PATHS=/app/a\n[Context]\n"
                                        "STEAM_EXTRA_COMPAT_TOOLS_PATHS=/x\n[Environment]\n"
                                        "STEAM_EXTRA_COMPAT_TOOLS_PATHS = /app/b:/app/c\\sd\n",
                                        "STEAM_EXTRA_COMPAT_TOOLS_PATHS"),
              "/app/b:/app/c d");
    // An absent key gives an empty optional, not an empty string.
    EXPECT_FALSE(flatpak_environment_value("[Environment]\nOTHER=1\n", "STEAM_EXTRA_COMPAT_TOOLS_PATHS"));
}

// Flatpak mounts each installed extension of Steam's compatibility tool point in the sandbox under
// /app, by the part of its name after the point's; the variable comes from the metadata, and an
// override replaces it.
TEST(FlatpakSandbox, TheViewMountsSteamsCompatibilityToolExtensions) {
    TempDir folder;
    const auto base = fs::canonical(folder.path());
    const auto home = base / "home";
    fs::create_directories(home);
    const auto user = base / "user";
    const auto system = base / "system";
    // Only the user installation has the application, and its point lists the branches stable and
    // beta.
    testing::write_text(user / "app/com.valvesoftware.Steam/current/active/metadata",
                        "[Application]\nname=com.valvesoftware.Steam\n\n[Environment]\n"
                        "STEAM_EXTRA_COMPAT_TOOLS_PATHS=/app/share/steam/compatibilitytools.d\n\n"
                        "[Extension com.valvesoftware.Steam.CompatibilityTool]\n"
                        "directory=share/steam/compatibilitytools.d\nsubdirectories=true\nversion=stable\n"
                        "versions=stable;beta\n");
    // Builds the runtime/<id>/x86_64/<branch>/active/files layout of an installed extension and
    // returns its files folder.
    const auto extension = [&](const fs::path& installation, const std::string& id,
                               const std::string& branch) {
        const auto files = installation / "runtime" / id / "x86_64" / branch / "active/files";
        fs::create_directories(files);
        return files;
    };
    // Proton-GE is installed in both installations on stable, and the expected mount points to the
    // user's copy.
    const auto ge_user = extension(user, "com.valvesoftware.Steam.CompatibilityTool.Proton-GE", "stable");
    extension(system, "com.valvesoftware.Steam.CompatibilityTool.Proton-GE", "stable"); // the user's wins
    // Boxtron exists only on the system installation's beta branch; it is mounted because beta is
    // among the point's versions.
    const auto boxtron_beta = extension(system, "com.valvesoftware.Steam.CompatibilityTool.Boxtron", "beta");
    // The test branch is not in the point's versions, the gamescope id belongs to the Utility
    // point, and the Platform runtime matches no point, so none of these three is mounted.
    extension(user, "com.valvesoftware.Steam.CompatibilityTool.Old", "test"); // a branch not mounted
    extension(user, "com.valvesoftware.Steam.Utility.gamescope", "stable");   // another point's
    extension(user, "org.freedesktop.Platform", "24.08");
    // A file inside the application's files folder, used below to check that /app maps to
    // app_files.
    testing::write_text(user / "app/com.valvesoftware.Steam/current/active/files/bin/steam", "");

    auto view = read_flatpak_view(home, FlatpakInstallations{user, system});
    EXPECT_EQ(view.app_files, user / "app/com.valvesoftware.Steam/current/active/files");
    ASSERT_EQ(view.extensions.size(), 2U);
    // Mount path: "/app/" plus the point's directory plus the part of the id after
    // "com.valvesoftware.Steam.CompatibilityTool.", here Proton-GE.
    EXPECT_EQ(view.extensions[0].sandbox, "/app/share/steam/compatibilitytools.d/Proton-GE");
    EXPECT_EQ(view.extensions[0].folder, ge_user);
    EXPECT_EQ(view.extensions[1].sandbox, "/app/share/steam/compatibilitytools.d/Boxtron");
    EXPECT_EQ(view.extensions[1].folder, boxtron_beta);
    // extensions_folder comes from the point's directory under /app, while compat_tools_paths
    // comes from the [Environment] value.
    EXPECT_EQ(view.extensions_folder, "/app/share/steam/compatibilitytools.d");
    EXPECT_EQ(view.compat_tools_paths, "/app/share/steam/compatibilitytools.d");
    // Paths translate through the mounts, and /app is the application's files.
    EXPECT_EQ(view.to_sandbox(ge_user / "proton"), "/app/share/steam/compatibilitytools.d/Proton-GE/proton");
    // Translation goes through the mount to the system installation's beta files, not through
    // app_files.
    EXPECT_EQ(view.from_sandbox("/app/share/steam/compatibilitytools.d/Boxtron/x"), boxtron_beta / "x");
    EXPECT_EQ(view.from_sandbox("/app/bin/steam"), view.app_files / "bin/steam");
    EXPECT_EQ(view.to_sandbox(view.app_files / "bin/steam"), "/app/bin/steam");

    // The override's [Environment] value replaces the metadata's whole string; it is not appended
    // to it.
    testing::write_text(user / "overrides/com.valvesoftware.Steam",
                        "[Environment]\nSTEAM_EXTRA_COMPAT_TOOLS_PATHS=/app/share/steam/compatibilitytools.d:"
                        "/home/u/tools\n");
    view = read_flatpak_view(home, FlatpakInstallations{user, system});
    EXPECT_EQ(view.compat_tools_paths, "/app/share/steam/compatibilitytools.d:/home/u/tools");

    // Without the application installed there is nothing to mount.
    const auto none = read_flatpak_view(home, FlatpakInstallations{base / "empty", base / "empty2"});
    EXPECT_TRUE(none.app_files.empty());
    EXPECT_TRUE(none.extensions.empty());
    EXPECT_FALSE(none.compat_tools_paths);
}

// Flatpak mounts each utility extension at /app/utils/<Name> and links every entry of its
// share/steam/compatibilitytools.d into /app/utils/share/steam/compatibilitytools.d, the first
// utility with an entry of a name winning; a tool there reads as that link inside the sandbox.
TEST(FlatpakSandbox, TheViewMergesTheCompatibilityToolsOfSteamsUtilityExtensions) {
    TempDir folder;
    const auto base = fs::canonical(folder.path());
    const auto home = base / "home";
    fs::create_directories(home);
    const auto user = base / "user";
    const auto system = base / "system";
    testing::write_text(user / "app/com.valvesoftware.Steam/current/active/metadata",
                        "[Extension com.valvesoftware.Steam.Utility]\ndirectory=utils\nsubdirectories=true\n"
                        "version=stable\nmerge-dirs=bin;share/steam/compatibilitytools.d;\n");
    // Only computes the utility's files path; the files written below create the folders.
    const auto utility = [&](const fs::path& installation, const std::string& name) {
        return installation / "runtime" / ("com.valvesoftware.Steam.Utility." + name) /
               "x86_64/stable/active/files";
    };
    const auto stl = utility(user, "steamtinkerlaunch");
    testing::write_text(stl / "share/steam/compatibilitytools.d/SteamTinkerLaunch/compatibilitytool.vdf", "");
    testing::write_text(stl / "bin/steamtinkerlaunch", "");
    const auto other = utility(system, "other");
    testing::write_text(other / "share/steam/compatibilitytools.d/SteamTinkerLaunch/compatibilitytool.vdf",
                        "");
    testing::write_text(other / "share/steam/compatibilitytools.d/compatibilitytool.vdf", "");
    // A utility with no compatibility tools is still expected among the utilities.
    fs::create_directories(utility(user, "gamescope")); // ships no compatibility tool

    const auto view = read_flatpak_view(home, FlatpakInstallations{user, system});
    // Expected order: the user's utilities by name (gamescope, steamtinkerlaunch), then the
    // system's.
    ASSERT_EQ(view.utilities.size(), 3U);
    EXPECT_EQ(view.utilities[0].sandbox, "/app/utils/gamescope");
    EXPECT_EQ(view.utilities[1].sandbox, "/app/utils/steamtinkerlaunch");
    EXPECT_EQ(view.utilities[2].sandbox, "/app/utils/other");
    // The merged folder is /app plus the point's directory "utils" plus the merged subpath.
    EXPECT_EQ(view.merged_tools_folder, "/app/utils/share/steam/compatibilitytools.d");
    // SteamTinkerLaunch is in two utilities and the user's copy wins. gamescope comes first but
    // has no entry, so it claims no name. The loose compatibilitytool.vdf in "other" shows that
    // plain files are merged as well as folders.
    ASSERT_EQ(view.merged_tools.size(), 2U);
    EXPECT_EQ(view.merged_tools[0].sandbox, "/app/utils/share/steam/compatibilitytools.d/SteamTinkerLaunch");
    EXPECT_EQ(view.merged_tools[0].folder, stl / "share/steam/compatibilitytools.d/SteamTinkerLaunch");
    EXPECT_EQ(view.merged_tools[1].sandbox,
              "/app/utils/share/steam/compatibilitytools.d/compatibilitytool.vdf");
    EXPECT_EQ(view.merged_tools[1].folder, other / "share/steam/compatibilitytools.d/compatibilitytool.vdf");

    const auto tool = stl / "share/steam/compatibilitytools.d/SteamTinkerLaunch";
    EXPECT_EQ(view.to_sandbox(tool / "proton"),
              "/app/utils/share/steam/compatibilitytools.d/SteamTinkerLaunch/proton");
    EXPECT_EQ(view.from_sandbox("/app/utils/share/steam/compatibilitytools.d/SteamTinkerLaunch/proton"),
              tool / "proton");
    // The hidden one is still in its own mount.
    const auto hidden = other / "share/steam/compatibilitytools.d/SteamTinkerLaunch";
    // The losing copy is still reached through its own utility's mount at /app/utils/other.
    EXPECT_EQ(view.to_sandbox(hidden), "/app/utils/other/share/steam/compatibilitytools.d/SteamTinkerLaunch");
    EXPECT_EQ(view.from_sandbox("/app/utils/other/share"), other / "share");
    // bin is listed in merge-dirs, but only compatibility tools are expected to map through the
    // merged folder; other paths use the utility's own mount.
    EXPECT_EQ(view.to_sandbox(stl / "bin/steamtinkerlaunch"),
              "/app/utils/steamtinkerlaunch/bin/steamtinkerlaunch");

    // A point that merges no compatibility tools has no merged folder to read.
    testing::write_text(user / "app/com.valvesoftware.Steam/current/active/metadata",
                        "[Extension com.valvesoftware.Steam.Utility]\ndirectory=utils\nsubdirectories=true\n"
                        "version=stable\nmerge-dirs=bin\n");
    // With merge-dirs=bin, the utilities are still mounted, but no merged tools are listed and the
    // merged folder is left empty.
    const auto unmerged = read_flatpak_view(home, FlatpakInstallations{user, system});
    EXPECT_EQ(unmerged.utilities.size(), 3U);
    EXPECT_TRUE(unmerged.merged_tools.empty());
    EXPECT_TRUE(unmerged.merged_tools_folder.empty());
}

} // namespace
} // namespace vextral::desktop::platform
