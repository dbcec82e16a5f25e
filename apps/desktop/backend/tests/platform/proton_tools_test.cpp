/*
 * Checks how the launcher works out which Proton or other compatibility tool Steam would run DayZ
 * with on Linux, and what it reports when that tool cannot run. The pure readers are fed inline
 * text: Steam's tool names from shown names and app ids, the CompatToolMapping of a config,
 * compatibilitytool.vdf declarations, toolmanifest.vdf command lines and app manifest install
 * folders. The SteamTree fixture lays out a Steam root and a second library in a TempDir and
 * drives find_steam_install, compat_tool_folders, find_proton_tools and choose_proton in that
 * order, each taking the one before's result. The Flatpak tests build a FlatpakView, by hand or
 * through read_flatpak_view, so paths Steam names inside its sandbox map to host paths.
 */
#include "platform/linux/proton_tools.hpp"
#include "support/permission_override.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Only the form "Proton X.Y", optionally followed by " (Beta)", maps to a name. The dot is dropped
// and a minor of 0 is left out: "Proton 5.13" gives proton_513 and "Proton 9.0" gives proton_9. A
// missing minor, a bare "Beta" suffix or a major that is not a number gives nullopt.
TEST(ProtonTools, ValveNamesMapToSteamsToolNames) {
    // shown is the text fed in; name is the expected internal name, nullopt where the text is no
    // Steam Proton.
    const struct {
        const char* shown;
        std::optional<std::string> name;
    } cases[] = {
        {"Proton 9.0", "proton_9"},
        {"Proton 8.0", "proton_8"},
        {"Proton 5.13", "proton_513"},
        {"Proton 6.3", "proton_63"},
        {"Proton Experimental", "proton_experimental"},
        {"Proton - Experimental", "proton_experimental"},
        {"Proton Hotfix", "proton_hotfix"},
        {"Proton 9.0 (Beta)", "proton_9"},
        {"Proton 11.0 (Beta)", "proton_11"},
        {"Proton 9", std::nullopt},
        {"Proton 9.0 Beta", std::nullopt},
        {"Proton x.0", std::nullopt},
        {"Steam Linux Runtime 3.0 (sniper)", std::nullopt},
        {"DayZ", std::nullopt},
    };
    // SCOPED_TRACE puts the input in any failure message, so a failing row can be told from the
    // other thirteen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(valve_proton_tool_name(c.shown), c.name);
    }
    // The reverse direction. A known name gets its "X.Y" form back and a bare major gains ".0"
    // (proton_10 becomes "Proton 10.0"). A name that is none of Steam's, like the GE build, is
    // shown quoted.
    EXPECT_EQ(compat_tool_shown_name("proton_513"), "Proton 5.13");
    EXPECT_EQ(compat_tool_shown_name("proton_experimental"), "Proton Experimental");
    EXPECT_EQ(compat_tool_shown_name("proton_10"), "Proton 10.0");
    EXPECT_EQ(compat_tool_shown_name("GE-Proton9-20"), "\"GE-Proton9-20\"");
}

// Steam's own Protons are known by their apps, whatever name their app manifest gives them.
TEST(ProtonTools, SteamsOwnProtonsAreKnownByTheirAppIds) {
    // app_id is looked up; name is the expected internal name or nullopt for an app that is no
    // Proton; shown is the expected display text, read only when a Proton is expected.
    const struct {
        std::uint32_t app_id;
        std::optional<std::string_view> name;
        std::string_view shown;
    } cases[] = {
        {1493710, "proton_experimental", "Proton Experimental"},
        {2180100, "proton_hotfix", "Proton Hotfix"},
        {2805730, "proton_9", "Proton 9.0"},
        {2348590, "proton_8", "Proton 8.0"},
        {1420170, "proton_513", "Proton 5.13"},
        {3658110, "proton_10", "Proton 10.0"},
        {1628350, std::nullopt, ""}, // the sniper runtime is a tool, not a Proton
        {221100, std::nullopt, ""},
    };
    // A row whose app id maps to nothing expects nullopt, whatever its shown field holds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app_id);
        const auto proton = valve_proton(c.app_id);
        // ASSERT_EQ returns from the test on a mismatch, so *c.name below is only reached when
        // both sides hold a value.
        ASSERT_EQ(proton.has_value(), c.name.has_value());
        if (proton) {
            EXPECT_EQ(proton->name, *c.name);
            EXPECT_EQ(proton->shown, c.shown);
        }
    }
}

// compat_tool_mapping looks for the app's own entry under a CompatToolMapping block and falls back
// to key "0", the default for all titles. An empty "name" counts as no entry, so it falls through
// to the default. Only a "name" directly inside the app's block counts, an app id outside the
// mapping block is ignored, and text cut off midway gives nullopt rather than a partial result.
TEST(ProtonTools, ReadsTheCompatToolMappedToTheAppElseTheDefault) {
    const struct {
        const char* name;
        const char* config;
        std::optional<std::string> tool;
        // True when the app's own entry supplied the tool, false when it came from the "0"
        // default; choose_proton words its errors differently for the two.
        bool for_the_app;
    } cases[] = {
        {"Steam's nesting: DayZ's own entry wins over the default",
         R"("InstallConfigStore" { "Software" { "Valve" { "Steam" { "CompatToolMapping" {
              "0" { "name" "proton_experimental" "config" "" "priority" "75" }
              "221100" { "name" "proton_9" "config" "" "priority" "250" } } } } } })",
         "proton_9", true},
        {"key case does not matter", R"("compattoolmapping" { "221100" { "NAME" "GE-Proton9-20" } })",
         "GE-Proton9-20", true},
        {"only the default for all titles", R"("CompatToolMapping" { "0" { "name" "proton_experimental" } })",
         "proton_experimental", false},
        {"DayZ's entry left empty: the default applies",
         R"("CompatToolMapping" { "221100" { "name" "" } "0" { "name" "proton_hotfix" } })", "proton_hotfix",
         false},
        {"both empty", R"("CompatToolMapping" { "221100" { "name" "" } "0" { "name" "" } })", std::nullopt,
         false},
        {"a name deeper inside the app's block is not its own",
         R"("CompatToolMapping" { "221100" { "x" { "name" "deep" } } })", std::nullopt, false},
        {"an app id elsewhere in the file is not a mapping",
         R"("apps" { "221100" { "name" "proton_8" } } "CompatToolMapping" { })", std::nullopt, false},
        {"another app's entry", R"("CompatToolMapping" { "2210" { "name" "proton_8" } })", std::nullopt,
         false},
        {"cut off in the middle", R"("CompatToolMapping" { "221100" { "name")", std::nullopt, false},
        {"no mapping at all", R"("InstallConfigStore" { })", std::nullopt, false},
        // Steam skips a comment to the end of its line, quotes and braces in it included.
        {"a commented-out mapping above the real one",
         R"(// "CompatToolMapping" { "221100" { "name" "proton_8" } }
            "CompatToolMapping" { // DayZ's "tool" {
              "221100" { "name" "GE-Custom" } // not "proton_9"
            })",
         "GE-Custom", true},
    };
    // Each row is read for DayZ's app id, 221100, passed as a string. The "2210" row shows the key
    // must match exactly, not by prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapping = compat_tool_mapping(c.config, "221100");
        ASSERT_EQ(mapping.has_value(), c.tool.has_value());
        // mapping is only dereferenced after the ASSERT above has shown it matches c.tool in
        // having a value.
        if (mapping) {
            EXPECT_EQ(mapping->tool, *c.tool);
            EXPECT_EQ(mapping->for_the_app, c.for_the_app);
        }
    }
}

