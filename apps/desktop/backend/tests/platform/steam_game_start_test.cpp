/*
 * Tests choose_launch_command, which starts DayZ either by asking the Steam client to launch app
 * 221100 or, when the join arguments are too long for the client, by running Proton inside its
 * runtime directly, for both a native and a Flatpak Steam. join_arguments builds real join
 * arguments through build_launch_args, and start or flatpak_start wraps them in a GameStart.
 * all_tools and flatpak_tools describe the installed Steam, Proton, runtime and BattlEye runtime.
 * steam_command_line_length decides the route, and longest_steam_mod_count probes it to find the
 * exact boundary. The last tests pin the wording of every refusal: what to do first, and why the
 * client could not be used last.
 */
#include "join/launch_args.hpp"
#include "platform/linux/steam_game_start.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Variables = std::vector<std::pair<std::string, std::string>>;

// The arguments of a join to a typical server with `mods` mods and a profile name.
Args join_arguments(std::size_t mods) {
    LaunchPlan plan;
    plan.ip = "203.0.113.10";
    plan.link_folder_name = "!skelvane";
    plan.game_port = 2302;
    plan.profile_name = "Survivor";
    // The mod count is the only thing that varies, so the length of the arguments grows with
    // `mods` alone.
    plan.mod_ids.resize(mods);
    // Mod ids are consecutive from the seed, so three mods give 1559212036, 1559212037 and
    // 1559212038.
    std::iota(plan.mod_ids.begin(), plan.mod_ids.end(), std::uint64_t{1559212036});
    return build_launch_args(plan);
}

// The second field is the library holding the game. The expected compatdata path
// /games/steamapps/compatdata/221100 is built from it.
GameStart start(std::size_t mods) {
    return GameStart{"/games/steamapps/common/DayZ", "/games", join_arguments(mods)};
}

// "%verb%" is replaced by the verb, waitforexitandrun. The leading "/proton" is taken relative to
// the tool's folder, giving "<Proton folder>/proton waitforexitandrun".
const std::vector<std::string> proton_command_line{"/proton", "%verb%"};
// The runtime's entry point, under the runtime folder, is the program when Proton needs a runtime.
// Everything after "--" is Proton's own command line.
const std::vector<std::string> sniper_command_line{"/_v2-entry-point", "--verb=%verb%", "--"};

// A native Steam with DayZ in a second library, Proton 9.0 there, its runtime (sniper) and the
// BattlEye runtime in the Steam root's own library.
LaunchTools all_tools() {
    LaunchTools tools;
    tools.steam = "/usr/bin/steam";
    tools.flatpak = "/usr/bin/flatpak";
    // The Steam root plus its two libraries, with the root first, and false for a non-Flatpak
    // Steam.
    tools.install =
        SteamInstall{"/home/u/.local/share/Steam", {"/home/u/.local/share/Steam", "/games"}, false};
    // The last field is the app id of the runtime this Proton requires. It matches tools.runtime
    // below, which is why the runtime is used.
    tools.proton = ProtonTool{"proton_9", "Proton 9.0",        "/games/steamapps/common/Proton 9.0",
                              "/games",   proton_command_line, 1628350};
    tools.runtime =
        InstalledTool{1628350, "/home/u/.local/share/Steam/steamapps/common/SteamLinuxRuntime_sniper",
                      "/home/u/.local/share/Steam", sniper_command_line};
    // The BattlEye runtime has no command line. Only its folder is used, as
    // PROTON_BATTLEYE_RUNTIME.
    tools.battleye = InstalledTool{1161040,
                                   "/home/u/.local/share/Steam/steamapps/common/Proton BattlEye Runtime",
                                   "/home/u/.local/share/Steam",
                                   {}};
    // The host home, against which the Flatpak route rewrites paths under the application folder
    // into the names seen inside the sandbox.
    tools.flatpak_view.home = "/home/u";
    return tools;
}

// The same tools in the Flatpak Steam, whose files live in its application folder.
LaunchTools flatpak_tools() {
    const std::string root = "/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam";
    LaunchTools tools = all_tools();
    // The Flatpak Steam has one library, its own root, and the flag true makes the Flatpak routes
    // apply.
    tools.install = SteamInstall{root, {root}, true};
    tools.proton = ProtonTool{"proton_9", "Proton 9.0",        root + "/steamapps/common/Proton 9.0",
                              root,       proton_command_line, 1628350};
    tools.runtime = InstalledTool{1628350, root + "/steamapps/common/SteamLinuxRuntime_sniper", root,
                                  sniper_command_line};
    tools.battleye = InstalledTool{1161040, root + "/steamapps/common/Proton BattlEye Runtime", root, {}};
    return tools;
}

