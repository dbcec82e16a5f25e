#include "platform/linux/proton_tools.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ProtonTools, ValveFolderNamesMapToSteamsToolNames) {
    const struct {
        const char* folder;
        std::optional<std::string> name;
    } cases[] = {
        {"Proton 9.0", "proton_9"},
        {"Proton 8.0", "proton_8"},
        {"Proton 5.13", "proton_513"},
        {"Proton 6.3", "proton_63"},
        {"Proton - Experimental", "proton_experimental"},
        {"Proton Hotfix", "proton_hotfix"},
        {"Proton 9", std::nullopt},
        {"Proton x.0", std::nullopt},
        {"Steam Linux Runtime 3.0 (sniper)", std::nullopt},
        {"DayZ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(valve_proton_tool_name(c.folder), c.name);
    }
}

TEST(ProtonTools, ReadsTheCompatToolMappedToTheApp) {
    const struct {
        const char* name;
        const char* config;
        std::optional<std::string> tool;
    } cases[] = {
        {"Steam's nesting, keys in its mixed case",
         R"("InstallConfigStore" { "Software" { "Valve" { "Steam" { "CompatToolMapping" {
              "0" { "name" "proton_experimental" "config" "" "priority" "75" }
              "221100" { "name" "proton_9" "config" "" "priority" "250" } } } } } })",
         "proton_9"},
        {"key case does not matter", R"("compattoolmapping" { "221100" { "NAME" "GE-Proton9-20" } })",
         "GE-Proton9-20"},
        {"only the default for all titles: not DayZ's",
         R"("CompatToolMapping" { "0" { "name" "proton_9" } })", std::nullopt},
        {"an empty name maps nothing", R"("CompatToolMapping" { "221100" { "name" "" } })", std::nullopt},
        {"a name deeper inside the app's block is not its own",
         R"("CompatToolMapping" { "221100" { "x" { "name" "deep" } } })", std::nullopt},
        {"an app id elsewhere in the file is not a mapping",
         R"("apps" { "221100" { "name" "proton_8" } } "CompatToolMapping" { })", std::nullopt},
        {"cut off in the middle", R"("CompatToolMapping" { "221100" { "name")", std::nullopt},
        {"no mapping at all", R"("InstallConfigStore" { })", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compat_tool_for_app(c.config, "221100"), c.tool);
    }
}

TEST(ProtonTools, ReadsTheToolsACompatibilityToolManifestDeclares) {
    const auto tools = read_compat_tool_manifest(R"("compatibilitytools" { "compat_tools" {
        "GE-Proton9-20" // the internal name
        { "install_path" "." "display_name" "GE-Proton9-20" "from_oslist" "windows" "to_oslist" "linux" }
        "NoPath" { "display_name" "x" } } })");
    EXPECT_EQ(tools, (std::vector<std::pair<std::string, std::string>>{{"GE-Proton9-20", "."}}));
}

class SteamTree : public ::testing::Test {
protected:
    // A Steam root with a second library holding DayZ and Protons in both libraries.
    void SetUp() override {
        root_ = folder_.path() / "Steam";
        library_ = folder_.path() / "Games";
        folder_.write("Steam/steamapps/libraryfolders.vdf",
                      "\"libraryfolders\"\n{\n\"0\"\n{\n\t\"path\"\t\t\"" + root_.string() +
                          "\"\n}\n\"1\"\n{\n\t\"path\"\t\t\"" + library_.string() + "\"\n}\n}\n");
        folder_.write("Games/steamapps/appmanifest_221100.acf", "\"AppState\" {}");
        proton("Steam/steamapps/common/Proton 8.0");
        proton("Games/steamapps/common/Proton 9.0");
        proton("Steam/steamapps/common/Proton 5.13");
        proton("Steam/steamapps/common/Proton - Experimental");
        folder_.write("Steam/steamapps/common/Proton 10.0/version", "no proton file: not installed");
        folder_.write(
            "Steam/compatibilitytools.d/GE-Proton9-20/compatibilitytool.vdf",
            R"("compatibilitytools" { "compat_tools" { "GE-Proton9-20" { "install_path" "." } } })");
        proton("Steam/compatibilitytools.d/GE-Proton9-20");
        folder_.write(
            "Steam/compatibilitytools.d/Escape/compatibilitytool.vdf",
            R"("compatibilitytools" { "compat_tools" { "escape" { "install_path" "../../steamapps/common/Proton 8.0" } } })");
    }

