// snapshot_info and refresh_servers through the headless driver (a real vextral_headless process)
// against a loopback snapshot server, with the offline cache carried over to a second start.
#include "fakes/http_test_server.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <snapshot_gen/snapshot_gen.hpp>

namespace vextral::desktop {
namespace {

using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::HeadlessClient;
using testing::TempDir;

// Returns the payloads of every event with this name in the order they were emitted, or an empty
// array if none came.
nlohmann::json events_named(const HeadlessClient& driver, const std::string& name) {
    auto found = nlohmann::json::array();
    for (const auto& event : driver.events()) {
        if (event["event"] == name) {
            found.push_back(event["payload"]);
        }
    }
    return found;
}

// The fake server answers 404 while failing is set and 304 when the request's If-None-Match is
// "r1". Otherwise it answers 200 with that ETag and the schema-2 list, so a client that sends the
// ETag it stored gets the 304 path.
TEST(SnapshotCommands, InfoAndRefreshAnswerAndAnnounceThroughTheDriver) {
    const core::Wire list = core::generate_snapshot({.servers = 4, .seed = 3, .scope = core::Scope::all});
    const std::string body = core::write_snapshot_json(list, 2);
    // Atomic because the handler runs on the server's thread while the test flips the flag.
    std::atomic<bool> failing{false};
    auto server = FakeHttpServer::start([&](const FakeHttpRequest& request) {
        if (failing) {
            return FakeHttpResponse::with_status(404);
        }
        if (request.header("if-none-match") == "\"r1\"") {
            return FakeHttpResponse::with_status(304);
        }
        return FakeHttpResponse::with_status(200).with_header("ETag", "\"r1\"").with_body(body);
    });
    ASSERT_TRUE(server);
    TempDir home;
    // Both starts use this same environment, its temp HOME included, so the second start sees what
    // the first left behind.
    const std::map<std::string, std::string> environment = {
        {"HOME", home.path().string()}, {"SKELVANE_SNAPSHOT_URL", server->url("/v1/snapshot")}};
    {
        HeadlessClient driver(environment);
        ASSERT_TRUE(driver.started());
        // Before any refresh the status reports the empty source with zero totals, and every
        // optional field is null.
        const auto info = driver.call("snapshot_info");
        ASSERT_EQ(info["ok"], true) << info.dump();
        EXPECT_EQ(info["value"], (nlohmann::json{{"scope", "all"},
                                                 {"total", 0},
                                                 {"generatedAt", 0},
                                                 {"source", "empty"},
                                                 {"lastCheckedAt", nullptr},
                                                 {"nextCheckAt", nullptr},
                                                 {"error", nullptr},
                                                 {"errorKind", nullptr}}));

        // A 200 reply is reported as the network source, with nextCheckAt 120 past lastCheckedAt.
        // It emits exactly one snapshot-updated and one snapshot-status, and the status payload
        // equals the returned value.
        const auto refreshed = driver.call("refresh_servers");
        ASSERT_EQ(refreshed["ok"], true) << refreshed.dump();
        EXPECT_EQ(refreshed["value"]["source"], "network");
        EXPECT_EQ(refreshed["value"]["total"], 4);
        EXPECT_EQ(refreshed["value"]["generatedAt"], list.generated_at);
        ASSERT_TRUE(refreshed["value"]["lastCheckedAt"].is_number_unsigned());
        EXPECT_EQ(refreshed["value"]["nextCheckAt"],
                  refreshed["value"]["lastCheckedAt"].get<std::uint64_t>() + 120);
        EXPECT_EQ(events_named(driver, "snapshot-updated"),
                  (nlohmann::json::array({{{"total", 4}, {"generatedAt", list.generated_at}}})));
        EXPECT_EQ(events_named(driver, "snapshot-status"), nlohmann::json::array({refreshed["value"]}));

        // query_servers with an empty query sees all four servers from the refreshed list.
        const auto page = driver.call("query_servers", {{"query", nlohmann::json::object()}});
        ASSERT_EQ(page["ok"], true) << page.dump();
        EXPECT_EQ(page["value"]["total"], 4) << page.dump();
        EXPECT_EQ(driver.finish(), 0);
    }
    {
        // A second start finds the list in the offline cache and revalidates it with its ETag.
        HeadlessClient driver(environment);
        ASSERT_TRUE(driver.started());
        const auto info = driver.call("snapshot_info");
        EXPECT_EQ(info["value"]["source"], "cache") << info.dump();
        EXPECT_EQ(info["value"]["total"], 4);
        EXPECT_EQ(info["value"]["lastCheckedAt"], nullptr);

        // The 304 reply still counts as a network check, and the last request carried the stored
        // "r1" as If-None-Match.
        const auto unchanged = driver.call("refresh_servers");
        ASSERT_EQ(unchanged["ok"], true) << unchanged.dump();
        EXPECT_EQ(unchanged["value"]["source"], "network");
        EXPECT_EQ(server->requests().back().header("if-none-match"), "\"r1\"");

        // Once the server fails, the refresh returns a retryable snapshot_refresh error. Its
        // status event is the second in this process, after the 304 one, and it keeps the cached
        // total. Neither 304 nor 404 brings a new list, so no snapshot-updated event is emitted.
        failing = true;
        const auto failed = driver.call("refresh_servers");
        ASSERT_EQ(failed["ok"], false) << failed.dump();
        EXPECT_EQ(failed["error"], (nlohmann::json{{"code", "snapshot_refresh"},
                                                   {"message", "Server list returned HTTP 404"},
                                                   {"retryable", true}}));
        const auto statuses = events_named(driver, "snapshot-status");
        ASSERT_EQ(statuses.size(), 2U);
        EXPECT_EQ(statuses[1]["error"], "Server list returned HTTP 404");
        EXPECT_EQ(statuses[1]["total"], 4) << "the last good list stays";
        EXPECT_TRUE(events_named(driver, "snapshot-updated").empty());
        EXPECT_EQ(driver.finish(), 0);
    }
}

} // namespace
} // namespace vextral::desktop
