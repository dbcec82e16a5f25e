/*
 * Tests decode_server_query and run_server_query. A JSON query is decoded into a ServerQuery, in
 * either object or positional array form, and then run against a Catalog and its ServerIndex. The
 * result is a ServerPage holding the total, the rows, the revision and the snapshot age, or a
 * CommandError. The fixture installs five servers, the installed-mod state and the favourites at
 * revision 7. The tests check each filter, each sort key with ties broken by id, paging, the
 * revision check, the age clamp and the decoder's messages.
 */
#include "catalog/server_query.hpp"
#include "support/server_fixtures.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vextral/core/json.hpp>

namespace vextral::desktop {
namespace {

using testing::installed_mod;
using testing::server_at;

// The canonical ids of the five fixture servers; s4 is lower-case and bracketed even though its
// server is built from "2001:DB8::5".
constexpr const char* s1 = "192.0.2.1:2302";
constexpr const char* s2 = "192.0.2.2:2402";
constexpr const char* s3 = "198.51.100.7:2302";
constexpr const char* s4 = "[2001:db8::5]:2502";
constexpr const char* s5 = "203.0.113.9:2602";

// Sets every field that the filters and sorts read, on top of the server_at defaults. The argument
// order is players, queue, max, ping, fpp, BattlEye, password, mods, complete.
core::Server make(const char* ip, std::uint16_t port, const char* name, const char* map,
                  std::uint16_t players, std::uint16_t queue, std::uint16_t max,
                  std::optional<std::uint32_t> ping, bool fpp, bool be, bool password,
                  std::vector<core::ModRef> mods, bool complete) {
    auto server = server_at(ip, port, name, map);
    server.players = players;
    server.queue = queue;
    server.max_players = max;
    server.ping_ms = ping;
    server.first_person_only = fpp;
    server.battl_eye = be;
    server.password = password;
    server.mods = std::move(mods);
    server.mods_complete = complete;
    return server;
}

// Five servers that between them pass and fail every filter; players + queue order them
// s1 (70), s2 (65), s5 (30), s3 (10), s4 (0). Mod 1 is installed, mod 2 outdated, mod 3 absent.
class ServerQueryTest : public ::testing::Test {
protected:
    ServerQueryTest() {
        index_ = testing::index_of(
            {
                make("192.0.2.1", 2302, "CHERNARUS Survival", "chernarusplus", 60, 10, 60, 40, false, true,
                     false, {{1, "a"}}, true),
                make("192.0.2.2", 2402, "Deer Isle PvE", "deerisle", 65, 0, 100, std::nullopt, true, false,
                     true, {{1, "a"}, {2, "b"}}, true),
                make("198.51.100.7", 2302, "Namalsk Hardcore", "namalsk", 10, 0, 10, 0, true, true, false, {},
                     true),
                make("2001:DB8::5", 2502,
                     "\xC3\x9C"
                     "berleben DE",
                     "Enoch", 0, 0, 0, 120, false, false, false, {}, false),
                make("203.0.113.9", 2602, "Zeta", "livonia", 30, 0, 50, 80, false, true, false, {{3, "c"}},
                     true),
            },
            1000);
        set_server_list(catalog_, index_);
        // Because generated_at is 1000 and run defaults now to 1000, a query run without a time
        // argument reports an age of 0.
        catalog_.status.generated_at = 1000;
        // The writable local index holds the installed-mod records and favourites that the mod
        // filters, missingMods and favourite marks are computed from.
        auto& local = make_local_index_mut(catalog_);
        local.installed[1] = installed_mod(true, false, false, 10);
        local.installed[2] = installed_mod(true, true, false, 20);
        // s3 is stored canonically, but the s4 entry is upper-case text, so only s3 counts as a
        // favourite.
        local.favorites = {s3, "[2001:DB8::5]:2502"};
        // Queries carrying revision 7 are answered; any other revision is refused as
        // snapshot_changed.
        catalog_.list_revision = 7;
    }

    // Parses, decodes and runs the query. A failed decode records a test failure and falls back to
    // a default ServerQuery so the test can continue.
    std::expected<ServerPage, CommandError> run(const std::string& json, std::uint64_t now = 1000) {
        auto tree = core::parse_json_value(json);
        EXPECT_TRUE(tree.has_value()) << json;
        auto query = decode_server_query(*tree);
        EXPECT_TRUE(query.has_value()) << json << ": " << (query ? "" : core::describe(query.error()));
        return run_server_query(catalog_, *index_, query.value_or(ServerQuery{}), now);
    }