    void proton(const std::string& relative) { folder_.write(relative + "/proton", "#!/bin/sh\n"); }

    TempDir folder_;
    fs::path root_;
    fs::path library_;
};

TEST_F(SteamTree, FindsTheRootThatOwnsTheDayzLibraryAndItsProtons) {
    const auto other = folder_.path() / "Other";
    folder_.write("Other/steamapps/libraryfolders.vdf", R"("libraryfolders" { })");
    const FlatpakView no_flatpak{folder_.path() / "home"};
    const auto install = find_steam_install({folder_.path() / "Missing", other, root_}, library_, no_flatpak);
    ASSERT_TRUE(install);
    EXPECT_EQ(install->root, root_);
    EXPECT_EQ(install->libraries, (std::vector<fs::path>{root_, root_, library_}));
    EXPECT_FALSE(install->flatpak);

    // Without a root that knows the library, the first readable root still names the client.
    const auto fallback = find_steam_install({other}, library_, no_flatpak);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->root, other);
    EXPECT_FALSE(fallback->flatpak);

    std::vector<std::string> names;
    for (const auto& tool : find_proton_tools(*install)) {
        names.push_back(tool.name);
    }
    // Each folder once (the root is listed twice), custom tools last; a manifest that points out
    // of its own folder is ignored.
    EXPECT_EQ(names, (std::vector<std::string>{"proton_experimental", "proton_513", "proton_8", "proton_9",
                                               "GE-Proton9-20"}));
}

TEST_F(SteamTree, ChoosesTheMappedProtonElseTheNewest) {
    const auto tools = find_proton_tools(*find_steam_install({root_}, library_, FlatpakView{}));
    const struct {
        const char* name;
        std::optional<std::string> mapped;
        std::string chosen;
    } cases[] = {
        {"mapped and installed", "proton_8", "proton_8"},
        {"mapped custom tool", "GE-Proton9-20", "GE-Proton9-20"},
        {"mapped but not installed: the newest", "proton_10", "GE-Proton9-20"},
        {"nothing mapped: the newest by its numbers (9-20 after 9.0, 5.13 before 8.0)", std::nullopt,
         "GE-Proton9-20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = choose_proton(tools, c.mapped);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->name, c.chosen);
    }
    std::vector<ProtonTool> valve_only;
    for (const auto& tool : tools) {
        if (tool.name != "GE-Proton9-20") {
            valve_only.push_back(tool);
        }
    }
    EXPECT_EQ(choose_proton(valve_only, std::nullopt)->name, "proton_9");
    EXPECT_FALSE(choose_proton({}, "proton_9"));
}

TEST_F(SteamTree, ProtonsKnowTheirLibraryAndTheRuntimeTheyName) {
    folder_.write("Games/steamapps/common/Proton 9.0/toolmanifest.vdf", R"("manifest"
        { "version" "2" "commandline" "/proton %verb%" "require_tool_appid" "1628350" "use_sessions" "1" })");
    const auto install = *find_steam_install({root_}, library_, FlatpakView{});
    const auto tools = find_proton_tools(install);
    const auto proton9 = std::ranges::find(tools, "proton_9", &ProtonTool::name);
    ASSERT_NE(proton9, tools.end());
    EXPECT_EQ(proton9->library, library_);
    EXPECT_EQ(proton_required_tool(*proton9), 1628350U);
    const auto custom = std::ranges::find(tools, "GE-Proton9-20", &ProtonTool::name);
    ASSERT_NE(custom, tools.end());
    EXPECT_TRUE(custom->library.empty());
    EXPECT_FALSE(proton_required_tool(*custom)) << "no toolmanifest.vdf";
}

TEST(ProtonTools, ReadsTheToolAToolManifestRequires) {
    const struct {
        const char* name;
        const char* manifest;
        std::optional<std::uint32_t> app_id;
    } cases[] = {
        {"Proton 9's manifest", R"("manifest" { "version" "2" "commandline" "/proton %verb%"
            "require_tool_appid" "1628350" "use_sessions" "1" "compatmanager_layer_name" "proton" })",
         1628350},
        {"key case does not matter", R"("Manifest" { "REQUIRE_TOOL_APPID" "1391110" })", 1391110},
        {"an old Proton names none", R"("manifest" { "version" "2" "commandline" "/proton %verb%" })",
         std::nullopt},
        {"not a number", R"("manifest" { "require_tool_appid" "sniper" })", std::nullopt},
        {"zero", R"("manifest" { "require_tool_appid" "0" })", std::nullopt},
        {"the key inside another block", R"("manifest" { "x" { "require_tool_appid" "1628350" } })",
         std::nullopt},
        {"another top-level block", R"("other" { "require_tool_appid" "1628350" })", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(required_tool_app_id(c.manifest), c.app_id);
    }
}