// read_compat_tool_manifest returns declarations in file order as {internal name, display name,
// install path}. A missing display name falls back to the internal name, an entry without
// install_path is dropped, and both "compat_tools" and "compat tools" block spellings are read.
TEST(ProtonTools, ReadsTheToolsACompatibilityToolManifestDeclares) {
    using Declared = std::vector<CompatToolDeclaration>;
    const struct {
        const char* name;
        const char* manifest;
        // Compared whole with EXPECT_EQ, so order and every field of each declaration must match.
        Declared tools;
    } cases[] = {
        {"tools without an install path are skipped; the name stands for a missing display name",
         R"("compatibilitytools" { "compat_tools" {
            "GE-Proton9-20" // the internal name
            { "install_path" "." "display_name" "GE-Proton 9-20" "from_oslist" "windows" "to_oslist" "linux" }
            "NoPath" { "display_name" "x" }
            "Elsewhere" { "install_path" "/opt/tools/elsewhere" } } })",
         {{"GE-Proton9-20", "GE-Proton 9-20", "."}, {"Elsewhere", "Elsewhere", "/opt/tools/elsewhere"}}},
        {"the spelling of Steam's documentation",
         R"("compatibilitytools" { "compat tools" { "my_tool" { "install_path" "." } } })",
         {{"my_tool", "my_tool", "."}}},
        // Steam skips a comment to the end of its line, quotes and braces in it included.
        {"a comment with quotes, and a commented-out tool",
         R"("compatibilitytools" { "compat_tools" {
            // "Old-GE" { "install_path" "/old" }
            "GE-C" // the "internal" name
            { "install_path" "." // "elsewhere"
              "display_name" "GE Custom" } } })",
         {{"GE-C", "GE Custom", "."}}},
    };
    // An empty result would also be compared here; no row expects one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_compat_tool_manifest(c.manifest), c.tools);
    }
}

// The command line is split on whitespace, a double space giving no empty word ("/run  %verb%"
// yields two words). The first word must start with "/" and name something inside the tool's
// folder: no leading slash, a ".." that climbs out, or a bare "/" gives nullopt.
// require_tool_appid must be a nonzero number, otherwise the manifest still reads but requires
// nothing. Keys are read case-insensitively, and only directly inside the top-level "manifest"
// block.
TEST(ProtonTools, ReadsWhatAToolManifestRunsAndRequires) {
    using Command = std::vector<std::string>;
    const struct {
        const char* name;
        const char* manifest;
        std::optional<Command> command;
        // Defaulted so rows whose manifest requires no tool can leave it out.
        std::optional<std::uint32_t> required = std::nullopt;
    } cases[] = {
        {"Proton 9's manifest", R"("manifest" { "version" "2" "commandline" "/proton %verb%"
            "require_tool_appid" "1628350" "use_sessions" "1" "compatmanager_layer_name" "proton" })",
         Command{"/proton", "%verb%"}, 1628350},
        {"the sniper runtime's",
         R"("manifest" { "version" "2" "commandline" "/_v2-entry-point --verb=%verb% --" })",
         Command{"/_v2-entry-point", "--verb=%verb%", "--"}},
        {"key case does not matter",
         R"("Manifest" { "COMMANDLINE" "/run  %verb%" "REQUIRE_TOOL_APPID" "1391110" })",
         Command{"/run", "%verb%"}, 1391110},
        {"an old Proton names no runtime", R"("manifest" { "version" "2" "commandline" "/proton %verb%" })",
         Command{"/proton", "%verb%"}},
        {"a required tool that is not a number",
         R"("manifest" { "commandline" "/proton" "require_tool_appid" "sniper" })", Command{"/proton"}},
        {"zero", R"("manifest" { "commandline" "/proton" "require_tool_appid" "0" })", Command{"/proton"}},
        {"no command line", R"("manifest" { "require_tool_appid" "1628350" })", std::nullopt},
        {"a program not named from the tool's folder", R"("manifest" { "commandline" "proton %verb%" })",
         std::nullopt},
        {"a program out of the tool's folder", R"("manifest" { "commandline" "/../../bin/sh %verb%" })",
         std::nullopt},
        {"only a slash", R"("manifest" { "commandline" "/ %verb%" })", std::nullopt},
        {"the key inside another block", R"("manifest" { "x" { "commandline" "/proton" } })", std::nullopt},
        {"another top-level block", R"("other" { "commandline" "/proton" })", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole manifest is nullopt when the command line is refused, even if a required tool
        // was readable, as the "no command line" row shows.
        const auto manifest = read_tool_manifest(c.manifest);
        ASSERT_EQ(manifest.has_value(), c.command.has_value());
        if (manifest) {
            EXPECT_EQ(manifest->command, *c.command);
            EXPECT_EQ(manifest->required_tool, c.required);
        }
    }
}

// read_app_manifest takes installdir only as one path component under steamapps/common: it must be
// non-empty, not "..", and hold no "/" or backslash, though spaces are allowed. Any other value
// refuses the whole manifest, so a path out of the library is never returned.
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
        // A refused installdir makes the whole result nullopt, not a manifest with an empty
        // folder.
        const auto app = read_app_manifest(c.manifest);
        ASSERT_EQ(app.has_value(), c.folder.has_value());
        if (app) {
            EXPECT_EQ(app->install_dir, *c.folder);
        }
    }
    // name carries the manifest's own "name", which may differ from the folder: here "Proton
    // Experimental" lives in "Proton - Experimental".
    EXPECT_EQ(read_app_manifest(
                  R"("AppState" { "name" "Proton Experimental" "installdir" "Proton - Experimental" })")
                  ->name,
              "Proton Experimental");
}