    std::vector<std::string> ids(const std::string& json) {
        std::vector<std::string> out;
        const auto page = run(json);
        EXPECT_TRUE(page.has_value());
        if (page) {
            // Total equals the number of rows only because five matches fit inside the default
            // page.
            EXPECT_EQ(page->total, page->rows.size());
            for (const auto& row : page->rows) {
                out.push_back(row.id);
            }
        }
        return out;
    }

    Catalog catalog_;
    std::shared_ptr<const ServerIndex> index_;
};

using Ids = std::vector<std::string>;

// Notes on the cases: ping null (s2) fails any maxPingMs, while ping 0 passes a limit of 0.
// hideFull drops s1 (60/60), s3 (10/10) and s4 (maximum 0). s4 has no mods but an incomplete mod
// list, so it counts as modded. Mod ids that do not read as numbers ("abc", "-5", "", "+", an
// overflowing value, " 1") are dropped, and a filter left empty keeps everything, while "+0001"
// reads as 1. The array form of mods is all, any, none. playableNow keeps s1 and s3 even though
// both are full.
TEST_F(ServerQueryTest, EachFilterKeepsExactlyTheServersItShould) {
    struct Case {
        const char* query;
        Ids expected;
    } cases[] = {
        {R"({})", {s1, s2, s5, s3, s4}},
        {R"({"text":"   "})", {s1, s2, s5, s3, s4}},
        {R"({"text":null})", {s1, s2, s5, s3, s4}},
        // Stripped and lower-cased on both sides.
        {R"({"text":" Chernarus "})", {s1}},
        // The id text is searched too: the game port.
        {R"({"text":"2302"})", {s1, s3}},
        {R"({"text":"2001:db8"})", {s4}},
        {R"({"text":"\u00dcBERLEBEN"})", {s4}},
        {R"({"text":"enoch"})", {s4}},
        {R"({"maps":["ChernarusPlus"]})", {s1}},
        {R"({"maps":["chernarusplus "]})", {}},
        {R"({"maps":["DEERISLE","namalsk"]})", {s2, s3}},
        {R"({"maps":[]})", {s1, s2, s5, s3, s4}},
        {R"({"minPlayers":30})", {s1, s2, s5}},
        {R"({"maxPingMs":0})", {s3}},
        {R"({"maxPingMs":80})", {s1, s5, s3}},
        {R"({"perspective":"fpp"})", {s2, s3}},
        {R"({"perspective":{"tpp":null}})", {s1, s5, s4}},
        {R"({"battlEye":true})", {s1, s5, s3}},
        {R"({"battlEye":false})", {s2, s4}},
        {R"({"hidePassworded":true})", {s1, s5, s3, s4}},
        // Players at the maximum, and a maximum of 0, count as full.
        {R"({"hideFull":true})", {s2, s5}},
        {R"({"modded":"vanilla"})", {s3}},
        {R"({"modded":"modded"})", {s1, s2, s5, s4}},
        {R"({"mods":{"all":["1"]}})", {s1, s2}},
        {R"({"mods":{"all":["1","2"]}})", {s2}},
        {R"({"mods":{"all":["+0001"]}})", {s1, s2}},
        {R"({"mods":{"any":["2","3"]}})", {s2, s5}},
        {R"({"mods":{"any":["abc","-5","","+"]}})", {s1, s2, s5, s3, s4}},
        {R"({"mods":{"all":["18446744073709551616"," 1"]}})", {s1, s2, s5, s3, s4}},
        {R"({"mods":{"none":["1"]}})", {s5, s3, s4}},
        {R"({"mods":[["1"],[],["2"]]})", {s1}},
        // Only the canonical favourite marks a server.
        {R"({"favoritesOnly":true})", {s3}},
        {R"({"playableNow":true})", {s1, s3}},
        {R"({"text":"e","battlEye":true,"hideFull":true})", {s5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(c.query), c.expected);
    }
}

// Default order is players plus queue, descending. For ping, s2 (no ping) comes last in both
// directions. missingMods counts outdated mod 2 and absent mod 3 as one each: s1, s3 and s4 have
// 0, and s2 and s5 have 1. Within each tie, the ids stay in ascending byte order even when sorting
// descending.
TEST_F(ServerQueryTest, SortsByEachKeyWithPingLessLastAndIdTies) {
    struct Case {
        const char* query;
        Ids expected;
    } cases[] = {
        // 60 players + 10 queued sort above 65 + 0.
        {R"({"sort":null})", {s1, s2, s5, s3, s4}},
        {R"({"sort":{"key":"players","desc":false}})", {s4, s3, s5, s2, s1}},
        {R"({"sort":{"key":"ping","desc":false}})", {s3, s1, s5, s4, s2}},
        {R"({"sort":{"key":"ping","desc":true}})", {s4, s5, s1, s3, s2}},
        // Lower-cased names in byte order: "ü" (C3 BC) after every ASCII letter.
        {R"({"sort":{"key":"name","desc":false}})", {s1, s2, s3, s5, s4}},
        // Maps as stored: "Enoch" before the lower-case names.
        {R"({"sort":["map",false]})", {s4, s1, s2, s5, s3}},
        {R"({"sort":{"key":"missingMods","desc":false}})", {s1, s3, s4, s2, s5}},
        {R"({"sort":{"key":"missingMods","desc":true}})", {s2, s5, s1, s3, s4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(c.query), c.expected);
    }
}

// The three servers are listed in the order 30, 10, 20 and have equal values for every key, so any
// order other than ascending id shows the tie-break failing.
TEST(ServerQuerySort, EqualValuesComeOutInAscendingIdOrderInBothDirections) {
    std::vector<core::Server> servers;
    for (const char* ip : {"192.0.2.30", "192.0.2.10", "192.0.2.20"}) {
        servers.push_back(server_at(ip, 2302));
    }
    const auto index = testing::index_of(std::move(servers));
    Catalog catalog;
    set_server_list(catalog, index);
    const Ids expected = {"192.0.2.10:2302", "192.0.2.20:2302", "192.0.2.30:2302"};
    for (const char* key : {"players", "ping", "map", "missingMods", "name"}) {
        for (const bool desc : {false, true}) {
            SCOPED_TRACE(std::string(key) + (desc ? " desc" : " asc"));
            ServerQuery query;
            // The SortKey is read through the JSON reader from the quoted key name, the same way a
            // query names it.
            query.sort = Sort{*core::read_json<SortKey>(std::string("\"") + key + "\""), desc};
            const auto page = run_server_query(catalog, *index, query, 0);
            ASSERT_TRUE(page.has_value());
            Ids got;
            for (const auto& row : page->rows) {
                got.push_back(row.id);
            }
            EXPECT_EQ(got, expected);
        }
    }
}

// Players cycle through i % 37, so many servers tie and paging depends on the id tie-break. An
// absent or zero limit gives 200 rows, a limit of 5000 is capped at 1000, and an offset at or past
// the total gives no rows while total stays 1200.
TEST(ServerQueryPage, LimitAndOffsetCutTheSortedMatches) {
    std::vector<core::Server> servers;
    for (int i = 0; i < 1200; ++i) {
        auto server = server_at("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), 2302);
        server.players = static_cast<std::uint16_t>(i % 37);
        servers.push_back(std::move(server));
    }
    const auto index = testing::index_of(std::move(servers));
    Catalog catalog;
    set_server_list(catalog, index);
    const auto page_of = [&](std::optional<std::uint64_t> offset, std::optional<std::uint64_t> limit) {
        ServerQuery query;
        query.offset = offset.value_or(0);
        query.limit = limit.value_or(0);
        return *run_server_query(catalog, *index, query, 0);
    };
    struct Case {
        const char* name;
        std::optional<std::uint64_t> offset;
        std::optional<std::uint64_t> limit;
        std::size_t rows;
    } cases[] = {
        {"no limit", {}, {}, 200},
        {"limit 0", 0, 0, 200},
        {"limit 1", 0, 1, 1},
        {"limit 5000", 0, 5000, 1000},
        {"last rows", 1190, 20, 10},
        {"offset at total", 1200, 10, 0},
        {"offset past total", 1'000'000, 10, 0},
    };
    // Two maximum-size pages together make the reference order for all 1200 servers.
    const ServerPage all = page_of(0, 1000);
    const ServerPage rest = page_of(1000, 1000);
    std::vector<ServerRow> sorted = all.rows;
    sorted.insert(sorted.end(), rest.rows.begin(), rest.rows.end());
    ASSERT_EQ(sorted.size(), 1200U);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerPage page = page_of(c.offset, c.limit);
        EXPECT_EQ(page.total, 1200U);
        ASSERT_EQ(page.rows.size(), c.rows);
        // Every page is the matching slice of one complete order, whichever sort did the work.
        const std::size_t first =
            static_cast<std::size_t>(std::min<std::uint64_t>(c.offset.value_or(0), 1200));
        for (std::size_t i = 0; i < page.rows.size(); ++i) {
            EXPECT_EQ(page.rows[i], sorted[first + i]) << i;
        }
    }
}

// Any revision other than 7 is refused, both older (6) and newer (8). The matching revision is
// echoed in the page.
TEST_F(ServerQueryTest, RevisionOtherThanTheCopysIsRefusedAsChanged) {
    const auto same = run(R"({"revision":7})");
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->revision, 7U);
    for (const char* query : {R"({"revision":6})", R"({"revision":8})"}) {
        SCOPED_TRACE(query);
        const auto stale = run(query);
        ASSERT_FALSE(stale.has_value());
        EXPECT_EQ(stale.error().code, "snapshot_changed");
        EXPECT_EQ(stale.error().message, "Server data changed; reload the list.");
        EXPECT_TRUE(stale.error().retryable);
    }
}

// Age is now minus generated_at, clamped at 0: 1061 gives 61, and 999 gives 0 rather than wrapping
// around.
TEST_F(ServerQueryTest, AgeCountsFromGenerationAndNeverGoesNegative) {
    // A wall clock before 1970 reads as second 0 (unix_seconds).
    const std::uint64_t before_1970 =
        unix_seconds(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
    struct Case {
        std::uint64_t now;
        std::uint64_t age;
    } cases[] = {{1000, 0}, {1061, 61}, {999, 0}, {before_1970, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(run("{}", c.now)->snapshot_age_secs, c.age);
    }
}

// With no list installed the revision is 1, and the age equals now, so it is counted from second
// 0.
TEST(ServerQueryPage, EmptyListAnswersNoRowsAndTheRevision) {
    Catalog catalog;
    const auto index = server_index_of(catalog);
    const auto page = run_server_query(catalog, *index, ServerQuery{}, 1'700'000'000);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(core::write_json(*page), R"({"total":0,"rows":[],"snapshotAgeSecs":1700000000,"revision":1})");
}

// Each malformed query fails to decode with the reader's exact message. A null is refused both for
// perspective and for a boolean field, and a seventeenth positional value is refused as trailing
// characters.
TEST(ServerQueryDecode, RefusesMalformedQueriesWithTheReadersMessage) {
    struct Case {
        const char* query;
        const char* message;
    } cases[] = {
        {R"(5)", "invalid type: integer `5`, expected struct ServerQuery"},
        {R"({"sort":{"key":"name"}})", "missing field `desc`"},
        {R"({"sort":{"key":"name","desc":1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"sort":["name"]})", "invalid length 1, expected struct Sort with 2 elements"},
        {R"({"sort":{"key":"size","desc":true}})",
         "unknown variant `size`, expected one of `name`, `players`, `ping`, `map`, `missingMods`"},
        {R"({"perspective":"first"})", "unknown variant `first`, expected one of `any`, `fpp`, `tpp`"},
        {R"({"modded":"mod"})", "unknown variant `mod`, expected one of `any`, `modded`, `vanilla`"},
        {R"({"perspective":null})", "expected value"},
        {R"({"hidePassworded":null})", "invalid type: null, expected a boolean"},
        {R"({"minPlayers":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"maxPingMs":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"revision":"3"})", "invalid type: string \"3\", expected u64"},
        {R"({"maps":"x"})", "invalid type: string \"x\", expected a sequence"},
        {R"({"mods":{"all":[1]}})", "invalid type: integer `1`, expected a string"},
        {R"({"mods":null})", "invalid type: null, expected struct ModFilter"},
        {R"([null,null,null,null,"any",null,false,"any",false,false,false,[],null,0,0,null,1])",
         "trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto tree = core::parse_json_value(c.query);
        ASSERT_TRUE(tree.has_value());
        const auto query = decode_server_query(*tree);
        ASSERT_FALSE(query.has_value());
        EXPECT_EQ(core::describe(query.error()), c.message);
    }
}

// Positional values fill text, maps and minPlayers in that order. Every later field keeps its
// default, so there is no sort and the limit is 0.
TEST(ServerQueryDecode, ArrayFormTakesDefaultsForMissingTrailingValues) {
    const auto tree = core::parse_json_value(R"(["x",["enoch"],5])");
    ASSERT_TRUE(tree.has_value());
    const auto query = decode_server_query(*tree);
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ(query->text, "x");
    EXPECT_EQ(query->maps, std::vector<std::string>{"enoch"});
    EXPECT_EQ(query->min_players, 5U);
    EXPECT_FALSE(query->sort.has_value());
    EXPECT_EQ(query->limit, 0U);
}

} // namespace
} // namespace vextral::desktop
