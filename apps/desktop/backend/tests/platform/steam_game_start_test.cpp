#include "join/launch_args.hpp"
#include "platform/linux/steam_game_start.hpp"

#include <gtest/gtest.h>
#include <numeric>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The arguments of a join to a typical server with `mods` mods and a profile name.
Args join_arguments(std::size_t mods) {
    LaunchPlan plan;
    plan.ip = "203.0.113.10";
    plan.link_folder_name = "!skelvane";
    plan.game_port = 2302;
    plan.profile_name = "Survivor";
    plan.mod_ids.resize(mods);
    std::iota(plan.mod_ids.begin(), plan.mod_ids.end(), std::uint64_t{1559212036});
    return build_launch_args(plan);
}

GameStart start(std::size_t mods) {
    return GameStart{"/games/steamapps/common/DayZ", "/games", join_arguments(mods)};
}

LaunchTools all_tools() {
    LaunchTools tools;
    tools.steam = "/usr/bin/steam";
    tools.flatpak = "/usr/bin/flatpak";
    tools.install =
        SteamInstall{"/home/u/.local/share/Steam", {"/home/u/.local/share/Steam", "/games"}, false};
    tools.proton = ProtonTool{"proton_9", "/games/steamapps/common/Proton 9.0", {9, 0}};
    return tools;
}

// The longest mod list the Steam client takes; one more goes to Proton.
std::size_t longest_steam_mod_count() {
    std::size_t mods = 0;
    while (steam_command_line_length(join_arguments(mods + 1)) <= LaunchLimits{}.steam_client_chars) {
        ++mods;
    }
    return mods;
}

TEST(SteamGameStart, ShippedLimitsStayUnderTheClientsFaultAndWindowsLimit) {
    EXPECT_EQ(LaunchLimits{}.steam_client_chars, 880U);
    EXPECT_EQ(LaunchLimits{}.windows_chars, 32767U);
}

TEST(SteamGameStart, ShortCommandLinesGoThroughTheSteamClientAsSeparateArguments) {
    const auto command = choose_launch_command(start(10), all_tools());
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->program, "/usr/bin/steam");
    Args expected{"-applaunch", "221100"};
    const auto game = join_arguments(10);
    expected.insert(expected.end(), game.begin(), game.end());
    EXPECT_EQ(command->arguments, expected);
    EXPECT_TRUE(command->environment.empty());
}

TEST(SteamGameStart, FlatpakSteamIsAskedThroughFlatpak) {
    auto tools = all_tools();
    tools.install->flatpak = true;
    const auto command = choose_launch_command(start(0), tools);
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->program, "/usr/bin/flatpak");
    EXPECT_EQ(Args(command->arguments.begin(), command->arguments.begin() + 4),
              (Args{"run", "com.valvesoftware.Steam", "-applaunch", "221100"}));
}

TEST(SteamGameStart, LongCommandLinesStartDayzUnderProtonAsSteamWould) {
    const auto command = choose_launch_command(start(80), all_tools());
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->program, "/games/steamapps/common/Proton 9.0/proton");
    Args expected{"waitforexitandrun", "/games/steamapps/common/DayZ/DayZ_BE.exe"};
    const auto game = join_arguments(80);
    expected.insert(expected.end(), game.begin(), game.end());
    EXPECT_EQ(command->arguments, expected);
    EXPECT_EQ(command->working_folder, "/games/steamapps/common/DayZ");
    EXPECT_EQ(command->environment, (std::vector<std::pair<std::string, std::string>>{
                                        {"SteamAppId", "221100"},
                                        {"SteamGameId", "221100"},
                                        {"STEAM_COMPAT_APP_ID", "221100"},
                                        {"STEAM_COMPAT_DATA_PATH", "/games/steamapps/compatdata/221100"},
                                        {"STEAM_COMPAT_CLIENT_INSTALL_PATH", "/home/u/.local/share/Steam"},
                                    }));
}

// The split between the two ways is exact: the Steam client never gets a line over its budget.
TEST(SteamGameStart, TheLongestListTheClientTakesStaysWithIt) {
    const auto longest = longest_steam_mod_count();
    EXPECT_EQ(longest, 38U);
    const auto at_limit = choose_launch_command(start(longest), all_tools());
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->program, "/usr/bin/steam");
    const auto over = choose_launch_command(start(longest + 1), all_tools());
    ASSERT_TRUE(over);
    EXPECT_EQ(over->program.filename(), "proton");
}

TEST(SteamGameStart, WhenNeitherWayWorksTheErrorNamesBothCauses) {
    const struct {
        const char* name;
        std::size_t mods;
        LaunchTools tools;
        std::string text;
    } cases[] = {
        {"no steam command and no Proton", 10,
         [] {
             auto t = all_tools();
             t.steam.reset();
             t.proton.reset();
             return t;
         }(),
         "it cannot go through the Steam client (the Steam client command steam was not found on PATH) nor "
         "straight to Proton (no installed Proton was found in the Steam libraries)."},
        {"too long for Steam, no Steam installation", 80,
         [] {
             auto t = all_tools();
             t.install.reset();
             return t;
         }(),
         "it cannot go through the Steam client (the launch command line has " +
             std::to_string(steam_command_line_length(join_arguments(80))) +
             " characters and the Steam client takes at most 880) nor straight to Proton (no Steam "
             "installation "
             "was found to run Proton with)."},
        {"too long for the Flatpak Steam", 80,
         [] {
             auto t = all_tools();
             t.install->flatpak = true;
             return t;
         }(),
         "it cannot go through the Steam client (the launch command line has " +
             std::to_string(steam_command_line_length(join_arguments(80))) +
             " characters and the Steam client takes at most 880) nor straight to Proton (Proton cannot be "
             "started "
             "directly for the Flatpak Steam)."},
        {"Flatpak Steam without the flatpak command", 0,
         [] {
             auto t = all_tools();
             t.install->flatpak = true;
             t.flatpak.reset();
             return t;
         }(),
         "it cannot go through the Steam client (Steam is installed as a Flatpak and the flatpak command was "
         "not "
         "found) nor straight to Proton (Proton cannot be started directly for the Flatpak Steam)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto command = choose_launch_command(start(c.mods), c.tools);
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error().text, c.text);
    }
    // Beyond what Windows takes, Proton is refused too.
    const auto huge = choose_launch_command(start(1700), all_tools());
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().text.find("Windows takes at most 32767"), std::string::npos) << huge.error().text;
}

TEST(SteamGameStart, CountsQuotesForArgumentsWithSpaces) {
    EXPECT_EQ(steam_command_line_length({}), std::string_view("steam -applaunch 221100").size());
    EXPECT_EQ(steam_command_line_length({"-password=a b"}),
              std::string_view("steam -applaunch 221100 \"-password=a b\"").size());
}

} // namespace
} // namespace vextral::desktop::platform