// Each test gets a fresh TempDir holding a Steam root and a second library "Games". Helpers here
// wrap the discovery functions so every call reads the tree as it is at that moment. Rows that
// damage the tree call rebuild() to start again from SetUp's layout.
class SteamTree : public ::testing::Test {
protected:
    // A Steam root with a second library holding DayZ: Steam's Protons in both, by their app
    // manifests, and custom tools.
    void SetUp() override {
        // These paths are not canonical; the discovery functions resolve links, so tests compare
        // against fs::canonical of them.
        root_ = folder_.path() / "Steam";
        library_ = folder_.path() / "Games";
        // Key "0" lists the root itself and "1" the second library, each by its absolute path
        // written without escaping.
        folder_.write("Steam/steamapps/libraryfolders.vdf",
                      "\"libraryfolders\"\n{\n\"0\"\n{\n\t\"path\"\t\t\"" + root_.string() +
                          "\"\n}\n\"1\"\n{\n\t\"path\"\t\t\"" + library_.string() + "\"\n}\n}\n");
        // DayZ's app manifest is only in the second library; find_steam_install uses that to tell
        // which root owns the library it is given.
        folder_.write("Games/steamapps/appmanifest_221100.acf", "\"AppState\" { \"installdir\" \"DayZ\" }");
        // Steam's Protons spread over both libraries, each with an app manifest and complete
        // files; Experimental's folder name differs from its app name.
        valve("Steam", 2348590, "Proton 8.0", "Proton 8.0");
        valve("Games", 2805730, "Proton 9.0", "Proton 9.0");
        valve("Steam", 1420170, "Proton 5.13", "Proton 5.13");
        valve("Steam", 1493710, "Proton Experimental", "Proton - Experimental");
        // Left behind by an uninstall: a folder without an app manifest. Installed but incomplete:
        // a manifest whose folder holds no tool manifest.
        tool_files("Steam/steamapps/common/Proton 10.0");
        // Hotfix has an app manifest and a proton that is not made runnable, but no
        // toolmanifest.vdf, so it is found with a missing fault.
        folder_.write("Steam/steamapps/appmanifest_2180100.acf",
                      R"("AppState" { "name" "Proton Hotfix" "installdir" "Proton Hotfix" })");
        folder_.write("Steam/steamapps/common/Proton Hotfix/proton", "#!/bin/sh\n");
        // A custom tool in a folder of its own, one declared in compatibilitytools.d itself for a
        // folder beside, and one whose folder holds no tool manifest.
        folder_.write("Steam/compatibilitytools.d/GE-Proton9-20/compatibilitytool.vdf",
                      R"("compatibilitytools" { "compat_tools" { "GE-Proton9-20" {
                          "install_path" "." "display_name" "GE-Proton9-20" } } })");
        // GE-Proton9-20 is declared in its own folder with install path "." and its files sit
        // beside the declaration.
        tool_files("Steam/compatibilitytools.d/GE-Proton9-20");
        // A declaration in compatibilitytools.d itself, naming GE-Proton10-1 beside it; its tool
        // name, GE-Latest, is not its folder's.
        folder_.write(
            "Steam/compatibilitytools.d/compatibilitytool.vdf",
            R"("compatibilitytools" { "compat_tools" { "GE-Latest" { "install_path" "GE-Proton10-1" } } })");
        tool_files("Steam/compatibilitytools.d/GE-Proton10-1");
        // Broken is declared, but its folder holds a proton that is not runnable and no tool
        // manifest.
        folder_.write("Steam/compatibilitytools.d/Broken/compatibilitytool.vdf",
                      R"("compatibilitytools" { "compat_tools" { "broken" { "install_path" "." } } })");
        folder_.write("Steam/compatibilitytools.d/Broken/proton", "#!/bin/sh\n");
    }

    // A complete tool folder: a runnable proton and a version 2 manifest that runs it and requires
    // the sniper runtime, 1628350. folder_.write returns the path it wrote, which runnable then
    // marks.
    void tool_files(const std::string& relative) {
        runnable(folder_.write(relative + "/proton", "#!/bin/sh\n"));
        folder_.write(
            relative + "/toolmanifest.vdf",
            R"("manifest" { "version" "2" "commandline" "/proton %verb%" "require_tool_appid" "1628350" })");
    }

    static void runnable(const fs::path& program) {
        // perm_options::add sets owner execute on top of the file's other mode bits instead of
        // replacing them.
        fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    }

    // The tree as SetUp leaves it, for a row of a table after another row changed it.
    void rebuild() {
        // Every entry under the TempDir goes, but the TempDir itself stays, so folder_.path()
        // keeps its value for the SetUp that follows.
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            fs::remove_all(entry.path());
        }
        SetUp();
    }

    // An app manifest in the library's steamapps with appid, name and installdir, and a complete
    // tool under steamapps/common/<folder>. name and folder are written between quotes as they
    // are, so they must hold no quote.
    void valve(const std::string& library, std::uint32_t app_id, const std::string& name,
               const std::string& folder) {
        folder_.write(library + "/steamapps/appmanifest_" + std::to_string(app_id) + ".acf",
                      "\"AppState\" { \"appid\" \"" + std::to_string(app_id) + "\" \"name\" \"" + name +
                          "\" \"installdir\" \"" + folder + "\" }");
        tool_files(library + "/steamapps/common/" + folder);
    }

    // The folders Steam reads custom tools from, the system's ones here under the test's folder.
    [[nodiscard]] std::vector<CompatToolFolder>
    folders(const std::optional<std::string>& extra = std::nullopt) const {
        const std::vector<fs::path> system{folder_.path() / "usr/share/steam/compatibilitytools.d",
                                           folder_.path() / "usr/local/share/steam/compatibilitytools.d"};
        // An empty FlatpakView means a Steam run natively; extra plays the part of
        // STEAM_EXTRA_COMPAT_TOOLS_PATHS.
        return compat_tool_folders(install(), FlatpakView{}, system, extra);
    }

    [[nodiscard]] SteamInstall install() const {
        // The result is dereferenced unchecked; SetUp's libraryfolders.vdf and DayZ manifest are
        // what make this root found.
        return *find_steam_install({root_}, library_, FlatpakView{});
    }

    [[nodiscard]] std::vector<ProtonTool>
    tools(const std::optional<std::string>& extra = std::nullopt) const {
        // Only the tool list of FoundTools; the test names FindsTheToolsSteamCouldMapANameTo and
        // onward read just this part.
        return find_proton_tools(install(), FlatpakView{}, folders(extra)).tools;
    }

    [[nodiscard]] std::expected<ProtonTool, ToolProblem>
    choose(const std::vector<ProtonTool>& tools, const std::optional<CompatToolMapping>& mapping) const {
        // The given tools stand for everything find_proton_tools found, the other two parts of
        // FoundTools left empty, so a row can drop tools without touching the disk. The install
        // and folders are still read from the tree, since the error messages list them.
        return choose_proton(FoundTools{tools, {}, {}}, mapping, install(), folders());
    }

    // What Steam would run DayZ with on the tree as it is now.
    [[nodiscard]] std::expected<ProtonTool, ToolProblem>
    choose(const std::optional<CompatToolMapping>& mapping) const {
        // Tools are found afresh on each call, so a change a row has just made to the tree is
        // seen.
        return choose_proton(find_proton_tools(install(), FlatpakView{}, folders()), mapping, install(),
                             folders());
    }

    // A custom tool in a folder of its own that declares it with "." as its install path.
    void custom_tool(const std::string& relative, const std::string& name) {
        // The name is written between quotes as it is, so it must hold no quote; install path "."
        // puts the tool's files beside the declaration.
        folder_.write(relative + "/compatibilitytool.vdf", R"("compatibilitytools" { "compat_tools" { ")" +
                                                               name + R"(" { "install_path" "." } } })");
        tool_files(relative);
    }

    // Owns the temporary tree for the test's life, so nothing written here outlives it.
    TempDir folder_;
    fs::path root_;
    fs::path library_;
};

TEST_F(SteamTree, FindsTheRootThatOwnsTheDayzLibraryWithItsLinksResolved) {
    // Other is a readable root whose libraryfolders.vdf lists no library, so it cannot be the root
    // owning DayZ's.
    const auto other = folder_.path() / "Other";
    folder_.write("Other/steamapps/libraryfolders.vdf", R"("libraryfolders" { })");
    // As ~/.steam/steam is a link to Steam's real folder.
    fs::create_directory_symlink(root_, folder_.path() / "steam-link");
    // A home with nothing installed in Flatpak: the Steam found must be the native one.
    const FlatpakView no_flatpak{folder_.path() / "home", {}, {}};
    // Candidates in order: a path that is not there is passed over, Other is readable but does not
    // own the library, and the link, which resolves to root_, does.
    const auto install = find_steam_install(
        {folder_.path() / "Missing", other, folder_.path() / "steam-link"}, library_, no_flatpak);
    ASSERT_TRUE(install);
    // The root comes back resolved to the link's target, not as the link path given.
    EXPECT_EQ(install->root, fs::canonical(root_));
    // The root is listed twice, once as the install's root and once from the "0" entry of
    // libraryfolders.vdf, then the second library; the list keeps both copies.
    EXPECT_EQ(install->libraries,
              (std::vector<fs::path>{fs::canonical(root_), fs::canonical(root_), fs::canonical(library_)}));
    EXPECT_FALSE(install->flatpak);

    // Without a root that knows the library, the first readable root still names the client.
    const auto fallback = find_steam_install({other}, library_, no_flatpak);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->root, fs::canonical(other));
    EXPECT_FALSE(fallback->flatpak);
}

