/*
 * Checks read_steam_findings, which combines Steam roots, an optional chosen game folder, an
 * optional helper path and the helper's last run into one findings record. It also checks
 * steam_roots, which derives candidate roots from an environment. Each test builds a Steam layout
 * in a temporary folder with install_steam and install_game, then reads fields of the record: the
 * detected and effective DayZ paths, whether the effective one holds the game, the signed-in
 * account and the helper state.
 */
#include "mods/steam_findings.hpp"
#include "platform/program_location.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <string>

namespace vextral::desktop {
namespace {

using testing::TempDir;

// A Steam root holding DayZ's manifest and two accounts, the second signed in last.
void install_steam(const TempDir& folder, const std::filesystem::path& root) {
    // An empty library list is enough here; the third test still gets the root's
    // steamapps/common/DayZ as the detected game path.
    folder.write(root / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { }");
    folder.write(root / "steamapps/appmanifest_221100.acf", "\"AppState\" { }");
    folder.write(
        root / "config/loginusers.vdf",
        "\"users\" { \"76561198000000001\" { \"AccountName\" \"a\" \"MostRecent\" \"0\" }\n"
        "\"76561198000000002\" { \"AccountName\" \"b\" \"PersonaName\" \"Bee\" \"MostRecent\" \"1\" } }");
}

// Writes the two executables into the given game folder so that it counts as holding the game;
// their two-byte contents are all the tests need.
void install_game(const TempDir& folder, const std::filesystem::path& game) {
    folder.write(game / "DayZ_x64.exe", "MZ");
    folder.write(game / "DayZ_BE.exe", "MZ");
}

TEST(SteamFindings, NothingFoundWithoutSteam) {
    const TempDir folder;
    // The only root names a folder that is never created, so nothing about Steam or accounts can
    // be read; with no helper path either, the helper's state is missing.
    const std::vector<std::filesystem::path> roots{folder.path() / "no-steam"};
    const auto findings = read_steam_findings(std::nullopt, roots, std::nullopt);
    EXPECT_EQ(findings.detected_dayz_path, std::nullopt);
    EXPECT_EQ(findings.effective_dayz_path, std::nullopt);
    EXPECT_FALSE(findings.dayz_path_valid);
    EXPECT_TRUE(findings.steam_accounts.empty());
    EXPECT_EQ(findings.steam_account, std::nullopt);
    EXPECT_FALSE(findings.helper_available);
    EXPECT_FALSE(findings.steam_found);
    EXPECT_EQ(findings.helper.state, HelperState::missing);
}

// "Ready" is said only after a run reached Steam; a helper without Steam's library beside it is
// reported as such before any run, whatever an earlier run said.
TEST(SteamFindings, HelperStateFromItsFolderAndTheLastRun) {
    const TempDir folder;
    install_steam(folder, "steam");
    const std::vector<std::filesystem::path> roots{folder.path() / "steam"};
    // The helper file exists but nothing else is in program/, so the first read reports the Steam
    // API library path it expected beside the helper.
    const auto helper = folder.path() / "program/varrow";
    folder.write("program/varrow", "#!/bin/sh\n");
    const HelperCheck reached{HelperReach::ready, {}, {}};
    const HelperCheck failed{HelperReach::failed, "steam_not_running", "Start Steam"};

    // Even with a check saying the last run reached Steam, the missing library wins and the state
    // is no_library.
    auto findings = read_steam_findings(std::nullopt, roots, helper, reached);
    EXPECT_TRUE(findings.steam_found);
    EXPECT_EQ(findings.helper,
              (HelperView{HelperState::no_library, std::nullopt,
                          (folder.path() / "program" / platform::steam_api_library_name()).string()}));

    // Once the library sits beside the helper, the state follows the last run alone: no run gives
    // unchecked, a reached run gives ready, and a failed run gives failed with its code and text
    // carried into the view.
    folder.write(std::filesystem::path("program") / platform::steam_api_library_name(), "");
    struct Case {
        const char* name;
        HelperCheck check;
        HelperView view;
    } cases[] = {
        {"not run yet", HelperCheck{}, HelperView{HelperState::unchecked, std::nullopt, std::nullopt}},
        {"the last run reached Steam", reached, HelperView{HelperState::ready, std::nullopt, std::nullopt}},
        {"the last run did not", failed, HelperView{HelperState::failed, "steam_not_running", "Start Steam"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_steam_findings(std::nullopt, roots, helper, c.check).helper, c.view);
    }
}

TEST(SteamFindings, ValidityFollowsTheFolderInForceNotTheDetectedOne) {
    // Detection finds the manifest although the detected game folder does not exist; the
    // folder in force is a chosen one that holds the game.
    const TempDir folder;
    const auto root = folder.path() / "steam";
    install_steam(folder, "steam");
    install_game(folder, "chosen/DayZ");
    const std::vector<std::filesystem::path> roots{root};
    const core::GamePaths chosen{
        .library = folder.path() / "chosen", .dayz = folder.path() / "chosen/DayZ", .workshop = {}};

    // Only a helper path is given here and nothing is written at it, yet helper_available comes
    // out true.
    const auto findings = read_steam_findings(chosen, roots, folder.path() / "varrow");
    // The detected path is the root's steamapps/common/DayZ even though that folder was never
    // made.
    EXPECT_EQ(findings.detected_dayz_path, (root / "steamapps/common/DayZ").string());
    EXPECT_EQ(findings.effective_dayz_path, chosen.dayz.string());
    EXPECT_TRUE(findings.dayz_path_valid);
    ASSERT_EQ(findings.steam_accounts.size(), 2U);
    // Of the two accounts, the one with MostRecent 1 is chosen, and its PersonaName comes with it.
    ASSERT_TRUE(findings.steam_account.has_value());
    EXPECT_EQ(findings.steam_account->steam_id, "76561198000000002");
    EXPECT_EQ(findings.steam_account->persona, "Bee");
    EXPECT_TRUE(findings.helper_available);

    // With the detected folder in force the two paths agree, but validity is false because no game
    // was installed there.
    const auto detected_in_force =
        read_steam_findings(core::game_paths_in_library(root), roots, std::nullopt);
    EXPECT_EQ(detected_in_force.effective_dayz_path, detected_in_force.detected_dayz_path);
    EXPECT_FALSE(detected_in_force.dayz_path_valid);
}

TEST(SteamFindings, RootsComeFromTheGivenEnvironment) {
    // With HOME set to /home/player the first root is /home/player/.steam/steam; with no variables
    // at all, no root is derived.
    const auto roots = steam_roots(Environment::from_map({{"HOME", "/home/player"}}));
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), std::filesystem::path("/home/player/.steam/steam"));
    EXPECT_TRUE(steam_roots(Environment::from_map({})).empty());
}

} // namespace
} // namespace vextral::desktop
