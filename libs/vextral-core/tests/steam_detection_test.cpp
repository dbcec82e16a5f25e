#include "temp_tree.hpp"
#include "vextral/core/steam_detection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace vextral::core {
namespace {

using testing::TempTree;

const std::filesystem::path fixtures = std::filesystem::path(VEXTRAL_CORE_FIXTURES) / "steam";

SteamEnvironment home_in(const TempTree& tree) {
    return SteamEnvironment{.home = (tree.root() / "home").string()};
}

TEST(SteamRoots, FollowHomeInFixedOrder) {
    struct Case {
        const char* name;
        SteamEnvironment env;
        std::vector<std::filesystem::path> roots;
    };
    const std::vector<std::filesystem::path> usual{
        "/home/u/.steam/steam",
        "/home/u/.local/share/Steam",
        "/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam",
        "/home/u/snap/steam/common/.local/share/Steam",
    };
    const Case cases[] = {
        {"home only", {.home = "/home/u"}, usual},
        {"home with trailing slash", {.home = "/home/u/"}, usual},
        {"XDG data folder equal to the default adds nothing",
         {.home = "/home/u", .xdg_data_home = "/home/u/.local/share"},
         usual},
        {"relative XDG data folder is ignored", {.home = "/home/u", .xdg_data_home = "data"}, usual},
        {"own XDG data folder comes before the default",
         {.home = "/home/u", .xdg_data_home = "/data"},
         {"/home/u/.steam/steam", "/data/Steam", "/home/u/.local/share/Steam",
          "/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam",
          "/home/u/snap/steam/common/.local/share/Steam"}},
        {"no home", {}, {}},
        {"empty home", {.home = ""}, {}},
        {"relative home", {.home = "u"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_steam_roots(c.env), c.roots);
    }
}

TEST(FindDayzInstall, TakesFirstLibraryHoldingTheManifest) {
    struct Case {
        const char* fixture;
        std::optional<std::filesystem::path> library; // relative to the scenario
    };
    const Case cases[] = {
        // The root's own steamapps has no manifest; the second library named in its file does.
        {"second-library", "SteamLibrary"},
        // ~/.steam/steam holds a manifest but no libraryfolders.vdf, so it is never probed.
        {"root-without-library-file", "home/.local/share/Steam"},
        // ~/.steam/steam's libraryfolders.vdf is not UTF-8: the same as missing.
        {"root-with-broken-library-file", "home/.local/share/Steam"},
        {"first-root-wins", "home/.steam/steam"},
        {"no-steam", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const TempTree tree;
        tree.copy_fixture(fixtures / c.fixture);
        const auto found = find_dayz_install(default_steam_roots(home_in(tree)));
        if (!c.library) {
            EXPECT_EQ(found, std::nullopt);
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, game_paths_in_library(tree.root() / *c.library));
    }
}

TEST(FindDayzInstall, ReportsLibraryExactlyAsListed) {
    // Steam doubles the backslashes of a library path; the answer carries them single, and the
    // game folder under it need not exist.
    const TempTree tree;
    const std::string library = tree.root().string() + "/D:\\SteamLibrary";
    tree.write("root/steamapps/libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + tree.root().string() +
                   "/D:\\\\SteamLibrary\"\n\t}\n}\n");
    tree.write("D:\\SteamLibrary/steamapps/appmanifest_221100.acf", "\"AppState\" {}");
    const std::vector<std::filesystem::path> roots{tree.root() / "root"};
    const auto found = find_dayz_install(roots);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->library.string(), library);
    EXPECT_EQ(found->dayz.string(), library + "/steamapps/common/DayZ");
    EXPECT_EQ(found->workshop.string(), library + "/steamapps/workshop/content/221100");
}

TEST(FindDayzInstall, CountsAnyManifestEntryButNotADanglingLink) {
    const TempTree tree;
    tree.write("a/steamapps/libraryfolders.vdf");
    std::filesystem::create_directories(tree.root() / "a/steamapps/appmanifest_221100.acf");
    tree.write("b/steamapps/libraryfolders.vdf");
    std::filesystem::create_symlink(tree.root() / "nowhere",
                                    tree.root() / "b/steamapps/appmanifest_221100.acf");

    const std::vector<std::filesystem::path> only_dangling{tree.root() / "b"};
    EXPECT_EQ(find_dayz_install(only_dangling), std::nullopt);
    const std::vector<std::filesystem::path> folder_manifest{tree.root() / "b", tree.root() / "a"};
    EXPECT_EQ(find_dayz_install(folder_manifest), game_paths_in_library(tree.root() / "a"));
}

TEST(SteamTextFile, RejectsWhatIsNotSmallUtf8Text) {
    const TempTree tree;
    const auto good = tree.write("good.vdf", "\"users\" { \"Zoë\" }");
    EXPECT_EQ(read_steam_text_file(good), "\"users\" { \"Zoë\" }");
    EXPECT_EQ(read_steam_text_file(tree.write("bad.vdf", "\"\xC3\"")), std::nullopt);
    EXPECT_EQ(read_steam_text_file(tree.root() / "missing.vdf"), std::nullopt);
    std::filesystem::create_directories(tree.root() / "folder.vdf");
    EXPECT_EQ(read_steam_text_file(tree.root() / "folder.vdf"), std::nullopt);
    const auto big = tree.write("big.vdf", std::string(max_steam_file_bytes + 1, ' '));
    EXPECT_EQ(read_steam_text_file(big), std::nullopt);
}

struct AccountCase {
    const char* name;
    std::string text;
    std::vector<SteamAccount> accounts;
    std::optional<std::string> chosen; // steam id of most_recent_account
};

std::string user(std::string_view id, std::string_view pairs) {
    return fmt::format("\"{}\"\n{{\n{}}}\n", id, pairs);
}

TEST(SteamAccounts, ParsesLoginUsers) {
    const std::string a = "76561198000000001";
    const std::string b = "76561198000000002";
    const AccountCase cases[] = {
        {"one account without MostRecent is the chosen one",
         "\"users\"\n{\n" + user(a, "\"AccountName\" \"alpha\"\n\"PersonaName\" \"Alpha\"\n") + "}\n",
         {{a, "Alpha", "alpha", true}},
         a},
        {"two accounts, neither most recent",
         "\"users\" {" + user(a, "\"MostRecent\" \"0\"") + user(b, "") + "}",
         {{a, "", "", false}, {b, "", "", false}},
         std::nullopt},
        {"two accounts both most recent: first is chosen",
         "\"users\" {" + user(a, "\"MostRecent\" \"1\"") + user(b, "\"MostRecent\" \"1\"") + "}",
         {{a, "", "", true}, {b, "", "", true}},
         a},
        {"second account most recent",
         user(a, "\"mostrecent\" \"0\"") + user(b, "\"mostrecent\" \"1\""),
         {{a, "", "", false}, {b, "", "", true}},
         b},
        {"keys in any letter case",
         user(a, "\"ACCOUNTNAME\" \"x\" \"personaNAME\" \"y\" \"MoStReCeNt\" \"1\"") + user(b, ""),
         {{a, "y", "x", true}, {b, "", "", false}},
         a},
        {"MostRecent of true or 01 is false",
         user(a, "\"MostRecent\" \"true\"") + user(b, "\"MostRecent\" \"01\""),
         {{a, "", "", false}, {b, "", "", false}},
         std::nullopt},
        {"later key overwrites earlier one",
         user(a, "\"PersonaName\" \"old\" \"PersonaName\" \"new\"") + user(b, ""),
         {{a, "new", "", false}, {b, "", "", false}},
         std::nullopt},
        {"escaped quote in persona",
         user(a, R"("PersonaName" "say \"hi\"")"),
         {{a, "say \"hi\"", "", true}},
         a},
        {"ids that open no block",
         user("86561198000000001", "") + user("7656119800000001", "") + user("765611980000000011", "") +
             "\"76561198000000003\" \"x\" {}" + user("7656119800000000a", ""),
         {},
         std::nullopt},
        {"empty key skips its pair",
         user(a, "\"\" \"PersonaName\" \"AccountName\" \"acc\"") + user(b, ""),
         {{a, "", "acc", false}, {b, "", "", false}},
         std::nullopt},
        {"brace in value position is a value",
         user(a, "\"PersonaName\" }") + user(b, ""),
         {{a, "}", "", false}, {b, "", "", false}},
         std::nullopt},
        {"file ending inside a block keeps the pairs read so far",
         user(b, "") + "\"" + a + "\" { \"AccountName\" \"cut\" \"PersonaName\"",
         {{b, "", "", false}, {a, "", "cut", false}},
         std::nullopt},
        {"block with nothing after its brace", "\"" + a + "\" {", {{a, "", "", true}}, a},
        {"repeated id is kept twice",
         user(a, "\"MostRecent\" \"1\"") + user(a, ""),
         {{a, "", "", true}, {a, "", "", false}},
         a},
        {"no accounts", "\"users\" { }", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto accounts = parse_login_users(c.text);
        EXPECT_EQ(accounts, c.accounts);
        const auto chosen = most_recent_account(accounts);
        EXPECT_EQ(chosen ? std::optional(chosen->steam_id) : std::nullopt, c.chosen);
    }
}

TEST(SteamAccounts, ReadFromFirstRootWhoseFileReads) {
    struct Case {
        const char* fixture;
        std::vector<SteamAccount> accounts;
    };
    const Case cases[] = {
        {"first-root-wins",
         {{"76561198000000001", "First \"Root\" User", "first_root_user", true},
          {"76561198000000002", "Second", "second_account", false}}},
        // ~/.steam/steam has no loginusers.vdf; the next root's file is used.
        {"root-with-broken-library-file", {{"76561198000000003", "Only", "only_user", true}}},
        {"no-steam", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const TempTree tree;
        tree.copy_fixture(fixtures / c.fixture);
        EXPECT_EQ(read_steam_accounts(default_steam_roots(home_in(tree))), c.accounts);
    }
}

} // namespace
} // namespace vextral::core
