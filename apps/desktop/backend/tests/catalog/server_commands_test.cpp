// query_servers, toggle_favorite and import_servers through the dispatcher, as the page calls
// them, against a list installed in the catalog.

#include "app/dispatcher.hpp"
#include "catalog/favorites.hpp"
#include "catalog/server_import.hpp"
#include "support/server_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace vextral::desktop {
namespace {

using testing::server_at;
using testing::TempDir;
using testing::TestApp;

// The outcome of one command: the reply's ok flag and its JSON text. A default Answer (ok false,
// empty json) is what call returns when nothing arrives in time.
struct Answer {
    bool ok = false;
    std::string json;
};

// These commands answer from the runtime: the call waits for the answer.
Answer call(TestApp& test, std::string name, std::string args) {
    // The reply callback fulfils this promise, and the future lets the test thread block until the
    // runtime answers rather than reading the answer from invoke's return value.
    std::promise<Answer> answered;
    auto future = answered.get_future();
    CommandReply reply(name, [&answered](bool ok, std::string json) {
        answered.set_value(Answer{ok, std::move(json)});
    });
    // True only says the dispatcher accepted the command by name; the result itself arrives
    // through reply.
    EXPECT_TRUE(test.dispatcher().invoke(name, std::move(args), reply));
    // A ten-second cap makes a command that never answers fail the test instead of hanging it. The
    // empty Answer returned then also fails any expectation on ok or json that follows.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    return future.get();
}

AppStateInit init_with_servers(const std::filesystem::path& data_dir) {
    AppStateInit init;
    init.data_dir = data_dir;
    auto a = server_at("192.0.2.1", 2302, "Alpha");
    a.players = 5;
    auto b = server_at("198.51.100.4", 2402, "Bravo");
    b.query_port = 27016;
    b.players = 9;
    set_server_list(init.catalog, testing::index_of({a, b}, 0));
    // The session lets the tests check that saving favourites writes state.json without dropping
    // the sessions stored beside them.
    init.sessions = {{"192.0.2.1:2302", "Alpha", 5, 9, true}};
    return init;
}

// Parsed fresh on each call, so every read sees the most recent save on disk.
nlohmann::json read_state(const TempDir& dir) {
    return nlohmann::json::parse(testing::read_text(dir / "data/state.json"));
}

// Each toggle flips membership and saves, and each one moves list_revision by one: 1 to 2 on add,
// 2 to 3 on remove. The snapshot taken first keeps revision 1 and no favourites, so later changes
// do not reach earlier copies.
TEST(FavoriteToggle, TwoTogglesAnswerTrueThenFalseSaveTwiceAndMoveTheRevisionTwice) {
    TempDir dir;
    TestApp test(init_with_servers(dir / "data"));
    const Catalog before = catalog_snapshot(test.state());

    EXPECT_EQ(call(test, "toggle_favorite", R"({"serverId":"198.51.100.4:2402"})").json, "true");
    EXPECT_EQ(read_state(dir)["favorites"], nlohmann::json::array({"198.51.100.4:2402"}));
    EXPECT_EQ(read_state(dir)["sessions"].size(), 1U);
    const auto page =
        nlohmann::json::parse(call(test, "query_servers", R"({"query":{"favoritesOnly":true}})").json);
    // Revision 2 is the initial 1 plus the single toggle so far.
    EXPECT_EQ(page["revision"], 2);
    ASSERT_EQ(page["rows"].size(), 1U);
    EXPECT_EQ(page["rows"][0]["favorite"], true);

    EXPECT_EQ(call(test, "toggle_favorite", R"({"serverId":"198.51.100.4:2402"})").json, "false");
    EXPECT_EQ(read_state(dir)["favorites"], nlohmann::json::array());
    EXPECT_EQ(catalog_snapshot(test.state()).list_revision, 3U);
    // A copy taken before keeps what it saw.
    EXPECT_TRUE(before.local_index->favorites.empty());
    EXPECT_EQ(before.list_revision, 1U);
}

// An upper-case bracketed IPv6 text is stored exactly as sent, not rewritten to a canonical id. It
// therefore marks none of the listed rows as favourite.
TEST(FavoriteToggle, TextThatIsNoServerIdIsKeptAsGiven) {
    TempDir dir;
    TestApp test(init_with_servers(dir / "data"));
    EXPECT_EQ(call(test, "toggle_favorite", R"({"serverId":"[2001:DB8::1]:2302"})").json, "true");
    EXPECT_EQ(catalog_snapshot(test.state()).local_index->favorites, Favorites{"[2001:DB8::1]:2302"});
    const auto page = nlohmann::json::parse(call(test, "query_servers", R"({"query":{}})").json);
    for (const auto& row : page["rows"]) {
        EXPECT_EQ(row["favorite"], false);
    }
}

TEST(FavoriteToggle, FailedSaveAnswersStorageErrorAndChangesNothing) {
    TempDir dir;
    // A regular file sits where the data folder belongs, so every save under it fails.
    testing::write_text(dir / "data", "a file where the folder should be");
    TestApp test(init_with_servers(dir / "data"));
    // The failed save gives a retryable storage_error, and neither the favourites nor the revision
    // change: the toggle only takes effect when the save succeeds.
    const Answer answer = call(test, "toggle_favorite", R"({"serverId":"192.0.2.1:2302"})");
    EXPECT_FALSE(answer.ok);
    const auto error = nlohmann::json::parse(answer.json);
    EXPECT_EQ(error["code"], "storage_error");
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("Could not save or read local data: "))
        << answer.json;
    EXPECT_EQ(error["retryable"], true);
    const Catalog after = catalog_snapshot(test.state());
    EXPECT_TRUE(after.local_index->favorites.empty());
    EXPECT_EQ(after.list_revision, 1U);