// Steam's own Protons count when their app manifest is there, custom tools when a
// compatibilitytool.vdf declares them; one whose folder holds no tool manifest with its program
// there is still installed for Steam, so it is there, with what is wrong.
TEST_F(SteamTree, FindsTheToolsSteamCouldMapANameTo) {
    // Only the names, so the order below is checked apart from every other field.
    std::vector<std::string> names;
    for (const auto& tool : tools()) {
        names.push_back(tool.name);
    }
    // Libraries in order (the root listed twice counts once), manifests by file name; then the
    // custom tools, compatibilitytools.d's own declaration first. A folder left without an app
    // manifest (Proton 10.0) is no tool.
    EXPECT_EQ(names,
              (std::vector<std::string>{"proton_513", "proton_experimental", "proton_hotfix", "proton_8",
                                        "proton_9", "GE-Latest", "broken", "GE-Proton9-20"}));
    const auto all = tools();
    for (const auto& tool : all) {
        SCOPED_TRACE(tool.name);
        // Every other tool must come back without a fault, so a fault given to a complete tool
        // fails here too.
        const bool incomplete = tool.name == "proton_hotfix" || tool.name == "broken";
        ASSERT_EQ(tool.fault.has_value(), incomplete);
        if (incomplete) {
            EXPECT_EQ(tool.fault->kind, ToolFault::Kind::missing);
            // The fault points at the missing file inside the tool's own folder, and an incomplete
            // tool has no command to run.
            EXPECT_EQ(tool.fault->path, tool.folder / "toolmanifest.vdf");
            EXPECT_TRUE(tool.command.empty());
        }
    }
    // ranges::find with a projection compares each tool's name member to the string.
    const auto proton9 = std::ranges::find(all, "proton_9", &ProtonTool::name);
    ASSERT_NE(proton9, all.end());
    // The display name comes from the app's id, not read back from its manifest's name.
    EXPECT_EQ(proton9->display_name, "Proton 9.0");
    EXPECT_EQ(proton9->folder, fs::canonical(library_ / "steamapps/common/Proton 9.0"));
    EXPECT_EQ(proton9->library, fs::canonical(library_));
    EXPECT_EQ(proton9->command, (std::vector<std::string>{"/proton", "%verb%"}));
    // required_tool is read from the manifest tool_files wrote.
    EXPECT_EQ(proton9->required_tool, 1628350U);
    const auto latest = std::ranges::find(all, "GE-Latest", &ProtonTool::name);
    ASSERT_NE(latest, all.end());
    // GE-Latest's install path is resolved against compatibilitytools.d, where its declaration is,
    // giving the folder beside it.
    EXPECT_EQ(latest->folder, fs::canonical(root_ / "compatibilitytools.d/GE-Proton10-1"));
    // A custom tool belongs to no Steam library, so its library path is empty.
    EXPECT_TRUE(latest->library.empty());
}

TEST_F(SteamTree, ChoosesTheToolSteamWouldRun) {
    const auto all = tools();
    // Copies all but the named tools, keeping their order, so each row starts from the full list
    // minus what it takes away.
    const auto without = [&](std::initializer_list<std::string_view> names) {
        std::vector<ProtonTool> kept;
        for (const auto& tool : all) {
            if (std::ranges::find(names, tool.name) == names.end()) {
                kept.push_back(tool);
            }
        }
        return kept;
    };
    // app builds a mapping from DayZ's own entry and default_tool one from the "0" default; the
    // flag is what changes the wording of the messages.
    const auto app = [](std::string tool) { return CompatToolMapping{std::move(tool), true}; };
    const auto default_tool = [](std::string tool) { return CompatToolMapping{std::move(tool), false}; };
    // The strings as the messages print them. The libraries appear once each, although the install
    // lists the root twice. The custom folders follow Steam's reading order: the two system
    // folders, then the root's own.
    const auto root = fs::canonical(root_).string();
    const auto libraries = root + ", " + fs::canonical(library_).string();
    const auto custom_folders = (folder_.path() / "usr/share/steam/compatibilitytools.d").string() + ", " +
                                (folder_.path() / "usr/local/share/steam/compatibilitytools.d").string() +
                                ", " + root + "/compatibilitytools.d";
    const struct {
        const char* name;
        std::vector<ProtonTool> tools;
        std::optional<CompatToolMapping> mapping;
        std::string chosen; // or the error's two parts
        // Defaulted so successful rows may leave it out; on success the loop compares it with an
        // empty string.
        std::string todo = "";
    } cases[] = {
        {"DayZ's own mapping", all, app("proton_8"), "proton_8"},
        {"a custom tool mapped", all, app("GE-Proton9-20"), "GE-Proton9-20"},
        {"the default mapping", all, default_tool("proton_experimental"), "proton_experimental"},
        {"an old Proton by the default mapping", all, default_tool("proton_513"), "proton_513"},
        {"no mapping: Experimental, over any numbered build", all, std::nullopt, "proton_experimental"},
        {"no mapping, no Experimental nor Hotfix: the newest by its numbers (8.0 after 5.13, 9.0 after 8.0)",
         without({"proton_experimental", "proton_hotfix"}), std::nullopt, "proton_9"},
        {"no mapping: a custom tool is never the default",
         without({"proton_experimental", "proton_hotfix", "proton_9", "proton_8"}), std::nullopt,
         "proton_513"},
        {"no mapping, no Experimental: Hotfix, installed but incomplete, is named, never replaced by 9.0",
         without({"proton_experimental"}), std::nullopt,
         "Steam would run DayZ with Proton Hotfix, which is installed but incomplete: its toolmanifest.vdf "
         "is "
         "missing from " +
             root + "/steamapps/common/Proton Hotfix",
         "Verify it in Steam (Library, Proton Hotfix, Properties, Installed Files, Verify integrity of tool "
         "files), then join again."},
        {"DayZ mapped to a Proton that is not installed: the libraries looked in", all, app("proton_10"),
         "DayZ is set in Steam to run with Proton 10.0, which is in none of your Steam libraries (" +
             libraries + ")",
         "Install it from Steam's Tools, or choose another tool under DayZ's Properties, Compatibility."},
        {"a newer Proton than this program knows is still one of Steam's own", all, app("proton_12"),
         "DayZ is set in Steam to run with \"proton_12\", which is in none of your Steam libraries (" +
             libraries + ")",
         "Install it from Steam's Tools, or choose another tool under DayZ's Properties, Compatibility."},
        {"DayZ mapped to a custom tool that is nowhere: every folder looked in, no claim where it goes", all,
         app("GE-Proton8-1"),
         "DayZ is set in Steam to run with \"GE-Proton8-1\", which is in none of the folders Steam reads "
         "compatibility tools from (" +
             custom_folders + ")",
         "Install it, or choose another tool under DayZ's Properties, Compatibility."},
        {"the default mapped to a Proton that is not installed (a folder left behind is no install)", all,
         default_tool("proton_10"),
         "Steam's default compatibility tool, Proton 10.0, is in none of your Steam libraries (" + libraries +
             ")",
         "Install it from Steam's Tools, or choose another one in Steam's Settings, Compatibility."},
        {"the default mapped to a Proton installed but incomplete", all, default_tool("proton_hotfix"),
         "Steam's default compatibility tool, Proton Hotfix, is installed but incomplete: its "
         "toolmanifest.vdf "
         "is missing from " +
             root + "/steamapps/common/Proton Hotfix",
         "Verify it in Steam (Library, Proton Hotfix, Properties, Installed Files, Verify integrity of tool "
         "files), then join again."},
        {"DayZ mapped to a custom tool declared but incomplete", all, app("broken"),
         "DayZ is set in Steam to run with \"broken\", which is installed but incomplete: its "
         "toolmanifest.vdf "
         "is missing from " +
             root + "/compatibilitytools.d/Broken",
         "Install it again, then join again."},
        {"the default mapped to a custom tool that is nowhere", all, default_tool("my-tool"),
         "Steam's default compatibility tool, \"my-tool\", is in none of the folders Steam reads "
         "compatibility "
         "tools from (" +
             custom_folders + ")",
         "Install it, or choose another one in Steam's Settings, Compatibility."},
        {"no Proton of Steam's at all",
         without({"proton_experimental", "proton_hotfix", "proton_9", "proton_8", "proton_513"}),
         std::nullopt, "no Proton of Steam's own is installed",
         "Install Proton Experimental from Steam's Tools, or choose a compatibility tool under DayZ's "
         "Properties, Compatibility."},
    };
    // These rows use the first choose, so they change only which tools are offered and never the
    // tree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = choose(c.tools, c.mapping);
        // One column checks either outcome: a name where a tool is chosen, the error text where
        // none is.
        EXPECT_EQ(chosen ? chosen->name : chosen.error().what, c.chosen);
        EXPECT_EQ(chosen ? std::string() : chosen.error().todo, c.todo);
    }
    // Hotfix carries no numbers either and ranks over every numbered build.
    auto with_hotfix = without({"proton_experimental", "proton_hotfix"});
    // A complete Hotfix with made-up folder and library paths, so that only its rank is tested and
    // not its files.
    with_hotfix.push_back(
        ProtonTool{"proton_hotfix", "Proton Hotfix", "/x", "/lib", {"/proton"}, std::nullopt});
    // With no Experimental, this Hotfix ranks over proton_9, the newest numbered build offered.
    EXPECT_EQ(choose(with_hotfix, std::nullopt)->name, "proton_hotfix");
}

