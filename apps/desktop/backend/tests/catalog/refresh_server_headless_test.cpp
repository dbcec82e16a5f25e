/*
 * Drives the built program end to end through HeadlessClient. A snapshot file lists one server at
 * the fake A2S server's loopback port, and snapshot_info and query_servers read that list.
 * refresh_server then checks the fake live, and a second query_servers shows the live row under
 * the same id with the revision one higher. The fake asks for a challenge with its own value and
 * has fragment_payload set, so the program's full query path is exercised.
 */
#include "fake_a2s_server.hpp"
#include "support/headless_client.hpp"
#include "support/live_server_replies.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

namespace vextral::desktop {
namespace {

using testing::HeadlessClient;
using testing::TempDir;

// The whole road of refresh_server in the built program: a snapshot file names a fake A2S server
// on loopback, the page asks for a live refresh, and the list it pages through then shows the
// live figures under the same id.
TEST(RefreshServerHeadless, ChecksTheFakeServerAndTheListShowsTheAnswer) {
    testing::a2st::ServedReplies replies;
    replies.info =
        testing::info_payload(testing::with_keywords("battleye,mod,lqs3", [](testing::InfoPlan& plan) {
            plan.players = 17;
            plan.game_port = 2402;
        }));
    replies.rules = testing::rules_with_mods(
        {testing::mod(1559212036, "CF"), testing::mod(2545327648, "Dabs Framework")});
    replies.challenge = a2s::Challenge{0x11, 0x22, 0x33, 0x44};
    replies.fragment_payload = 64;
    auto server = a2s::testing::FakeA2sServer::start(boost::asio::ip::make_address("127.0.0.1"),
                                                     a2s::testing::serve(std::move(replies)));
    if (!server) {
        GTEST_SKIP() << "loopback not available: " << server.error();
    }
    const auto query_port = (*server)->endpoint().port();

    TempDir home;
    const auto snapshot = home / "servers.json";
    // Braces are doubled for fmt, and the only placeholder is the fake's query port. The listed
    // record names CF alone.
    testing::write_text(snapshot,
                        fmt::format(R"({{"schema":1,"scope":"all","generatedAt":1765000000,"servers":[
    {{"ip":"127.0.0.1","gamePort":2302,"queryPort":{},"name":"Listed","map":"chernarusplus","players":1,
      "maxPlayers":60,"version":"1.27","firstPersonOnly":false,"battlEye":false,"password":false,
      "mods":[{{"workshopId":"1559212036","name":"CF"}}]}}]}})",
                                    query_port));
    // HOME and SKELVANE_SNAPSHOT_FILE point the program at the temporary home and this snapshot.
    HeadlessClient driver({{"HOME", home.path().string()}, {"SKELVANE_SNAPSHOT_FILE", snapshot.string()}});
    ASSERT_TRUE(driver.started());
    // The file is read at start-up.
    const auto info = driver.call("snapshot_info");
    ASSERT_EQ(info["value"]["total"], 1) << info.dump();
    const auto before = driver.call("query_servers", {{"query", nlohmann::json::object()}});
    ASSERT_TRUE(before["ok"].get<bool>()) << before.dump();

    const auto answer = driver.call("refresh_server", {{"serverId", "127.0.0.1:2302"}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const auto& summary = answer["value"]["summary"];
    EXPECT_EQ(summary["id"], "127.0.0.1:2302");
    EXPECT_EQ(summary["name"], "Live name");
    EXPECT_EQ(summary["players"], 17);
    EXPECT_EQ(summary["queue"], 3);
    EXPECT_EQ(summary["battlEye"], true);
    EXPECT_EQ(summary["modCount"], 2);
    // The temporary home marks no mod installed, so both live mods count as missing.
    EXPECT_EQ(summary["missingModCount"], 2);
    EXPECT_EQ(summary["pingEstimated"], false);
    EXPECT_TRUE(summary["pingMs"].is_number()) << answer.dump();
    EXPECT_EQ(answer["value"]["modsComplete"], true);
    EXPECT_TRUE(answer["value"]["queriedAt"].is_number_unsigned()) << answer.dump();

    const auto after = driver.call("query_servers", {{"query", nlohmann::json::object()}});
    ASSERT_TRUE(after["ok"].get<bool>()) << after.dump();
    // The refresh installs one new list, so the revision query_servers reports moves by exactly
    // one.
    EXPECT_EQ(after["value"]["revision"], before["value"]["revision"].get<std::uint64_t>() + 1);
    ASSERT_EQ(after["value"]["rows"].size(), 1U) << after.dump();
    // The list row must equal the summary refresh_server answered, field for field.
    EXPECT_EQ(after["value"]["rows"][0], summary);

    const auto unknown = driver.call("refresh_server", {{"serverId", "127.0.0.1:2402"}});
    EXPECT_EQ(unknown["error"], (nlohmann::json{{"code", "operation_failed"},
                                                {"message", "unknown server 127.0.0.1:2402"},
                                                {"retryable", true}}));
    // The program must exit with status 0 once the calls are done.
    EXPECT_EQ(driver.finish(), 0);
}

} // namespace
} // namespace vextral::desktop
