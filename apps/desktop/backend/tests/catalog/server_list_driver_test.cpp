// The server-list commands through the headless driver: a query, a favourite toggle and an
// import, on an empty list and on one read from a snapshot file, and the favourites found again
// after a restart.

#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vextral::desktop {
namespace {

using testing::HeadlessClient;
using testing::TempDir;

// Without a snapshot the list is empty: the query answers no rows, favourites are kept as
// given, every pasted address is unknown, and state.json carries the favourites to the next run.
TEST(ServerListThroughDriver, EmptyListQueryToggleAndImportPersistAcrossARestart) {
    TempDir home;
    const std::map<std::string, std::string> env = {{"HOME", home.path().string()}};
    {
        HeadlessClient driver(env);
        ASSERT_TRUE(driver.started());
        const auto empty = driver.call("query_servers", {{"query", {{"text", " x "}, {"limit", 5000}}}});
        ASSERT_TRUE(empty["ok"].get<bool>()) << empty.dump();
        EXPECT_EQ(empty["value"]["total"], 0);
        EXPECT_EQ(empty["value"]["rows"], nlohmann::json::array());
        const auto revision = empty["value"]["revision"].get<std::uint64_t>();

        EXPECT_EQ(driver.call("toggle_favorite", {{"serverId", "192.0.2.10:2302"}})["value"], true);
        const auto stale =
            driver.call("query_servers", {{"query", {{"offset", 200}, {"revision", revision}}}});
        EXPECT_FALSE(stale["ok"].get<bool>());
        EXPECT_EQ(stale["error"], (nlohmann::json{{"code", "snapshot_changed"},
                                                  {"message", "Server data changed; reload the list."},
                                                  {"retryable", true}}));

        const auto imported = driver.call(
            "import_servers",
            {{"text", "steam://connect/198.51.100.30:2303 # note\n2001:DB8::A:+2302, 01.2.3.4:2302"}});
        EXPECT_EQ(imported["value"],
                  (nlohmann::json{{"added", 0},
                                  {"alreadyFavorite", 0},
                                  {"notFound", {"198.51.100.30:2303", "[2001:db8::a]:2302"}}}));
        const auto bad = driver.call("query_servers", {{"query", {{"perspective", "first"}}}});
        EXPECT_EQ(bad["error"],
                  "invalid args `query` for command `query_servers`: unknown variant `first`, expected one "
                  "of `any`, `fpp`, `tpp`");
        EXPECT_EQ(driver.finish(), 0);
    }
    const auto state =
        nlohmann::json::parse(testing::read_text(home / ".config/skelvane/SkelvanePreview/data/state.json"));
    EXPECT_EQ(state["favorites"], nlohmann::json::array({"192.0.2.10:2302"}));

    HeadlessClient again(env);
    EXPECT_EQ(again.call("toggle_favorite", {{"serverId", "192.0.2.10:2302"}})["value"], false);
    EXPECT_EQ(again.finish(), 0);
}

std::vector<std::string> row_ids(const nlohmann::json& answer) {
    std::vector<std::string> ids;
    for (const auto& row : answer["value"]["rows"]) {
        ids.push_back(row["id"].get<std::string>());
    }
    return ids;
}

// A list read from a snapshot file: rows by name with canonical ids and nulls, a favourite
// toggled and another added by its query port, both found again after a restart.
TEST(ServerListThroughDriver, SnapshotFileListQueryToggleAndImport) {
    TempDir home;
    const std::map<std::string, std::string> env = {
        {"HOME", home.path().string()},
        {"SKELVANE_SNAPSHOT_FILE", VEXTRAL_SERVER_LIST_FIXTURES "/three-servers.json"}};
    {
        HeadlessClient driver(env);
        ASSERT_TRUE(driver.started());
        const auto by_name =
            driver.call("query_servers", {{"query", {{"sort", {{"key", "name"}, {"desc", false}}}}}});
        ASSERT_TRUE(by_name["ok"].get<bool>()) << by_name.dump();
        EXPECT_EQ(by_name["value"]["total"], 3);
        EXPECT_EQ(row_ids(by_name),
                  (std::vector<std::string>{"[2001:db8::20]:2402", "192.0.2.10:2302", "198.51.100.30:2302"}));
        const auto& alpha = by_name["value"]["rows"][0];
        EXPECT_EQ(alpha["pingMs"], nullptr);
        EXPECT_EQ(alpha["country"], nullptr);
        EXPECT_EQ(alpha["password"], true);
        EXPECT_EQ(by_name["value"]["rows"][1]["missingModCount"], 1);

        EXPECT_EQ(driver.call("toggle_favorite", {{"serverId", "192.0.2.10:2302"}})["value"], true);
        const auto imported = driver.call(
            "import_servers",
            {{"text",
              "steam://connect/198.51.100.30:2303 # by query port\n192.0.2.10:2302, 203.0.113.5:2302"}});
        EXPECT_EQ(imported["value"],
                  (nlohmann::json{{"added", 1}, {"alreadyFavorite", 1}, {"notFound", {"203.0.113.5:2302"}}}));
        EXPECT_EQ(driver.finish(), 0);
    }
    HeadlessClient again(env);
    const auto favorites = again.call("query_servers", {{"query", {{"favoritesOnly", true}}}});
    ASSERT_TRUE(favorites["ok"].get<bool>()) << favorites.dump();
    // Players plus queue, descending: 60 + 5 before 40.
    EXPECT_EQ(row_ids(favorites), (std::vector<std::string>{"198.51.100.30:2302", "192.0.2.10:2302"}));
    EXPECT_EQ(favorites["value"]["rows"][0]["favorite"], true);
    EXPECT_EQ(again.finish(), 0);
}

} // namespace
} // namespace vextral::desktop