// A tool Steam counts installed (by its app manifest, or a declaration) whose files are not all
// there is still the tool Steam would run, and that run fails: it is named with what is wrong and
// what to do, never replaced by another that would start without a word.
TEST_F(SteamTree, AToolSteamCountsInstalledButCannotRunIsNamedNeverReplaced) {
    const auto root = fs::canonical(root_).string();
    const auto library = fs::canonical(library_).string();
    const auto verify = [](const std::string& shown) {
        return "Verify it in Steam (Library, " + shown +
               ", Properties, Installed Files, Verify integrity of tool files), then join again.";
    };
    // Proton 9.0 is installed in the second library, so its messages name that library's path.
    const auto proton9 = library_ / "steamapps/common/Proton 9.0";
    const struct {
        const char* name;
        std::function<void()> change;
        std::optional<CompatToolMapping> mapping;
        std::string what;
        std::string todo;
    } cases[] = {
        {"DayZ mapped to Proton 9.0, whose proton is gone", [&] { fs::remove(proton9 / "proton"); },
         CompatToolMapping{"proton_9", true},
         "DayZ is set in Steam to run with Proton 9.0, which is installed but incomplete: its proton is "
         "missing "
         "from " +
             library + "/steamapps/common/Proton 9.0",
         verify("Proton 9.0")},
        {"the default mapped to Proton 8.0, whose toolmanifest.vdf is gone",
         [&] { fs::remove(root_ / "steamapps/common/Proton 8.0/toolmanifest.vdf"); },
         CompatToolMapping{"proton_8", false},
         "Steam's default compatibility tool, Proton 8.0, is installed but incomplete: its toolmanifest.vdf "
         "is "
         "missing from " +
             root + "/steamapps/common/Proton 8.0",
         verify("Proton 8.0")},
        {"no mapping: Experimental without its folder is named, Proton 9.0 does not run in its place",
         [&] { fs::remove_all(root_ / "steamapps/common/Proton - Experimental"); }, std::nullopt,
         "Steam would run DayZ with Proton Experimental, which is installed but incomplete: its folder " +
             root + "/steamapps/common/Proton - Experimental is missing",
         verify("Proton Experimental")},
        {"a proton that may not be run",
         [&] { fs::permissions(proton9 / "proton", fs::perms::owner_read | fs::perms::owner_write); },
         CompatToolMapping{"proton_9", true},
         "DayZ is set in Steam to run with Proton 9.0, which is installed, but its proton in " + library +
             "/steamapps/common/Proton 9.0 may not be run",
         verify("Proton 9.0")},
        {"a tool manifest without a command line",
         [&] { testing::write_text(proton9 / "toolmanifest.vdf", R"("manifest" { "version" "2" })"); },
         CompatToolMapping{"proton_9", true},
         "DayZ is set in Steam to run with Proton 9.0, which is installed but incomplete: its "
         "toolmanifest.vdf "
         "in " +
             library + "/steamapps/common/Proton 9.0 is damaged",
         verify("Proton 9.0")},
        {"a custom tool whose install folder is gone",
         [&] { fs::remove_all(root_ / "compatibilitytools.d/GE-Proton10-1"); },
         CompatToolMapping{"GE-Latest", true},
         "DayZ is set in Steam to run with \"GE-Latest\", which is installed but incomplete: its folder " +
             root + "/compatibilitytools.d/GE-Proton10-1 is missing",
         "Install it again, then join again."},
    };
    // rebuild first, so each row damages a tree untouched by the rows before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        c.change();
        const auto chosen = choose(c.mapping);
        // If a tool came back, chosen holds one, so chosen->name is valid in the failure message.
        ASSERT_FALSE(chosen) << chosen->name;
        EXPECT_EQ(chosen.error().what, c.what);
        EXPECT_EQ(chosen.error().todo, c.todo);
    }

    // A stale record of the same Proton in an earlier library does not hide the intact install.
    rebuild();
    // A second app manifest of Proton 9.0 in the root, searched first, with no folder there; the
    // chosen folder must still be the intact one in the second library.
    folder_.write("Steam/steamapps/appmanifest_2805730.acf",
                  R"("AppState" { "appid" "2805730" "name" "Proton 9.0" "installdir" "Proton 9.0" })");
    const auto chosen = choose(CompatToolMapping{"proton_9", true});
    ASSERT_TRUE(chosen) << chosen.error().what;
    EXPECT_EQ(chosen->folder, fs::canonical(proton9));
}