GameStart flatpak_start(std::size_t mods) {
    const std::string root = "/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam";
    return GameStart{root + "/steamapps/common/DayZ", root, join_arguments(mods)};
}

// Expected commands always end with the game's arguments, so each test gives only the part before
// them.
Args with_game_arguments(Args head, std::size_t mods) {
    const auto game = join_arguments(mods);
    head.insert(head.end(), game.begin(), game.end());
    return head;
}

// The longest mod list the Steam client takes; one more goes to Proton.
std::size_t longest_steam_mod_count() {
    std::size_t mods = 0;
    // The loop stops at the first count whose line exceeds the budget and returns the one before
    // it. The test expects 38, so 39 mods no longer fit in 880 characters.
    while (steam_command_line_length(join_arguments(mods + 1)) <= LaunchLimits{}.steam_client_chars) {
        ++mods;
    }
    return mods;
}

// Pins both budgets, so a change to either shows up here before it moves the route boundary.
TEST(SteamGameStart, ShippedLimitsStayUnderTheClientsFaultAndWindowsLimit) {
    EXPECT_EQ(LaunchLimits{}.steam_client_chars, 880U);
    EXPECT_EQ(LaunchLimits{}.windows_chars, 32767U);
}

// Ten mods fit the client's budget, so the game arguments follow "-applaunch 221100" as separate
// vector elements. No environment is needed.
TEST(SteamGameStart, ShortCommandLinesGoThroughTheSteamClientAsSeparateArguments) {
    const auto command = choose_launch_command(start(10), all_tools());
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->route, LaunchRoute::steam_client);
    EXPECT_EQ(command->program, "/usr/bin/steam");
    EXPECT_EQ(command->arguments, with_game_arguments({"-applaunch", "221100"}, 10));
    EXPECT_TRUE(command->environment.empty());
}

// With no mods, the Flatpak Steam client is reached through "flatpak run com.valvesoftware.Steam".
TEST(SteamGameStart, FlatpakSteamIsAskedThroughFlatpak) {
    const auto command = choose_launch_command(flatpak_start(0), flatpak_tools());
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->route, LaunchRoute::flatpak_steam_client);
    EXPECT_EQ(command->program, "/usr/bin/flatpak");
    EXPECT_EQ(command->arguments,
              with_game_arguments({"run", "com.valvesoftware.Steam", "-applaunch", "221100"}, 0));
}

// Steam starts a Proton that names a runtime as <runtime>/_v2-entry-point --verb=... -- <proton>
// waitforexitandrun <game> <arguments>, with the compatibility variables the container reads.
TEST(SteamGameStart, LongCommandLinesStartDayzUnderProtonInItsRuntimeAsSteamWould) {
    // Eighty mods exceed the client's budget, so the route switches to Proton, started under its
    // runtime's entry point with DayZ_BE.exe as the game.
    const auto command = choose_launch_command(start(80), all_tools());
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->route, LaunchRoute::proton);
    EXPECT_EQ(command->program,
              "/home/u/.local/share/Steam/steamapps/common/SteamLinuxRuntime_sniper/_v2-entry-point");
    EXPECT_EQ(
        command->arguments,
        with_game_arguments({"--verb=waitforexitandrun", "--", "/games/steamapps/common/Proton 9.0/proton",
                             "waitforexitandrun", "/games/steamapps/common/DayZ/DayZ_BE.exe"},
                            80));
    EXPECT_EQ(command->working_folder, "/games/steamapps/common/DayZ");
    // The library list puts the game's library before the Steam root's. The tool paths join
    // Proton's folder and the runtime's folder with a colon.
    EXPECT_EQ(command->environment,
              (Variables{
                  {"SteamAppId", "221100"},
                  {"SteamGameId", "221100"},
                  {"STEAM_COMPAT_APP_ID", "221100"},
                  {"STEAM_COMPAT_DATA_PATH", "/games/steamapps/compatdata/221100"},
                  {"STEAM_COMPAT_CLIENT_INSTALL_PATH", "/home/u/.local/share/Steam"},
                  {"STEAM_COMPAT_INSTALL_PATH", "/games/steamapps/common/DayZ"},
                  {"STEAM_COMPAT_LIBRARY_PATHS", "/games:/home/u/.local/share/Steam"},
                  {"STEAM_COMPAT_TOOL_PATHS",
                   "/games/steamapps/common/Proton "
                   "9.0:/home/u/.local/share/Steam/steamapps/common/SteamLinuxRuntime_sniper"},
                  {"PROTON_BATTLEYE_RUNTIME",
                   "/home/u/.local/share/Steam/steamapps/common/Proton BattlEye Runtime"},
              }));
}