TEST(ProtonTools, ReadsAnAppsInstallFolderOnlyAsOnePlainName) {
    const struct {
        const char* name;
        const char* manifest;
        std::optional<std::string> folder;
    } cases[] = {
        {"the sniper runtime", R"("AppState" { "appid" "1628350" "installdir" "SteamLinuxRuntime_sniper" })",
         "SteamLinuxRuntime_sniper"},
        {"a name with spaces", R"("AppState" { "installdir" "Proton BattlEye Runtime" })",
         "Proton BattlEye Runtime"},
        {"missing", R"("AppState" { "appid" "1161040" })", std::nullopt},
        {"empty", R"("AppState" { "installdir" "" })", std::nullopt},
        {"parent folder", R"("AppState" { "installdir" ".." })", std::nullopt},
        {"a path out of the library", R"("AppState" { "installdir" "../../../bin" })", std::nullopt},
        {"an absolute path", R"("AppState" { "installdir" "/usr/bin" })", std::nullopt},
        {"a backslash", R"("AppState" { "installdir" "a\\\\b" })", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app_install_dir(c.manifest), c.folder);
    }
}

TEST_F(SteamTree, FindsAToolInTheLibraryWhoseManifestNamesIt) {
    folder_.write("Games/steamapps/appmanifest_1161040.acf",
                  R"("AppState" { "appid" "1161040" "installdir" "Proton BattlEye Runtime" })");
    folder_.write("Games/steamapps/common/Proton BattlEye Runtime/README", "");
    // The root's manifest names a folder that is not there: the next library counts.
    folder_.write("Steam/steamapps/appmanifest_1628350.acf",
                  R"("AppState" { "appid" "1628350" "installdir" "SteamLinuxRuntime_sniper" })");
    const auto install = *find_steam_install({root_}, library_, FlatpakView{});
    const auto battleye = find_installed_tool(install, battleye_runtime_app_id);
    ASSERT_TRUE(battleye);
    EXPECT_EQ(battleye->folder, library_ / "steamapps/common/Proton BattlEye Runtime");
    EXPECT_EQ(battleye->library, library_);
    EXPECT_FALSE(find_installed_tool(install, 1628350)) << "its folder is missing";
    EXPECT_FALSE(find_installed_tool(install, 1391110)) << "no manifest at all";
}

TEST(ProtonTools, NamesTheToolsSteamsToolsListShows) {
    EXPECT_EQ(steam_tool_name(1628350), "Steam Linux Runtime 3.0 (sniper)");
    EXPECT_EQ(steam_tool_name(1391110), "Steam Linux Runtime 2.0 (soldier)");
    EXPECT_EQ(steam_tool_name(1161040), "Proton BattlEye Runtime");
    EXPECT_FALSE(steam_tool_name(221100));
}

// A Flatpak Steam lists its own library as its sandbox names it; read from outside, that path is
// under the application folder.
TEST(ProtonTools, AFlatpakSteamsLibrariesAreReadThroughItsSandbox) {
    TempDir folder;
    const FlatpakView view{folder.path()};
    const auto root = view.app_folder() / ".local/share/Steam";
    folder.write(fs::relative(root / "steamapps/libraryfolders.vdf", folder.path()),
                 "\"libraryfolders\"\n{\n\"0\"\n{\n\t\"path\"\t\t\"" +
                     (folder.path() / ".local/share/Steam").string() +
                     "\"\n}\n\"1\"\n{\n\t\"path\"\t\t\"/mnt/games\"\n}\n}\n");
    const auto install = find_steam_install({root}, root, view);
    ASSERT_TRUE(install);
    EXPECT_TRUE(install->flatpak);
    EXPECT_EQ(install->libraries, (std::vector<fs::path>{root, root, "/mnt/games"}));
}

} // namespace
} // namespace vextral::desktop::platform
