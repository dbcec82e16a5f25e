/*
 * Checks the views built from the server list and the installed-mod table: UTC date text, a
 * server's mod diff, mod search, and the installed-mod list with its favourite counts, last-use
 * dates and names taken from server lists. Each test builds an AppStateInit with server_with and
 * catalog_of, starts a TestApp on it, and compares answer_json's exact JSON text, or parsed
 * fields, with expected values. The last two tests pin list_installed_mods to recorded answers:
 * one from a hand-written case table, one from a generated list of 3,000 servers read against a
 * fixture file.
 */
#include "mods/mod_views.hpp"
#include "support/answer_json.hpp"
#include "support/server_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <snapshot_gen/snapshot_gen.hpp>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using testing::answer_json;

using testing::installed_mod;
using testing::server_at;
using testing::TestApp;

// Cases cover the epoch, a leap day (951782400 = 11016 days × 86400), an ordinary time, and the
// last second of year 9999 beside the first second of year 10000. The latter prints five year
// digits rather than being clamped.
TEST(DateText, UtcCalendarText) {
    struct Case {
        std::uint64_t secs;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1700000000, "2023-11-14T22:13:20Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secs);
        EXPECT_EQ(date_text(c.secs), c.text);
    }
}

// Every server gets port 2302, so its id reads ip:2302; complete sets mods_complete, which
// mod_diff needs before it reports ready.
core::Server server_with(std::string ip, std::vector<core::ModRef> mods, bool complete = true) {
    auto server = server_at(std::move(ip), 2302);
    server.mods = std::move(mods);
    server.mods_complete = complete;
    return server;
}

// Puts the servers and the installed table into one AppStateInit for a TestApp.
AppStateInit catalog_of(std::vector<core::Server> servers,
                        std::unordered_map<std::uint64_t, InstalledMod> installed) {
    AppStateInit init;
    init.catalog.servers = std::make_shared<ServerList>(std::move(servers));
    make_local_index_mut(init.catalog).installed = std::move(installed);
    return init;
}

// installed_mod takes installed, outdated, downloading and size, in that order.
TEST(ModDiff, StatusesSizesAndReadiness) {
    TestApp test(catalog_of({server_with("1.1.1.1", {{1, "Ok"}, {2, "Missing"}, {3, "Old"}, {4, "Busy"}}),
                             server_with("2.2.2.2", {{1, "Ok"}}, false), server_with("3.3.3.3", {})},
                            {{1, installed_mod(true, false, false, 100)},
                             {3, installed_mod(true, true, false, 7)},
                             {4, installed_mod(true, false, true, 9)}}));
    // Mod 1 is ok with size 100, mod 2 has no row so it is missing, mod 3 is flagged outdated, and
    // mod 4 is downloading, which reads as unknown. sizeBytes is given only for the ok entry,
    // downloadBytes is null and ready is false.
    EXPECT_EQ(answer_json(mod_diff(test.state(), "1.1.1.1:2302")),
              R"({"serverId":"1.1.1.1:2302","entries":[)"
              R"({"workshopId":"1","name":"Ok","status":"ok","sizeBytes":100},)"
              R"({"workshopId":"2","name":"Missing","status":"missing","sizeBytes":null},)"
              R"({"workshopId":"3","name":"Old","status":"outdated","sizeBytes":null},)"
              R"({"workshopId":"4","name":"Busy","status":"unknown","sizeBytes":null}],)"
              R"("downloadBytes":null,"ready":false})");
    // Every mod ok but the list is not known to be complete: not ready.
    EXPECT_EQ(mod_diff(test.state(), "2.2.2.2:2302")->ready, false);
    // An empty mod list is ready, with nothing to download; an id not in the list is an error.
    EXPECT_EQ(answer_json(mod_diff(test.state(), "3.3.3.3:2302")),
              R"({"serverId":"3.3.3.3:2302","entries":[],"downloadBytes":0,"ready":true})");
    EXPECT_EQ(answer_json(mod_diff(test.state(), "9.9.9.9:2302")),
              std::unexpected(command_error("operation_failed", "unknown server 9.9.9.9:2302")));
}