// A Proton before 5.13 names no runtime: it starts as itself, still with the BattlEye runtime.
TEST(SteamGameStart, AProtonWithoutARuntimeStartsDirectly) {
    auto tools = all_tools();
    // Clearing the required runtime and removing it shows that Proton then runs as the program
    // itself, without an entry point in front.
    tools.proton->required_tool.reset();
    tools.runtime.reset();
    const auto command = choose_launch_command(start(80), tools);
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->program, "/games/steamapps/common/Proton 9.0/proton");
    EXPECT_EQ(command->arguments,
              with_game_arguments({"waitforexitandrun", "/games/steamapps/common/DayZ/DayZ_BE.exe"}, 80));
    // Searches the environment by variable name through a projection onto each pair's first
    // member.
    const auto tool_paths = std::ranges::find(command->environment, "STEAM_COMPAT_TOOL_PATHS",
                                              &std::pair<std::string, std::string>::first);
    ASSERT_NE(tool_paths, command->environment.end());
    EXPECT_EQ(tool_paths->second, "/games/steamapps/common/Proton 9.0");
}

// Steam runs a tool as its manifest's command line says, "%verb%" filled in: a custom tool need
// not be a `proton` script.
TEST(SteamGameStart, EachToolStartsByItsManifestsCommandLine) {
    // A custom tool outside any library, with an empty library. Every "%verb%" is filled in,
    // including two in one argument.
    auto tools = all_tools();
    tools.proton = ProtonTool{"my_tool",
                              "My Tool",
                              "/home/u/.local/share/Steam/compatibilitytools.d/my_tool",
                              "",
                              {"/bin/start", "--mode=%verb%", "%verb%%verb%"},
                              1628350};
    // The runtime's own command decides the program and its leading arguments. The tool's command
    // follows with its first entry made absolute under the tool folder.
    tools.runtime->command = {"/run", "%verb%"};
    const auto command = choose_launch_command(start(80), tools);
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->program, "/home/u/.local/share/Steam/steamapps/common/SteamLinuxRuntime_sniper/run");
    EXPECT_EQ(command->arguments,
              with_game_arguments({"waitforexitandrun",
                                   "/home/u/.local/share/Steam/compatibilitytools.d/my_tool/bin/start",
                                   "--mode=waitforexitandrun", "waitforexitandrunwaitforexitandrun",
                                   "/games/steamapps/common/DayZ/DayZ_BE.exe"},
                                  80));
    const auto libraries = std::ranges::find(command->environment, "STEAM_COMPAT_LIBRARY_PATHS",
                                             &std::pair<std::string, std::string>::first);
    ASSERT_NE(libraries, command->environment.end());
    // The empty library of the custom tool adds nothing, so only the game's and the runtime's
    // libraries appear.
    EXPECT_EQ(libraries->second, "/games:/home/u/.local/share/Steam") << "a custom tool is in no library";
}

// Inside the Flatpak's sandbox its home is the application folder, so every path goes in as the
// sandbox names it; the variables go as --env and every option in its "=" form.
TEST(SteamGameStart, FlatpakSteamRunsProtonInsideItsSandbox) {
    // Eighty mods in the Flatpak Steam give the flatpak_proton route, with every path renamed from
    // the application folder to /home/u/.local/share/Steam.
    const auto command = choose_launch_command(flatpak_start(80), flatpak_tools());
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->route, LaunchRoute::flatpak_proton);
    EXPECT_EQ(command->program, "/usr/bin/flatpak");
    const std::string root = "/home/u/.local/share/Steam";
    EXPECT_EQ(command->arguments,
              with_game_arguments(
                  {"run", "--command=" + root + "/steamapps/common/SteamLinuxRuntime_sniper/_v2-entry-point",
                   "--cwd=" + root + "/steamapps/common/DayZ", "--env=SteamAppId=221100",
                   "--env=SteamGameId=221100", "--env=STEAM_COMPAT_APP_ID=221100",
                   "--env=STEAM_COMPAT_DATA_PATH=" + root + "/steamapps/compatdata/221100",
                   "--env=STEAM_COMPAT_CLIENT_INSTALL_PATH=" + root,
                   "--env=STEAM_COMPAT_INSTALL_PATH=" + root + "/steamapps/common/DayZ",
                   "--env=STEAM_COMPAT_LIBRARY_PATHS=" + root,
                   "--env=STEAM_COMPAT_TOOL_PATHS=" + root + "/steamapps/common/Proton 9.0:" + root +
                       "/steamapps/common/SteamLinuxRuntime_sniper",
                   "--env=PROTON_BATTLEYE_RUNTIME=" + root + "/steamapps/common/Proton BattlEye Runtime",
                   "com.valvesoftware.Steam", "--verb=waitforexitandrun", "--",
                   root + "/steamapps/common/Proton 9.0/proton", "waitforexitandrun",
                   root + "/steamapps/common/DayZ/DayZ_BE.exe"},
                  80));
    // Variables and working folder travel as --env and --cwd options, so the command itself
    // carries neither.
    EXPECT_TRUE(command->environment.empty());
    EXPECT_TRUE(command->working_folder.empty());
}

