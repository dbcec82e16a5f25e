/*
 * Checks how a catalog server and the local mod index become one display row. server_id builds the
 * canonical address key that favorites are matched against. required_mod_statuses and
 * missing_mod_count grade each listed mod against the installed entries, and ready_to_join adds
 * the list's completeness flag to those grades. build_server_row folds all of this into the
 * nineteen-key JSON row, and saturate_queue clamps a live reply's queue count into the row's
 * 16-bit field. Servers come from the server_at fixture and installed entries from installed_mod,
 * so unset values in the row, such as maxPlayers 60, are that fixture's.
 */
#include "catalog/server_rows.hpp"
#include "support/server_fixtures.hpp"

#include <gtest/gtest.h>
#include <vextral/core/json.hpp>

namespace vextral::desktop {
namespace {

using testing::installed_mod;
using testing::server_at;

TEST(ServerId, IsTheCanonicalAddressWithTheGamePort) {
    struct Case {
        const char* ip;
        std::uint16_t port;
        const char* id;
    } cases[] = {
        {"192.0.2.1", 2402, "192.0.2.1:2402"},
        {"2001:DB8:0:0:0:0:0:1", 2302, "[2001:db8::1]:2302"},
        {"::FFFF:192.0.2.1", 2302, "[::ffff:192.0.2.1]:2302"},
        // Neither form: kept as stored.
        {"gameserver.example", 2302, "gameserver.example:2302"},
        {"01.2.3.4", 2302, "01.2.3.4:2302"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(server_id(server_at(c.ip, c.port)), c.id);
    }
}

// Two copies that differ only in query_port must map to one id, so the favorites match on the game
// port alone.
TEST(ServerId, IgnoresTheQueryPort) {
    auto a = server_at("192.0.2.1", 2302);
    auto b = a;
    a.query_port = 27016;
    b.query_port = 27017;
    EXPECT_EQ(server_id(a), server_id(b));
}

// Grades follow the installed_mod flags, traced case by case: (true, false, false) is ok and the
// only grade that carries the size; (true, true, false) is outdated; a set third flag gives
// unknown even when the second flag is set; a false first flag gives unknown; an id absent from
// the index is missing. The list order, duplicates included, is kept in the result.
TEST(RequiredModStatus, FollowsTheInstalledEntryDownloadingBeforeOutdated) {
    LocalIndex local;
    local.installed[1] = installed_mod(true, false, false, 500);
    local.installed[2] = installed_mod(true, true, false, 600);
    local.installed[3] = installed_mod(true, true, true, 700);
    local.installed[4] = installed_mod(false, false, false, 800);
    local.installed[5] = installed_mod(true, false, true, 900);
    const std::vector<core::ModRef> mods = {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"},
                                            {5, "e"}, {6, "f"}, {1, "a"}};
    const std::vector<RequiredModStatus> expected = {
        {1, "a", ModStatus::ok, 500},     {2, "b", ModStatus::outdated, std::nullopt},
        {3, "c", ModStatus::unknown, {}}, {4, "d", ModStatus::unknown, {}},
        {5, "e", ModStatus::unknown, {}}, {6, "f", ModStatus::missing, {}},
        {1, "a", ModStatus::ok, 500},
    };
    // The count below is 5: ids 2, 3, 4, 5 and 6 each count once, and only the two entries for id
    // 1 are left out.
    EXPECT_EQ(required_mod_statuses(mods, local), expected);
    // Everything but the two ok entries counts; a mod listed twice counts twice.
    EXPECT_EQ(missing_mod_count(mods, local), 5U);
}

// Ready needs both mods_complete and every listed mod graded ok. An empty list that is complete is
// ready (vanilla), while the same empty list flagged incomplete is not.
TEST(RequiredModStatus, ReadinessNeedsACompleteListOfOkMods) {
    LocalIndex local;
    local.installed[1] = installed_mod(true, false, false);
    struct Case {
        const char* name;
        std::vector<core::ModRef> mods;
        bool complete;
        bool ready;
    } cases[] = {
        {"vanilla", {}, true, true},
        {"no mods but incomplete", {}, false, false},
        {"all ok", {{1, "a"}}, true, true},
        {"all ok but incomplete", {{1, "a"}}, false, false},
        {"one missing", {{1, "a"}, {2, "b"}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = server_at("192.0.2.1", 2302);
        server.mods = c.mods;
        server.mods_complete = c.complete;
        EXPECT_EQ(ready_to_join(server, local), c.ready);
    }
}

// pingMs and country are written as null when unset. The name's UTF-8 bytes pass through
// unchanged, with only its quotes escaped. missingModCount is 1 because mod 7 is installed and ok
// while mod 8 has no entry. favorite is true because the favorites hold the bracketed canonical
// id.
TEST(ServerRow, WritesNineteenKeysInOrderWithNullsForAbsentValues) {
    auto server = server_at("2001:db8::1", 2302, "Caf\xC3\xA9 \"One\"", "enoch");
    server.players = 12;
    server.queue = 3;
    server.version = "1.26";
    server.time_of_day = "12:00";
    server.mods = {{7, "x"}, {8, "y"}};
    server.mods_complete = false;
    server.trust = core::Trust::suspect;
    LocalIndex local;
    local.installed[7] = installed_mod(true, false, false);
    local.favorites = {"[2001:db8::1]:2302"};
    EXPECT_EQ(
        core::write_json(build_server_row(server, local)),
        R"({"id":"[2001:db8::1]:2302","name":"Café \"One\"","map":"enoch","players":12,"maxPlayers":60,)"
        R"("queue":3,"pingMs":null,"pingEstimated":false,"firstPersonOnly":false,"battlEye":false,)"
        R"("password":false,"version":"1.26","timeOfDay":"12:00","country":null,"modCount":2,)"
        R"("modsComplete":false,"missingModCount":1,"favorite":true,"trust":"suspect"})");

    // Once ping and country are set they reach the row's typed fields, which the JSON above wrote
    // as null.
    server.ping_ms = 45;
    server.country = "DE";
    const ServerRow row = build_server_row(server, local);
    EXPECT_EQ(row.ping_ms, 45U);
    EXPECT_EQ(row.country, "DE");
}

// Favorites are not normalised before the lookup. Uppercase hex, a missing bracket or another port
// each miss, even though all three name the same host.
TEST(ServerRow, FavoriteIsAByteForByteLookupOfTheCanonicalId) {
    const auto server = server_at("2001:db8::a", 2302);
    struct Case {
        const char* stored;
        bool favorite;
    } cases[] = {
        {"[2001:db8::a]:2302", true},
        {"[2001:DB8::A]:2302", false},
        {"2001:db8::a:2302", false},
        {"[2001:db8::a]:2402", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        LocalIndex local;
        local.favorites = {c.stored};
        EXPECT_EQ(build_server_row(server, local).favorite, c.favorite);
    }
}

// With an empty mod list both counts stay 0, and the incomplete flag does not add a missing mod.
TEST(ServerRow, WithoutModsCountsNothingWhateverTheCompleteFlag) {
    for (const bool complete : {true, false}) {
        auto server = server_at("192.0.2.1", 2302);
        server.mods_complete = complete;
        const ServerRow row = build_server_row(server, LocalIndex{});
        EXPECT_EQ(row.mod_count, 0U);
        EXPECT_EQ(row.missing_mod_count, 0U);
    }
}

// Values above 65535 clamp to 65535 rather than wrapping. Truncating 70000 to 16 bits would show
// 4464, and 65536 would show 0.
TEST(QueueFromLiveReply, SaturatesInsteadOfKeepingTheLowBits) {
    struct Case {
        std::uint32_t live;
        std::uint16_t shown;
    } cases[] = {{0, 0}, {12, 12}, {65535, 65535}, {65536, 65535}, {70000, 65535}, {0xFFFFFFFF, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.live);
        EXPECT_EQ(saturate_queue(c.live), c.shown);
    }
}

} // namespace
} // namespace vextral::desktop