// Mods 100 and 99 each appear on two servers, the rest on one. Ties sort by id as text, so "100"
// precedes "99" and "3" precedes "7", and a limit of 0 still returns one result. Matching folds
// case beyond ASCII (CAFÉ, ÆRØ, and STRASSE for Straße) and keeps spaces as typed. An id matches
// only in full: "7" finds mod 7 although its name is Seven, while "10" finds nothing.
TEST(SearchMods, MatchesCountsSortsAndLimits) {
    std::vector<core::Server> servers;
    servers.push_back(server_with("1.1.1.1", {{100, "Café Mod"}, {99, "Tools"}, {7, "Seven"}}));
    servers.push_back(server_with("2.2.2.2", {{100, "renamed"}, {99, "Tools"}, {5, " Spaced"}}));
    servers.push_back(server_with("3.3.3.3", {{3, "ærø maps"}, {4, "Straße"}}));
    TestApp test(catalog_of(std::move(servers), {{99, installed_mod(true, false, false, 42)}}));
    struct Case {
        const char* text;
        std::uint64_t limit;
        std::vector<std::string> ids;
    } cases[] = {
        {"", 200, {"100", "99", "3", "4", "5", "7"}}, // equal counts by id text: "100" before "99"
        {"", 0, {"100"}},
        {"", 1000, {"100", "99", "3", "4", "5", "7"}},
        {"CAFÉ", 200, {"100"}},
        {"ÆRØ", 200, {"3"}},
        {"STRASSE", 200, {"4"}},
        {"10", 200, {}}, // a partial id matches only through the name
        {"7", 200, {"7"}},
        {" ", 200, {"100", "3", "5"}},
        {" spaced", 200, {"5"}},
        {"nothing", 200, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto results = nlohmann::json::parse(answer_json(search_mods(test.state(), c.text, c.limit)));
        std::vector<std::string> ids;
        for (const auto& result : results) {
            ids.push_back(result["workshopId"]);
        }
        EXPECT_EQ(ids, c.ids);
    }
    // Mod 99 is on two servers and has an installed row of size 42.
    EXPECT_EQ(answer_json(search_mods(test.state(), "tools", 5)),
              R"([{"workshopId":"99","name":"Tools","serverCount":2,"installed":true,"sizeBytes":42}])");
}

TEST(InstalledMods, RowsWithFavouritesAndLastUse) {
    std::vector<core::Server> servers;
    servers.push_back(server_with("1.1.1.1", {{1, "A"}, {1, "A"}, {2, "B"}}));
    servers.push_back(server_with("2.2.2.2", {{1, "A"}}));
    auto init = catalog_of(std::move(servers), {{1, installed_mod(true, true, false, 10)},
                                                {2, installed_mod(true, false, true, 20)},
                                                {3, installed_mod(false, false, false, 5)}});
    make_local_index_mut(init.catalog).favorites = {"1.1.1.1:2302", "2.2.2.2:2302"};
    init.sessions = {{"1.1.1.1:2302", "S", 1000, 1100, false},
                     {"2.2.2.2:2302", "T", 2000, std::nullopt, true}};
    TestApp test(std::move(init));
    EXPECT_EQ(answer_json(list_installed_mods(test.state())),
              R"([{"workshopId":"2","name":"mod","sizeBytes":20,"usedByFavorites":1,)"
              R"("lastUsed":"1970-01-01T00:16:40Z","outdated":false,"verified":false},)"
              R"({"workshopId":"1","name":"mod","sizeBytes":10,"usedByFavorites":2,)"
              R"("lastUsed":"1970-01-01T00:33:20Z","outdated":true,"verified":true},)"
              R"({"workshopId":"3","name":"mod","sizeBytes":5,"usedByFavorites":0,)"
              R"("lastUsed":null,"outdated":false,"verified":false}])");
}

// A mod Steam reported before a scan named it (downloaded by a join) is listed by its digits in the
// installed-mod table; the page must show the name the server drawer showed, the list's.
TEST(InstalledMods, AModNamedByItsDigitsTakesTheListsName) {
    // Overrides installed_mod's name so each row starts with the name under test.
    const auto named = [](std::string name, std::uint64_t size) {
        auto mod = installed_mod(true, false, false, size);
        mod.name = std::move(name);
        return mod;
    };
    // Two servers share one list object: it is walked once, and still names the mods it holds.
    const core::SharedModList shared = std::vector<core::ModRef>{{40, "Forty on the list"}, {70, "Seventy"}};
    auto shared_a = server_at("4.4.4.4", 2302);
    shared_a.mods = shared;
    auto shared_b = server_at("5.5.5.5", 2302);
    shared_b.mods = shared;
    std::vector<core::Server> servers{server_with("1.1.1.1", {{10, "Ten"}, {50, ""}}),
                                      server_with("2.2.2.2", {{20, "Twenty"}, {50, "Fifty"}, {60, "Sixty"}}),
                                      server_with("3.3.3.3", {{60, "Sixty, named again"}}), shared_a,
                                      shared_b};
    // Table names: digits for 10, 30, 50, 60 and 70, empty for 20, and a scan's name for 40.
    TestApp test(catalog_of(std::move(servers), {{10, named("10", 900)},
                                                 {20, named("", 800)},
                                                 {30, named("30", 700)},
                                                 {40, named("Forty from meta.cpp", 600)},
                                                 {50, named("50", 500)},
                                                 {60, named("60", 400)},
                                                 {70, named("70", 300)}}));
    const auto rows = nlohmann::json::parse(answer_json(list_installed_mods(test.state())));
    std::map<std::string, std::string> names;
    for (const auto& row : rows) {
        names[row["workshopId"]] = row["name"];
    }
    const std::map<std::string, std::string> expected{
        {"10", "Ten"},                 // named by its digits
        {"20", "Twenty"},              // no name at all
        {"30", "30"},                  // no server lists it: its digits stay
        {"40", "Forty from meta.cpp"}, // a scan's name is kept
        {"50", "Fifty"},               // a reference without a name names nothing
        {"60", "Sixty"},               // the first reference in list order
        {"70", "Seventy"},             // on a list two servers share
    };
    EXPECT_EQ(names, expected);
}

// The answers list_installed_mods gave before it counted in one pass, recorded as they were: the
// one-pass count must answer byte for byte the same.
TEST(InstalledMods, AnswersAsRecorded) {
    // Several servers in the cases below hold this same list, so favourite counts must still add
    // up per server.
    const core::SharedModList shared = std::vector<core::ModRef>{{10, "Ten"}, {20, "Twenty"}, {30, "Thirty"}};
    // Takes a SharedModList, so a case can hand several servers one list.
    const auto on = [](std::string ip, core::SharedModList mods) {
        auto server = server_at(std::move(ip), 2302);
        server.mods = std::move(mods);
        return server;
    };
    // Puts size first and defaults the flags to an installed, current, idle mod, then passes them
    // on in installed_mod's order.
    const auto mod = [](std::uint64_t size, bool installed = true, bool outdated = false,
                        bool downloading = false) {
        return installed_mod(installed, outdated, downloading, size);
    };
    // With favourites 1, 3 and 4, mods 10 and 20 sit on the shared list of servers 1 and 3, and 20
    // is also on 4, giving counts of 2 and 3. A server id listed twice counts each entry, so mod
    // 10 gets 2. IPv6 ids are bracketed as [2001:db8::1]:2302, and an unreadable address still
    // matches by text. In Steam's flags, verified is false whenever a mod is not installed or is
    // downloading, and outdated follows the outdated flag alone.
    struct Case {
        const char* name;
        std::vector<core::Server> servers;
        std::unordered_map<std::uint64_t, InstalledMod> installed;
        Favorites favorites;
        std::vector<Session> sessions;
        const char* answer;
    } cases[] = {
        {"nothing installed",
         {on("1.1.1.1", shared)},
         {},
         {"1.1.1.1:2302"},
         {{"1.1.1.1:2302", "S", 5, 6, true}},
         R"([])"},
        {"no favourites and no sessions",
         {on("1.1.1.1", shared), on("2.2.2.2", shared)},
         {{10, mod(300)}, {20, mod(200)}, {99, mod(100)}},
         {},
         {},
         R"([{"workshopId":"10","name":"mod","sizeBytes":300,"usedByFavorites":0,"lastUsed":null,"outdated":false,"verified":true},)"
         R"({"workshopId":"20","name":"mod","sizeBytes":200,"usedByFavorites":0,"lastUsed":null,"outdated":false,"verified":true},)"
         R"({"workshopId":"99","name":"mod","sizeBytes":100,"usedByFavorites":0,"lastUsed":null,"outdated":false,"verified":true}])"},
        {"favourites sharing one list, a mod no server lists",
         {on("1.1.1.1", shared), on("2.2.2.2", shared), on("3.3.3.3", shared),
          on("4.4.4.4", {{20, "Twenty"}})},
         {{10, mod(300)}, {20, mod(200)}, {99, mod(100)}},
         {"1.1.1.1:2302", "3.3.3.3:2302", "4.4.4.4:2302"},
         {},
         R"([{"workshopId":"10","name":"mod","sizeBytes":300,"usedByFavorites":2,"lastUsed":null,"outdated":false,"verified":true},)"
         R"({"workshopId":"20","name":"mod","sizeBytes":200,"usedByFavorites":3,"lastUsed":null,"outdated":false,"verified":true},)"
         R"({"workshopId":"99","name":"mod","sizeBytes":100,"usedByFavorites":0,"lastUsed":null,"outdated":false,"verified":true}])"},
        {"a mod twice in one favourite's list counts once",
         {on("1.1.1.1", {{10, "Ten"}, {10, "Ten again"}, {20, "Twenty"}})},
         {{10, mod(300)}, {20, mod(200)}},
         {"1.1.1.1:2302"},
         {},
         R"([{"workshopId":"10","name":"mod","sizeBytes":300,"usedByFavorites":1,"lastUsed":null,"outdated":false,"verified":true},)"
         R"({"workshopId":"20","name":"mod","sizeBytes":200,"usedByFavorites":1,"lastUsed":null,"outdated":false,"verified":true}])"},
        {"a favourite and a session on servers that left the list",
         {on("1.1.1.1", shared)},
         {{10, mod(300)}, {99, mod(100)}},
         {"9.9.9.9:2302"},
         {{"9.9.9.9:2302", "Gone", 4000, 4100, true}},
         R"([{"workshopId":"10","name":"mod","sizeBytes":300,"usedByFavorites":0,"lastUsed":null,"outdated":false,"verified":true},)"
         R"({"workshopId":"99","name":"mod","sizeBytes":100,"usedByFavorites":0,"lastUsed":null,"outdated":false,"verified":true}])"},
        {"the latest start over servers and sessions, open and unseen ones too",
         {on("1.1.1.1", {{10, "Ten"}, {20, "Twenty"}}), on("2.2.2.2", {{20, "Twenty"}, {30, "Thirty"}}),
          on("3.3.3.3", {{30, "Thirty"}})},
         {{10, mod(300)}, {20, mod(200)}, {30, mod(150)}, {99, mod(100)}},
         {},
         {{"1.1.1.1:2302", "A", 1000, 1100, true},
          {"2.2.2.2:2302", "B", 2000, std::nullopt, false},
          {"1.1.1.1:2302", "A", 3000, 3100, false},
          {"3.3.3.3:2302", "C", 1500, 1600, true}},
         R"([{"workshopId":"10","name":"mod","sizeBytes":300,"usedByFavorites":0,"lastUsed":"1970-01-01T00:50:00Z","outdated":false,"verified":true},)"
         R"({"workshopId":"20","name":"mod","sizeBytes":200,"usedByFavorites":0,"lastUsed":"1970-01-01T00:50:00Z","outdated":false,"verified":true},)"
         R"({"workshopId":"30","name":"mod","sizeBytes":150,"usedByFavorites":0,"lastUsed":"1970-01-01T00:33:20Z","outdated":false,"verified":true},)"
         R"({"workshopId":"99","name":"mod","sizeBytes":100,"usedByFavorites":0,"lastUsed":null,"outdated":false,"verified":true}])"},
        {"one server id twice in the list",
         {on("1.1.1.1", {{10, "Ten"}}), on("1.1.1.1", {{10, "Ten"}, {20, "Twenty"}})},
         {{10, mod(300)}, {20, mod(200)}},
         {"1.1.1.1:2302"},
         {{"1.1.1.1:2302", "A", 7000, 7100, true}},
         R"([{"workshopId":"10","name":"mod","sizeBytes":300,"usedByFavorites":2,"lastUsed":"1970-01-01T01:56:40Z","outdated":false,"verified":true},)"
         R"({"workshopId":"20","name":"mod","sizeBytes":200,"usedByFavorites":1,"lastUsed":"1970-01-01T01:56:40Z","outdated":false,"verified":true}])"},
        {"IPv6 and unreadable addresses",
         {on("2001:db8::1", {{10, "Ten"}}), on("::ffff:1.2.3.4", {{10, "Ten"}}),
          on("not-an-address", {{20, "Twenty"}})},
         {{10, mod(300)}, {20, mod(200)}},
         {"[2001:db8::1]:2302", "[::ffff:1.2.3.4]:2302", "not-an-address:2302"},
         {{"[2001:db8::1]:2302", "A", 86400, 86401, true},
          {"not-an-address:2302", "B", 951782400, std::nullopt, true}},
         R"([{"workshopId":"10","name":"mod","sizeBytes":300,"usedByFavorites":2,"lastUsed":"1970-01-02T00:00:00Z","outdated":false,"verified":true},)"
         R"({"workshopId":"20","name":"mod","sizeBytes":200,"usedByFavorites":1,"lastUsed":"2000-02-29T00:00:00Z","outdated":false,"verified":true}])"},
        {"Steam's flags",
         {},
         {{1, mod(600)},
          {2, mod(500, true, true)},
          {3, mod(400, true, false, true)},
          {4, mod(300, false)},
          {5, mod(200, false, true, true)}},
         {},
         {},
         R"([{"workshopId":"1","name":"mod","sizeBytes":600,"usedByFavorites":0,"lastUsed":null,"outdated":false,"verified":true},)"
         R"({"workshopId":"2","name":"mod","sizeBytes":500,"usedByFavorites":0,"lastUsed":null,"outdated":true,"verified":true},)"
         R"({"workshopId":"3","name":"mod","sizeBytes":400,"usedByFavorites":0,"lastUsed":null,"outdated":false,"verified":false},)"
         R"({"workshopId":"4","name":"mod","sizeBytes":300,"usedByFavorites":0,"lastUsed":null,"outdated":false,"verified":false},)"
         R"({"workshopId":"5","name":"mod","sizeBytes":200,"usedByFavorites":0,"lastUsed":null,"outdated":true,"verified":false}])"},
    };
    // Taken by non-const reference because each case's members are moved into the init.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto init = catalog_of(std::move(c.servers), std::move(c.installed));
        make_local_index_mut(init.catalog).favorites = std::move(c.favorites);
        init.sessions = std::move(c.sessions);
        TestApp test(std::move(init));
        EXPECT_EQ(answer_json(list_installed_mods(test.state())), c.answer);
    }
}