// The split between the two ways is exact: the Steam client never gets a line over its budget.
TEST(SteamGameStart, TheLongestListTheClientTakesStaysWithIt) {
    // 38 is the computed boundary. The next two calls check that choose_launch_command splits at
    // the same count.
    const auto longest = longest_steam_mod_count();
    EXPECT_EQ(longest, 38U);
    const auto at_limit = choose_launch_command(start(longest), all_tools());
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->program, "/usr/bin/steam");
    const auto over = choose_launch_command(start(longest + 1), all_tools());
    ASSERT_TRUE(over);
    EXPECT_EQ(over->route, LaunchRoute::proton);
}

// What the player reads opens with what is wrong with Proton and what to do about it; why the
// Steam client could not take the game, with its figures, comes last.
TEST(SteamGameStart, WhenNeitherWayWorksTheErrorSaysWhatToDoBeforeWhy) {
    // The reason every too-long refusal ends with. Its character count is computed from the 80-mod
    // arguments, not written in by hand.
    const auto too_long =
        "DayZ has to start straight through Proton for this server because its launch request "
        "is too long for the Steam client (" +
        std::to_string(steam_command_line_length(join_arguments(80))) +
        " characters; the client takes at most 880).";
    // Copies the full tool set and applies one change, so each case differs from the working setup
    // in one way only.
    const auto without = [](auto change) {
        auto tools = all_tools();
        change(tools);
        return tools;
    };
    const struct {
        const char* name;
        std::size_t mods;
        LaunchTools tools;
        std::string text;
    } cases[] = {
        {"no steam command and no Proton", 10, without([](LaunchTools& t) {
             // With ten mods the client's route fails only because the steam command is missing.
             // The message gives that reason instead of the length.
             t.steam.reset();
             t.proton.reset();
             // The Proton-missing text and its advice are copied verbatim into the refusal, joined
             // by ". ".
             t.proton_missing = {"no Proton of Steam's own is installed", "Install Proton Experimental."};
         }),
         "no Proton of Steam's own is installed. Install Proton Experimental. DayZ has to start straight "
         "through Proton because the Steam client's steam command was not found on PATH."},
        {"too long for Steam, no Steam installation", 80, without([](LaunchTools& t) { t.install.reset(); }),
         "no Steam installation was found to run Proton from. Start Steam once so that it sets up its "
         "folders, "
         "then join again. " +
             too_long},
        {"the runtime Proton names is not installed", 80, without([](LaunchTools& t) { t.runtime.reset(); }),
         "Proton 9.0 runs in \"Steam Linux Runtime 3.0 (sniper)\" (app 1628350), which is not installed. "
         "Install it from Steam's Tools, then join again. " +
             too_long},
        {"a runtime Steam's Tools list does not name", 80, without([](LaunchTools& t) {
             // An app id that is not among the known tools is named generically as "the Steam tool
             // with app 7777777".
             t.proton->required_tool = 7777777;
             t.runtime.reset();
         }),
         "Proton 9.0 runs in the Steam tool with app 7777777, which is not installed. Install it from "
         "Steam's "
         "Tools, then join again. " +
             too_long},
        {"the runtime is installed, but its entry point is gone", 80, without([](LaunchTools& t) {
             // An installed runtime without a command line and with a missing-entry-point fault
             // yields the "installed but incomplete" message with verify steps.
             t.runtime->command.clear();
             t.runtime->fault = ToolFault{ToolFault::Kind::missing, t.runtime->folder / "_v2-entry-point"};
         }),
         "Proton 9.0 runs in \"Steam Linux Runtime 3.0 (sniper)\" (app 1628350), which is installed but "
         "incomplete: its _v2-entry-point is missing from "
         "/home/u/.local/share/Steam/steamapps/common/SteamLinuxRuntime_sniper. Verify it in Steam (Library, "
         "Steam Linux Runtime 3.0 (sniper), Properties, Installed Files, Verify integrity of tool files), "
         "then "
         "join again. " +
             too_long},
        {"the runtime's folder may not be read", 80, without([](LaunchTools& t) {
             t.runtime->command.clear();
             // A permission error on the folder yields the advice to make it readable, not to
             // verify or reinstall.
             t.runtime->fault = ToolFault{ToolFault::Kind::unreadable, t.runtime->folder,
                                          std::make_error_code(std::errc::permission_denied)};
         }),
         "Proton 9.0 runs in \"Steam Linux Runtime 3.0 (sniper)\" (app 1628350), which is installed, but "
         "your "
         "user may not read its folder /home/u/.local/share/Steam/steamapps/common/SteamLinuxRuntime_sniper. "
         "Make it readable for your user again, then join again. " +
             too_long},
        {"the BattlEye runtime is installed, but its folder is gone", 80, without([](LaunchTools& t) {
             // The BattlEye runtime is checked too, even though it has no command. A missing
             // folder means incomplete.
             t.battleye->fault = ToolFault{ToolFault::Kind::missing, t.battleye->folder};
         }),
         "DayZ's BattlEye needs \"Proton BattlEye Runtime\" (app 1161040) under Proton, which is installed "
         "but "
         "incomplete: its folder /home/u/.local/share/Steam/steamapps/common/Proton BattlEye Runtime is "
         "missing. Verify it in Steam (Library, Proton BattlEye Runtime, Properties, Installed Files, Verify "
         "integrity of tool files), then join again. " +
             too_long},
        {"the BattlEye runtime is not installed", 80, without([](LaunchTools& t) { t.battleye.reset(); }),
         "DayZ's BattlEye needs \"Proton BattlEye Runtime\" (app 1161040) under Proton, which is not "
         "installed. "
         "Install it from Steam's Tools, then join again. " +
             too_long},
        {"a tool without a command line", 80, without([](LaunchTools& t) { t.proton->command.clear(); }),
         "Proton 9.0 has no command line Steam could run. Install it again, or choose another tool under "
         "DayZ's "
         "Properties, Compatibility. " +
             too_long},
        {"Flatpak Steam without the flatpak command: both ways need it", 0, without([](LaunchTools& t) {
             // Both routes need flatpak for a Flatpak Steam, so even zero mods fail, and the
             // message has no length reason.
             t.install->flatpak = true;
             t.flatpak.reset();
         }),
         "Steam is installed as a Flatpak, but the flatpak command was not found on PATH. Make sure "
         "Flatpak's "
         "flatpak command can be run, then join again."},
        {"a library path with a colon", 80, without([](LaunchTools& t) { t.battleye->library = "/mnt/a:b"; }),
         "the folder /mnt/a:b has a colon (:) in its path, which Steam's lists of folders cannot hold. Move "
         "it "
         "to a folder without a colon in its path, then join again. " +
             too_long},
    };
    // SCOPED_TRACE labels any failure with the case name. The streamed program only prints when a
    // case unexpectedly succeeded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto command = choose_launch_command(start(c.mods), c.tools);
        ASSERT_FALSE(command) << command->program;
        EXPECT_EQ(command.error().text, c.text);
    }
    // Beyond what a Windows program takes, Proton is refused too; the figures come after what to do.
    const auto huge = choose_launch_command(start(1700), all_tools());
    ASSERT_FALSE(huge);
    const auto& text = huge.error().text;
    EXPECT_TRUE(text.starts_with("this server needs more mods than DayZ can be started with. Choose a server "
                                 "with fewer mods. (Its command line would have "))
        << text;
    EXPECT_NE(
        text.find("characters; DayZ, a Windows program that Proton runs, takes at most 32767.) DayZ has to "
                  "start straight through Proton"),
        std::string::npos)
        << text;
    // The text must blame the limit of DayZ as a Windows program run by Proton, not the operating
    // system.
    EXPECT_EQ(text.find("Windows takes"), std::string::npos) << "not Windows on this machine";
}

TEST(SteamGameStart, CountsQuotesForArgumentsWithSpaces) {
    // The counted line starts with "steam -applaunch 221100" even with no arguments.
    EXPECT_EQ(steam_command_line_length({}), std::string_view("steam -applaunch 221100").size());
    // An argument with a space is counted as if quoted, so "-password=a b" adds its length plus
    // two quotes and a separating space.
    EXPECT_EQ(steam_command_line_length({"-password=a b"}),
              std::string_view("steam -applaunch 221100 \"-password=a b\"").size());
}

} // namespace
} // namespace vextral::desktop::platform