    // This address matches Alpha and would normally add a favourite; the failed save leaves the
    // favourites empty here too.
    const Answer import = call(test, "import_servers", R"({"text":"192.0.2.1:2302"})");
    EXPECT_FALSE(import.ok);
    EXPECT_EQ(nlohmann::json::parse(import.json)["code"], "storage_error");
    EXPECT_TRUE(catalog_snapshot(test.state()).local_index->favorites.empty());
}

TEST(ServerImport, CountsAddedRepeatsAndUnknownAddressesAndSavesEvenWhenNothingIsAdded) {
    TempDir dir;
    TestApp test(init_with_servers(dir / "data"));
    const Answer answer =
        call(test, "import_servers",
             R"({"text":"192.0.2.99:2302\nsteam://connect/198.51.100.4:27016, 198.51.100.4:2402"})");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, R"({"added":1,"alreadyFavorite":1,"notFound":["192.0.2.99:2302"]})");
    EXPECT_EQ(read_state(dir)["favorites"], nlohmann::json::array({"198.51.100.4:2402"}));
    EXPECT_EQ(catalog_snapshot(test.state()).list_revision, 2U);

    // With the file gone, its reappearance proves that an import adding nothing still saves, and
    // it still moves the revision to 3.
    std::filesystem::remove(dir / "data/state.json");
    EXPECT_EQ(call(test, "import_servers", R"({"text":"# nothing here"})").json,
              R"({"added":0,"alreadyFavorite":0,"notFound":[]})");
    EXPECT_TRUE(std::filesystem::exists(dir / "data/state.json"));
    EXPECT_EQ(catalog_snapshot(test.state()).list_revision, 3U);
}

TEST(ServerImport, TextOfExactlyOneMebibyteIsReadOneByteMoreIsRefused) {
    TempDir dir;
    TestApp test(init_with_servers(dir / "data"));
    std::string text = "192.0.2.1:2302\n";
    // The text is padded with spaces to exactly max_import_bytes. The limit applies to the decoded
    // text field, not to the larger JSON envelope around it.
    text.resize(max_import_bytes, ' ');
    const Answer accepted = call(test, "import_servers", nlohmann::json{{"text", text}}.dump());
    EXPECT_EQ(accepted.json, R"({"added":1,"alreadyFavorite":0,"notFound":[]})");
    text.push_back(' ');
    const Answer refused = call(test, "import_servers", nlohmann::json{{"text", text}}.dump());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json,
              R"({"code":"import_too_large","message":"Import must be under 1 MiB","retryable":false})");
}

// The cases cover the first name match for "brav" cut to one row, a revision 0 that differs from
// the installed 1, a missing query key, and a sort with no desc. Argument errors come back as a
// bare JSON string, while snapshot_changed comes back as an error object.
TEST(ServerQueryCommand, AnswersThePageOrTheArgumentErrorOrSnapshotChanged) {
    TempDir dir;
    TestApp test(init_with_servers(dir / "data"));
    struct Case {
        const char* args;
        bool ok;
        std::string json;
    } cases[] = {
        {R"({"query":{"text":"brav","limit":1}})", true,
         R"({"total":1,"rows":[{"id":"198.51.100.4:2402","name":"Bravo","map":"chernarusplus","players":9,)"
         R"("maxPlayers":60,"queue":0,"pingMs":null,"pingEstimated":false,"firstPersonOnly":false,"battlEye":false,)"
         R"("password":false,"version":"","timeOfDay":"","country":null,"modCount":0,"modsComplete":true,)"
         R"("missingModCount":0,"favorite":false,"trust":"unknown"}],"snapshotAgeSecs":0,"revision":1})"},
        {R"({"query":{"revision":0}})", false,
         R"({"code":"snapshot_changed","message":"Server data changed; reload the list.","retryable":true})"},
        {R"({})", false,
         R"("invalid args `query` for command `query_servers`: command query_servers missing required key query")"},
        {R"({"query":{"sort":{"key":"name"}}})", false,
         R"("invalid args `query` for command `query_servers`: missing field `desc`")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Answer answer = call(test, "query_servers", c.args);
        EXPECT_EQ(answer.ok, c.ok);
        if (c.ok) {
            // The age depends on the clock: compare everything else.
            auto got = nlohmann::json::parse(answer.json);
            auto want = nlohmann::json::parse(c.json);
            // The runtime uses the real clock, so the age is only checked to be very large, then
            // set to 0 so the dumped pages can be compared byte for byte.
            EXPECT_GT(got["snapshotAgeSecs"].get<std::uint64_t>(), 1'600'000'000U);
            got["snapshotAgeSecs"] = 0;
            EXPECT_EQ(got.dump(), want.dump());
        } else {
            // Failures are compared as exact text, including key order.
            EXPECT_EQ(answer.json, c.json);
        }
    }
}

// A list set without its index (an installer that skipped the builder) still answers right.
TEST(ServerQueryCommand, ListWithoutItsIndexIsIndexedOnTheFly) {
    // The servers are assigned directly instead of through set_server_list, so no index is built.
    // The query still finds "Echo" when searching for "ECHO", which also shows text matching
    // ignores case.
    AppStateInit init;
    init.catalog.servers = std::make_shared<ServerList>(ServerList{server_at("192.0.2.5", 2302, "Echo")});
    TestApp test(std::move(init));
    const auto page = nlohmann::json::parse(call(test, "query_servers", R"({"query":{"text":"ECHO"}})").json);
    ASSERT_EQ(page["rows"].size(), 1U);
    EXPECT_EQ(page["rows"][0]["id"], "192.0.2.5:2302");
}

} // namespace
} // namespace vextral::desktop