// What this user may not read, Steam (running as the same user) cannot read either: the tool, or
// each place it may be in, is named with what to do. Run kept to file modes, also as root.
TEST_F(SteamTree, WhatThisUserMayNotReadIsNamedWithWhatToDo) {
    // For as long as as_a_player lives, the test tries to run without root's override of file
    // modes; a non-empty reason means it could not, and the test is skipped rather than passing on
    // locks that bind nothing.
    const testing::WithoutPermissionOverride as_a_player;
    if (!as_a_player.why_modes_do_not_bind().empty()) {
        GTEST_SKIP() << "NOT CHECKED: root's override of file modes could not be taken away here: "
                     << as_a_player.why_modes_do_not_bind();
    }
    const auto root = fs::canonical(root_).string();
    const auto library = fs::canonical(library_).string();
    const std::string readable = "Make it readable for your user again, then join again.";
    const struct {
        const char* name;
        // The one file or folder whose mode is set to none for the row.
        fs::path locked;
        CompatToolMapping mapping;
        std::string what;
        std::string todo;
    } cases[] = {
        {"Steam's own Proton's folder",
         library_ / "steamapps/common/Proton 9.0",
         {"proton_9", true},
         "DayZ is set in Steam to run with Proton 9.0, which is installed, but your user may not read its "
         "folder " +
             library + "/steamapps/common/Proton 9.0",
         readable},
        {"Steam's own Proton's app manifest",
         library_ / "steamapps/appmanifest_2805730.acf",
         {"proton_9", true},
         "DayZ is set in Steam to run with Proton 9.0, which is installed, but your user may not read " +
             library + "/steamapps/appmanifest_2805730.acf",
         readable},
        {"another app's app manifest does not hide a Proton known by its app id",
         library_ / "steamapps/appmanifest_221100.acf",
         {"proton_10", true},
         "DayZ is set in Steam to run with Proton 10.0, which is in none of your Steam libraries (" + root +
             ", " + library + ")",
         "Install it from Steam's Tools, or choose another tool under DayZ's Properties, Compatibility."},
        {"a library's steamapps folder, for the default",
         library_ / "steamapps",
         {"proton_9", false},
         "Steam's default compatibility tool, Proton 9.0, may be in " + library +
             "/steamapps: your user may not read that folder",
         readable},
        {"a custom tool's folder",
         root_ / "compatibilitytools.d/GE-Proton9-20",
         {"GE-Proton9-20", true},
         "DayZ is set in Steam to run with \"GE-Proton9-20\", which may be in " + root +
             "/compatibilitytools.d/GE-Proton9-20: your user may not read that folder",
         "Make it readable for your user again, or install the tool again, then join again."},
        {"a custom tool's compatibilitytool.vdf",
         root_ / "compatibilitytools.d/GE-Proton9-20/compatibilitytool.vdf",
         {"GE-Proton9-20", true},
         "DayZ is set in Steam to run with \"GE-Proton9-20\", which may be declared in " + root +
             "/compatibilitytools.d/GE-Proton9-20/compatibilitytool.vdf: your user may not read that file",
         "Make it readable for your user again, or install the tool again, then join again."},
        {"the install folder a declaration names",
         root_ / "compatibilitytools.d/GE-Proton10-1",
         {"GE-Latest", true},
         "DayZ is set in Steam to run with \"GE-Latest\", which is installed, but your user may not read its "
         "folder " +
             root + "/compatibilitytools.d/GE-Proton10-1",
         readable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old mode is kept so it can be restored, and it is restored before the assertions: an
        // ASSERT that fails returns at once, and a folder left locked would defeat later rows and
        // the TempDir's removal.
        const auto mode = fs::status(c.locked).permissions();
        fs::permissions(c.locked, fs::perms::none);
        // The tools are found under the lock, so find_proton_tools itself must meet the unreadable
        // item.
        const auto chosen = choose(c.mapping);
        fs::permissions(c.locked, mode);
        ASSERT_FALSE(chosen) << chosen->name;
        EXPECT_EQ(chosen.error().what, c.what);
        EXPECT_EQ(chosen.error().todo, c.todo);
    }
}

// The runtime a Proton runs in counts installed by its app manifest; Steam starts it by its tool
// manifest's entry point, so one without it is there with what is wrong.
TEST_F(SteamTree, FindsTheRuntimeWithWhatKeepsSteamFromRunningIt) {
    // Canonical, since the faults name resolved paths.
    const auto sniper = fs::canonical(root_) / "steamapps/common/SteamLinuxRuntime_sniper";
    // The runtime's app manifest, tool manifest and runnable entry point; SetUp writes none of
    // them, so each row lays them out after rebuild.
    const auto lay_out = [&] {
        folder_.write("Steam/steamapps/appmanifest_1628350.acf",
                      R"("AppState" { "appid" "1628350" "installdir" "SteamLinuxRuntime_sniper" })");
        folder_.write("Steam/steamapps/common/SteamLinuxRuntime_sniper/toolmanifest.vdf",
                      R"("manifest" { "version" "2" "commandline" "/_v2-entry-point --verb=%verb% --" })");
        runnable(
            folder_.write("Steam/steamapps/common/SteamLinuxRuntime_sniper/_v2-entry-point", "#!/bin/sh\n"));
    };
    using Kind = ToolFault::Kind;
    const struct {
        const char* name;
        std::function<void()> change;
        // nullopt for the intact runtime; otherwise the kind and the path that faults.
        std::optional<ToolFault> fault;
    } cases[] = {
        {"intact", [] {}, std::nullopt},
        {"its entry point gone", [&] { fs::remove(sniper / "_v2-entry-point"); },
         ToolFault{Kind::missing, sniper / "_v2-entry-point"}},
        {"its entry point not a program",
         [&] { fs::permissions(sniper / "_v2-entry-point", fs::perms::owner_read | fs::perms::owner_write); },
         ToolFault{Kind::not_runnable, sniper / "_v2-entry-point"}},
        {"its tool manifest gone", [&] { fs::remove(sniper / "toolmanifest.vdf"); },
         ToolFault{Kind::missing, sniper / "toolmanifest.vdf"}},
        {"its folder gone", [&] { fs::remove_all(sniper); }, ToolFault{Kind::missing, sniper}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        lay_out();
        c.change();
        // 1628350 is the runtime every Proton of the fixture requires.
        const auto runtime = find_runtime_tool(install(), 1628350);
        // The app manifest alone makes the runtime found, whatever its files lack.
        ASSERT_TRUE(runtime) << "its app manifest says it is installed";
        EXPECT_EQ(runtime->fault, c.fault);
        // A command is given exactly when no fault is.
        EXPECT_EQ(runtime->command.empty(), c.fault.has_value());
    }
    rebuild();
    // After rebuild no manifest of 1628350 exists, so the runtime is not found at all, fault or
    // not.
    EXPECT_FALSE(find_runtime_tool(install(), 1628350)) << "no app manifest: not installed";
}

// Steam's own Proton is the app it is, whatever its app manifest calls it: Proton 9.0 named as in
// its beta is proton_9, and the newest numbered release; a release newer than this program is
// known by its name, without the suffix.
TEST_F(SteamTree, SteamsOwnProtonIsKnownByItsAppNotItsName) {
    // As Steam installed 9.0 in its beta: app and folder named "Proton 9.0 (Beta)".
    fs::remove_all(library_ / "steamapps/common/Proton 9.0");
    // The same app id with a name and folder as Steam's beta gives them.
    valve("Games", 2805730, "Proton 9.0 (Beta)", "Proton 9.0 (Beta)");
    // Experimental's and Hotfix's app manifests go while their folders stay, so no unnumbered
    // build remains and the choice without a mapping falls to a numbered one.
    fs::remove(root_ / "steamapps/appmanifest_1493710.acf");
    fs::remove(root_ / "steamapps/appmanifest_2180100.acf");
    auto found = tools();
    const auto proton9 = std::ranges::find(found, "proton_9", &ProtonTool::name);
    ASSERT_NE(proton9, found.end());
    // The display name drops " (Beta)", as the app id gives it, and not the manifest.
    EXPECT_EQ(proton9->display_name, "Proton 9.0");
    // The folder is still the one installdir names.
    EXPECT_EQ(proton9->folder, fs::canonical(library_ / "steamapps/common/Proton 9.0 (Beta)"));
    EXPECT_EQ(choose(found, CompatToolMapping{"proton_9", true})->name, "proton_9");
    EXPECT_EQ(choose(found, std::nullopt)->name, "proton_9") << "9.0 is newer than 8.0 and 5.13";

    // An app id no table knows, so the Proton is known only by valve_proton_tool_name of "Proton
    // 11.0 (Beta)", giving proton_11.
    valve("Steam", 4000001, "Proton 11.0 (Beta)", "Proton 11.0");
    found = tools();
    const auto proton11 = std::ranges::find(found, "proton_11", &ProtonTool::name);
    ASSERT_NE(proton11, found.end());
    EXPECT_EQ(proton11->display_name, "Proton 11.0");
    // 11 ranks over 9 by number.
    EXPECT_EQ(choose(found, std::nullopt)->name, "proton_11");
}

// Steam reads custom tools from the system's folders, then those of STEAM_EXTRA_COMPAT_TOOLS_PATHS,
// then its own; a later tool of a name replaces an earlier one, but never one of Steam's Protons.
TEST_F(SteamTree, FindsCustomToolsWhereverSteamReadsThem) {
    // One tool in each of the two system folders and two for the extra variable's entries.
    custom_tool("usr/share/steam/compatibilitytools.d/Packaged", "Packaged-Proton");
    custom_tool("usr/local/share/steam/compatibilitytools.d/Local", "Local-Proton");
    custom_tool("extra/one/Shared", "Shared-Proton");
    custom_tool("extra/two/Other", "Other-Proton");
    // The same name in a system folder and in Steam's own: Steam's own wins.
    custom_tool("usr/share/steam/compatibilitytools.d/Old-GE", "GE-Proton9-20");
    // A custom tool named like Steam's own Proton does not replace it.
    custom_tool("extra/one/Impostor", "proton_9");
    // A colon-separated list: the empty entry made by "::" and the relative path are skipped, and
    // the trailing slash on extra/two still finds its tool.
    const auto extra = (folder_.path() / "extra/one").string() +
                       "::relative/ignored:" + (folder_.path() / "extra/two/").string();
    const auto found = tools(extra);
    std::vector<std::string> names;
    for (const auto& tool : found) {
        names.push_back(tool.name);
    }
    // GE-Proton9-20 stands where it was first found, in the system folder (Old-GE is read before
    // Packaged), but the later copy in the root's own folder replaces it in that place. The
    // Impostor named proton_9 is not in the list, and the root's GE-Latest and broken come last.
    EXPECT_EQ(names,
              (std::vector<std::string>{"proton_513", "proton_experimental", "proton_hotfix", "proton_8",
                                        "proton_9", "GE-Proton9-20", "Packaged-Proton", "Local-Proton",
                                        "Shared-Proton", "Other-Proton", "GE-Latest", "broken"}));
    // The find result is dereferenced unchecked; each name asked for is in the list above.
    const auto folder_of = [&](std::string_view name) {
        return std::ranges::find(found, name, &ProtonTool::name)->folder;
    };
    // The later folder won: the root's own copy, not the system one listed earlier.
    EXPECT_EQ(folder_of("GE-Proton9-20"), fs::canonical(root_ / "compatibilitytools.d/GE-Proton9-20"));
    // Steam's proton_9 keeps its own folder despite the Impostor of its name.
    EXPECT_EQ(folder_of("proton_9"), fs::canonical(library_ / "steamapps/common/Proton 9.0"));
    EXPECT_EQ(folder_of("Packaged-Proton"),
              fs::canonical(folder_.path() / "usr/share/steam/compatibilitytools.d/Packaged"));
    EXPECT_EQ(folder_of("Other-Proton"), fs::canonical(folder_.path() / "extra/two/Other"));
    // The mapped tool in a system folder is the one that runs.
    EXPECT_EQ(choose(found, CompatToolMapping{"Packaged-Proton", true})->folder,
              fs::canonical(folder_.path() / "usr/share/steam/compatibilitytools.d/Packaged"));
}

TEST_F(SteamTree, FindsAToolInTheLibraryWhoseManifestNamesIt) {
    // BattlEye's folder holds only a README, no tool manifest.
    folder_.write("Games/steamapps/appmanifest_1161040.acf",
                  R"("AppState" { "appid" "1161040" "installdir" "Proton BattlEye Runtime" })");
    folder_.write("Games/steamapps/common/Proton BattlEye Runtime/README", "");
    // The root's manifest names a folder that is not there: the next library counts.
    folder_.write("Steam/steamapps/appmanifest_1628350.acf",
                  R"("AppState" { "appid" "1628350" "installdir" "SteamLinuxRuntime_sniper" })");
    folder_.write("Games/steamapps/appmanifest_1628350.acf",
                  R"("AppState" { "appid" "1628350" "installdir" "SteamLinuxRuntime_sniper" })");
    folder_.write("Games/steamapps/common/SteamLinuxRuntime_sniper/toolmanifest.vdf",
                  R"("manifest" { "version" "2" "commandline" "/_v2-entry-point --verb=%verb% --" })");
    // find_installed_tool returns a tool even without a tool manifest, with an empty command, and
    // names the library it is in.
    const auto battleye = find_installed_tool(install(), battleye_runtime_app_id);
    ASSERT_TRUE(battleye);
    EXPECT_EQ(battleye->folder, fs::canonical(library_ / "steamapps/common/Proton BattlEye Runtime"));
    EXPECT_EQ(battleye->library, fs::canonical(library_));
    EXPECT_TRUE(battleye->command.empty()) << "no tool manifest";
    const auto sniper = find_installed_tool(install(), 1628350);
    ASSERT_TRUE(sniper);
    EXPECT_EQ(sniper->command, (std::vector<std::string>{"/_v2-entry-point", "--verb=%verb%", "--"}));
    // 1391110 has no app manifest in any library, so nothing is returned.
    EXPECT_FALSE(find_installed_tool(install(), 1391110)) << "no manifest at all";
}

TEST(ProtonTools, NamesTheToolsSteamsToolsListShows) {
    // steam_tool_name gives the names shown in Steam's tools list; an app that is no tool, like
    // DayZ's, gives nothing.
    EXPECT_EQ(steam_tool_name(1628350), "Steam Linux Runtime 3.0 (sniper)");
    EXPECT_EQ(steam_tool_name(1391110), "Steam Linux Runtime 2.0 (soldier)");
    EXPECT_EQ(steam_tool_name(1161040), "Proton BattlEye Runtime");
    EXPECT_FALSE(steam_tool_name(221100));
}

// A Flatpak Steam lists its libraries as its sandbox names them: its own folder is the
// application folder's, a library in a folder of the home granted to it is the real one, and one
// elsewhere is seen in place.
TEST(ProtonTools, AFlatpakSteamsLibrariesAreReadThroughItsSandbox) {
    TempDir folder;
    // Canonical, since the libraries returned are compared to resolved paths.
    const auto home = fs::canonical(folder.path());
    FlatpakView view{home, home, {}};
    // Grants the sandbox the home folder "Games", so a library inside it is reached at its real
    // path.
    view.access.folders.emplace_back("Games");
    // The Flatpak Steam's root is found under the application's own folder, not under home.
    const auto root = view.app_folder() / ".local/share/Steam";
    // The library paths written as the sandbox sees them: the home's .local/share/Steam, a library
    // under the granted Games folder, and one outside home.
    testing::write_text(root / "steamapps/libraryfolders.vdf",
                        "\"libraryfolders\"\n{\n\"0\"\n{\n\t\"path\"\t\t\"" +
                            (home / ".local/share/Steam").string() + "\"\n}\n\"1\"\n{\n\t\"path\"\t\t\"" +
                            (home / "Games/SteamLibrary").string() +
                            "\"\n}\n\"2\"\n{\n\t\"path\"\t\t\"/mnt/games\"\n}\n}\n");
    const auto install = find_steam_install({root}, root, view);
    ASSERT_TRUE(install);
    EXPECT_TRUE(install->flatpak);
    // The root twice: as the install's root, and for the "0" entry, whose home path is read as the
    // application folder's. The granted library and /mnt/games come back as written.
    EXPECT_EQ(install->libraries,
              (std::vector<fs::path>{root, root, home / "Games/SteamLibrary", "/mnt/games"}));
}

// The Flatpak Steam reads the folders its own STEAM_EXTRA_COMPAT_TOOLS_PATHS names inside the
// sandbox, where its compatibility tool extensions are mounted, then its own folder; not the
// host's /usr, which its sandbox replaces, nor the variable of this program's environment.
TEST(ProtonTools, AFlatpakSteamFindsItsExtensionsAndItsOwnTools) {
    TempDir folder;
    const auto home = fs::canonical(folder.path()) / "home";
    fs::create_directories(home);
    FlatpakView view{home, home, {}};
    const auto extension = fs::canonical(folder.path()) /
                           "flatpak/runtime/com.valvesoftware.Steam.CompatibilityTool."
                           "Proton-GE/x86_64/stable/active/files";
    // The extension is mounted in the sandbox at the first path; the second is where its files are
    // on the host.
    view.extensions.push_back(FlatpakMount{"/app/share/steam/compatibilitytools.d/Proton-GE", extension});
    view.extensions_folder = "/app/share/steam/compatibilitytools.d";
    // The Flatpak's own STEAM_EXTRA_COMPAT_TOOLS_PATHS, read instead of this program's
    // environment.
    view.compat_tools_paths = "/app/share/steam/compatibilitytools.d";
    view.app_files =
        fs::canonical(folder.path()) / "flatpak/app/com.valvesoftware.Steam/current/active/files";
    const auto root = view.app_folder() / ".local/share/Steam";
    // Built by hand with its one library and the flatpak flag, without find_steam_install.
    const SteamInstall install{root, {root}, true};
    // A complete custom tool with install path "." in the given folder.
    const auto tool = [](const fs::path& at, const std::string& name) {
        testing::write_text(at / "compatibilitytool.vdf", R"("compatibilitytools" { "compat_tools" { ")" +
                                                              name + R"(" { "install_path" "." } } })");
        testing::write_text(at / "proton", "#!/bin/sh\n");
        fs::permissions(at / "proton", fs::perms::owner_exec, fs::perm_options::add);
        testing::write_text(at / "toolmanifest.vdf", R"("manifest" { "commandline" "/proton %verb%" })");
    };
    tool(extension, "GE-Proton (Flatpak)");
    tool(root / "compatibilitytools.d/Mine", "Mine");
    // Host-Proton sits in a host system folder that is passed both as a system folder and as the
    // extra paths; neither may be read for a Flatpak Steam.
    const std::vector<fs::path> system{fs::canonical(folder.path()) / "usr-share"};
    tool(system.front() / "Host", "Host-Proton");

    // Two folders: the extensions' folder under app_files, then the root's compatibilitytools.d.
    // The host system folder and extra path are gone.
    const auto folders = compat_tool_folders(install, view, system, (folder.path() / "usr-share").string());
    ASSERT_EQ(folders.size(), 2U);
    EXPECT_EQ(folders[0].folder, view.app_files / "share/steam/compatibilitytools.d");
    // mounted lists where each extension's files are on the host, so tools inside it are found
    // there.
    EXPECT_EQ(folders[0].mounted, std::vector<fs::path>{extension});
    EXPECT_EQ(
        folders[0].shown,
        "the Flatpak Steam's compatibility tool extensions (com.valvesoftware.Steam.CompatibilityTool.*)");
    EXPECT_EQ(folders[1].folder, root / "compatibilitytools.d");

    // Host-Proton is not among the two tools found.
    const auto tools = find_proton_tools(install, view, folders).tools;
    ASSERT_EQ(tools.size(), 2U);
    EXPECT_EQ(tools[0].name, "GE-Proton (Flatpak)");
    EXPECT_EQ(tools[0].folder, extension);
    // to_sandbox maps the host folder back to the path Steam itself uses for the tool.
    EXPECT_EQ(view.to_sandbox(tools[0].folder), "/app/share/steam/compatibilitytools.d/Proton-GE")
        << "Steam names the tool where its sandbox mounts it";
    EXPECT_EQ(tools[1].name, "Mine");
}

