#include "platform/linux/proton_tools.hpp"
#include "support/temp_dir.hpp"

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
    const auto install = find_steam_install({folder_.path() / "Missing", other, root_}, library_, other);
    ASSERT_TRUE(install);
    EXPECT_EQ(install->root, root_);
    EXPECT_EQ(install->libraries, (std::vector<fs::path>{root_, root_, library_}));
    EXPECT_FALSE(install->flatpak);

    // Without a root that knows the library, the first readable root still names the client.
    const auto fallback = find_steam_install({other}, library_, other);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->root, other);
    EXPECT_TRUE(fallback->flatpak);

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
    const auto tools = find_proton_tools(*find_steam_install({root_}, library_, {}));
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

} // namespace
} // namespace vextral::desktop::platform
