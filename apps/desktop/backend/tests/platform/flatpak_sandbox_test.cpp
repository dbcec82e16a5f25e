#include "platform/linux/flatpak_sandbox.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlatpakHomeAccess access;
        apply_flatpak_filesystems(c.key_file, "/home/u", access);
        EXPECT_EQ(access.whole_home, c.whole_home);
        EXPECT_EQ(access.folders, c.folders);
    }
    // A later file's grant adds to an earlier one's, and its "!" takes one away.
    FlatpakHomeAccess access;
    apply_flatpak_filesystems("[Context]\nfilesystems=~/Games;~/Other;\n", "/home/u", access);
    apply_flatpak_filesystems("[Context]\nfilesystems=!~/Other;~/More\n", "/home/u", access);
    EXPECT_EQ(access.folders, (Folders{"Games", "More"}));
}

TEST(FlatpakSandbox, PathsTranslateBetweenTheHostAndTheSandbox) {
    FlatpakView view{"/home/u", "/var/home/u", {}};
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
    EXPECT_EQ(view.to_sandbox("/var/home/u/Gamesx"), "/var/home/u/Gamesx");
    // The application folder is also visible in place inside the sandbox.
    EXPECT_EQ(view.from_sandbox("/home/u/.var/app/com.valvesoftware.Steam/.local"),
              "/var/home/u/.var/app/com.valvesoftware.Steam/.local");
    // With the whole home granted, the sandbox's home is the real one.
    FlatpakView whole{"/home/u", "/home/u", {}};
    whole.access.whole_home = true;
    EXPECT_EQ(whole.from_sandbox("/home/u/Documents/Lib"), "/home/u/Documents/Lib");
}

// The metadata of the installation that has the application, then the overrides: system-wide
// before the user's, the global ones before the application's.
TEST(FlatpakSandbox, TheViewGathersTheMetadataAndEveryOverride) {
    TempDir folder;
    const auto home = fs::canonical(folder.path()) / "home";
    fs::create_directories(home);
    const auto user = fs::canonical(folder.path()) / "user";
    const auto system = fs::canonical(folder.path()) / "system";
    testing::write_text(system / "app/com.valvesoftware.Steam/current/active/metadata",
                        "[Context]\nfilesystems=~/FromSystemMetadata;\n");
    testing::write_text(user / "app/com.valvesoftware.Steam/current/active/metadata",
                        "[Context]\nfilesystems=~/FromUserMetadata;~/Dropped;\n");
    testing::write_text(system / "overrides/global", "[Context]\nfilesystems=~/SystemGlobal;\n");
    testing::write_text(system / "overrides/com.valvesoftware.Steam",
                        "[Context]\nfilesystems=~/SystemApp;\n");
    testing::write_text(user / "overrides/global", "[Context]\nfilesystems=!~/Dropped;\n");
    testing::write_text(user / "overrides/com.valvesoftware.Steam", "[Context]\nfilesystems=~/Games;\n");
    testing::write_text(user / "overrides/org.other.App", "[Context]\nfilesystems=home;\n");
    const auto view = read_flatpak_view(home, FlatpakInstallations{user, system});
    EXPECT_EQ(view.home, home);
    EXPECT_FALSE(view.access.whole_home);
    EXPECT_EQ(view.access.folders,
              (std::vector<fs::path>{"FromUserMetadata", "SystemGlobal", "SystemApp", "Games"}));
}

} // namespace
} // namespace vextral::desktop::platform