// A utility extension of the Flatpak Steam ships its compatibility tools in its
// share/steam/compatibilitytools.d, which Flatpak links into /app/utils/share/steam/
// compatibilitytools.d, a folder of the Flatpak's STEAM_EXTRA_COMPAT_TOOLS_PATHS: Steam finds the
// tool there (a folder with its compatibilitytool.vdf, or a declaration in the merged folder
// itself), and the first utility with an entry of a name hides the others'.
TEST(ProtonTools, AFlatpakSteamFindsTheToolsItsUtilityExtensionsShip) {
    TempDir folder;
    const auto base = fs::canonical(folder.path());
    const auto home = base / "home";
    fs::create_directories(home);
    const auto user = base / "user";
    // The Steam app's metadata in the user installation: its STEAM_EXTRA_COMPAT_TOOLS_PATHS lists
    // the utilities' merged folder, and the Utility extension merges
    // share/steam/compatibilitytools.d.
    testing::write_text(
        user / "app/com.valvesoftware.Steam/current/active/metadata",
        "[Application]\nname=com.valvesoftware.Steam\n\n[Environment]\n"
        "STEAM_EXTRA_COMPAT_TOOLS_PATHS=/app/share/steam/compatibilitytools.d:"
        "/app/utils/share/steam/compatibilitytools.d\n\n"
        "[Extension com.valvesoftware.Steam.CompatibilityTool]\n"
        "directory=share/steam/compatibilitytools.d\nsubdirectories=true\nversion=stable\n\n"
        "[Extension com.valvesoftware.Steam.Utility]\ndirectory=utils\nsubdirectories=true\n"
        "version=stable\nversions=stable;beta;test\nmerge-dirs=bin;share/steam/compatibilitytools.d;\n");
    // The app's utils folder, where Flatpak would mount the utility extensions.
    fs::create_directories(user / "app/com.valvesoftware.Steam/current/active/files/utils");
    // Host path of a utility extension's compatibilitytools.d, by the extension's name.
    const auto utility = [&](const std::string& name) {
        return user / "runtime" / ("com.valvesoftware.Steam.Utility." + name) /
               "x86_64/stable/active/files/share/steam/compatibilitytools.d";
    };
    // A declaration with the given install path, and a complete tool in the folder that install
    // path names.
    const auto tool = [](const fs::path& at, const std::string& name, const std::string& install_path) {
        testing::write_text(at / "compatibilitytool.vdf", R"("compatibilitytools" { "compat_tools" { ")" +
                                                              name + R"(" { "install_path" ")" +
                                                              install_path + R"(" } } })");
        const auto files = at / install_path;
        testing::write_text(files / "proton", "#!/bin/sh\n");
        fs::permissions(files / "proton", fs::perms::owner_exec, fs::perm_options::add);
        testing::write_text(files / "toolmanifest.vdf", R"("manifest" { "commandline" "/proton %verb%" })");
    };
    // steamtinkerlaunch's entry SteamTinkerLaunch is declared in its own folder with ".".
    tool(utility("steamtinkerlaunch") / "SteamTinkerLaunch", "SteamTinkerLaunch", ".");
    // A later utility with an entry of the same name is hidden; its own declaration in the merged
    // folder names a folder beside it.
    tool(utility("zz-other") / "SteamTinkerLaunch", "Shadowed", ".");
    // zz-other also declares Direct in the merged folder itself, with its files in Direct beside
    // that declaration.
    tool(utility("zz-other"), "Direct", "Direct");

    // The view is read from the metadata written above; the system installation has no files.
    const auto view = read_flatpak_view(home, FlatpakInstallations{user, base / "system"});
    const auto root = view.app_folder() / ".local/share/Steam";
    const SteamInstall install{root, {root}, true};
    // No system folders and no extra paths, so only the Flatpak's own folders are read.
    const auto folders = compat_tool_folders(install, view, {}, std::nullopt);
    // Three folders: the compatibility tool extensions, the utility extensions' merged folder, and
    // the root's own.
    ASSERT_EQ(folders.size(), 3U);
    EXPECT_EQ(folders[1].shown, "the Flatpak Steam's utility extensions (com.valvesoftware.Steam.Utility.*)");
    // The declaration read for the merged folder itself is zz-other's, the one that names Direct.
    EXPECT_EQ(folders[1].declaration, utility("zz-other") / "compatibilitytool.vdf");

    const auto found = find_proton_tools(install, view, folders);
    std::vector<std::string> names;
    for (const auto& found_tool : found.tools) {
        names.push_back(found_tool.name);
        // Every tool found is complete, so none comes back with a fault.
        EXPECT_FALSE(found_tool.fault) << found_tool.name;
    }
    // Direct, from the merged folder's own declaration, comes first; Shadowed is missing because
    // steamtinkerlaunch's entry of the same name hides zz-other's.
    EXPECT_EQ(names, (std::vector<std::string>{"Direct", "SteamTinkerLaunch"}));
    // Steam names each by the merged folder's link to it, which its sandbox has.
    EXPECT_EQ(view.to_sandbox(found.tools[1].folder),
              "/app/utils/share/steam/compatibilitytools.d/SteamTinkerLaunch");
    EXPECT_EQ(view.to_sandbox(found.tools[0].folder), "/app/utils/share/steam/compatibilitytools.d/Direct");
    // The mapped tool runs from steamtinkerlaunch's host folder, not zz-other's.
    EXPECT_EQ(choose_proton(found, CompatToolMapping{"SteamTinkerLaunch", true}, install, folders)->folder,
              utility("steamtinkerlaunch") / "SteamTinkerLaunch");

    // A tool that is nowhere names the utilities among the places looked in.
    const auto missing = choose_proton(found, CompatToolMapping{"Shadowed", true}, install, folders);
    ASSERT_FALSE(missing);
    // The places looked in are given by their shown names for the Flatpak folders and by path for
    // the root's own.
    EXPECT_EQ(missing.error().what,
              "DayZ is set in Steam to run with \"Shadowed\", which is in none of the folders Steam reads "
              "compatibility tools from (the Flatpak Steam's compatibility tool extensions "
              "(com.valvesoftware.Steam.CompatibilityTool.*), the Flatpak Steam's utility extensions "
              "(com.valvesoftware.Steam.Utility.*), " +
                  (root / "compatibilitytools.d").string() + ")");
}

} // namespace
} // namespace vextral::desktop::platform