// The same on a generated list of 3,000 servers (communities sharing one mod list, a quarter without
// mods) with favourites, sessions and installed mods both listed and not listed by any server;
// fixtures/mods/installed-mods-3000-servers.json is the answer recorded before the one-pass count.
TEST(InstalledMods, AnswerOnAGeneratedListAsRecorded) {
    // The fixture comparison relies on generate_snapshot giving the same list for the same
    // options.
    core::SnapshotGenOptions options;
    options.servers = 3000;
    core::Wire wire = core::generate_snapshot(options);
    AppStateInit init;
    // Collects distinct ids in first-seen order over all servers' lists, so index i below picks
    // the same mod on each run.
    std::vector<std::uint64_t> listed;
    for (const auto& server : wire.servers) {
        for (const auto& ref : server.mods) {
            if (std::ranges::find(listed, ref.workshop_id) == listed.end()) {
                listed.push_back(ref.workshop_id);
            }
        }
    }
    auto& local = make_local_index_mut(init.catalog);
    // Every third listed mod and 40 that no server lists; sizes apart, so the order is the sort's.
    for (std::size_t i = 0; i < listed.size(); i += 3) {
        local.installed.emplace(
            listed[i], installed_mod(i % 5 != 4, i % 7 == 6, i % 11 == 10, 1'000 + i * 7'919 % 100'003));
    }
    // Ids 100 to 139 get sizes 200,000 to 200,039, above the 101,002 ceiling of the sizes above.
    // emplace keeps an existing row if one of these ids was already added.
    for (std::uint64_t i = 0; i < 40; ++i) {
        local.installed.emplace(100 + i, installed_mod(true, false, false, 200'000 + i));
    }
    // Every eleventh server of the generated list becomes a favourite.
    for (std::size_t i = 0; i < wire.servers.size(); i += 11) {
        local.favorites.insert(server_id(wire.servers[i]));
    }
    // A favourite whose server is not in the list, so it must count toward no mod.
    local.favorites.insert("127.255.255.254:1");
    // Every thirteenth server gets an open session starting at 1,700,000,000 + (i × 37 mod 5,000);
    // i = 13 starts at 1,700,000,481. The last field alternates with i.
    for (std::size_t i = 0; i < wire.servers.size(); i += 13) {
        init.sessions.push_back(
            {server_id(wire.servers[i]), "S", 1'700'000'000 + i * 37 % 5'000, std::nullopt, i % 2 == 0});
    }
    // This is the latest start of all, but its server is missing from the list, so it must set no
    // mod's last use.
    init.sessions.push_back({"127.255.255.254:1", "Gone", 1'800'000'000, 1'800'000'100, true});
    // The servers move into the catalog only after the loops above have read their ids.
    init.catalog.servers = std::make_shared<ServerList>(std::move(wire.servers));
    TestApp test(std::move(init));
    // A newline is appended to match the fixture file's final line break.
    EXPECT_EQ(answer_json(list_installed_mods(test.state())) + "\n",
              testing::read_text(fs::path(VEXTRAL_MODS_FIXTURES) / "installed-mods-3000-servers.json"));
}

} // namespace
} // namespace vextral::desktop
