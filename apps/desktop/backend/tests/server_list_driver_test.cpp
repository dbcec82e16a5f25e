// The server-list commands through the headless driver: a query, a favourite toggle and an
// import, and the favourites found again after a restart.

#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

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
    const auto stale = driver.call("query_servers", {{"query", {{"offset", 200}, {"revision", revision}}}});
    EXPECT_FALSE(stale["ok"].get<bool>());
    EXPECT_EQ(stale["error"],
              (nlohmann::json{{"code", "snapshot_changed"}, {"message", "Server data changed; reload the list."},
                              {"retryable", true}}));

    const auto imported = driver.call(
        "import_servers", {{"text", "steam://connect/198.51.100.30:2303 # note\n2001:DB8::A:+2302, 01.2.3.4:2302"}});
    EXPECT_EQ(imported["value"], (nlohmann::json{{"added", 0},
                                                 {"alreadyFavorite", 0},
                                                 {"notFound", {"198.51.100.30:2303", "[2001:db8::a]:2302"}}}));
    const auto bad = driver.call("query_servers", {{"query", {{"perspective", "first"}}}});
    EXPECT_EQ(bad["error"], "invalid args `query` for command `query_servers`: unknown variant `first`, expected one "
                            "of `any`, `fpp`, `tpp`");
    EXPECT_EQ(driver.finish(), 0);
  }
  const auto state = nlohmann::json::parse(testing::read_text(home / ".config/skelvane/SkelvanePreview/data/state.json"));
  EXPECT_EQ(state["favorites"], nlohmann::json::array({"192.0.2.10:2302"}));

  HeadlessClient again(env);
  EXPECT_EQ(again.call("toggle_favorite", {{"serverId", "192.0.2.10:2302"}})["value"], false);
  EXPECT_EQ(again.finish(), 0);
}

}  // namespace
}  // namespace vextral::desktop
