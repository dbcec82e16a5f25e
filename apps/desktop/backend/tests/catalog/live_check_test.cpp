/*
 * Tests live_check, refresh_server and write_live_record against a fake A2S server on loopback.
 * Each fixture test starts the fake with a responder built from info and rules payloads, installs
 * a list naming that server, runs the check on the test runtime, then compares the returned record
 * and the catalog before and after. START_OR_SKIP must run before record() or id(), since both
 * read the fake's bound endpoint. Table-driven tests start a new fake for each case, which
 * replaces server_, so the record, the id and the request log change per case. The last two tests
 * call write_live_record directly to show that readers keep their copy and that only one chunk is
 * copied.
 */
#include "a2s_builders.hpp"
#include "catalog/live_check.hpp"
#include "catalog/server_index.hpp"
#include "catalog/server_rows.hpp"
#include "fake_a2s_server.hpp"
#include "support/answer_json.hpp"
#include "support/live_server_replies.hpp"
#include "support/run_task.hpp"
#include "support/test_app.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>
#include <vextral/a2s/datagram.hpp>

namespace vextral::desktop {
namespace {

namespace a2st = a2s::testing;
using a2s::Bytes;
using a2s::ByteView;
using a2st::Outgoing;
using testing::info_payload;
using testing::InfoPlan;
using testing::mod;
using testing::mod_list;
using testing::rules_with_list;
using testing::rules_with_mods;
using testing::TestApp;
using testing::vanilla_rules;
using testing::with_keywords;

constexpr std::uint16_t listed_game_port = 2302;

// Fixed figures that the tests' expected live values differ from (name, map, players, queue,
// version, time). A merged field therefore shows whether it came from the list or the reply.
// ping_estimated starts true and a successful check clears it.
core::Server listed_record(std::string ip, std::uint16_t query_port) {
    core::Server server;
    server.ip = std::move(ip);
    server.game_port = listed_game_port;
    server.query_port = query_port;
    server.name = "Listed name";
    server.map = "chernarusplus";
    server.players = 3;
    server.max_players = 50;
    server.queue = 7;
    server.version = "1.27";
    server.time_of_day = "06:00";
    server.country = "DE";
    server.trust = core::Trust::ok;
    server.ping_ms = 80;
    server.ping_estimated = true;
    return server;
}

// Builds a fresh index over the servers and swaps it in under the catalog's write guard, bumping
// list_revision. The guard lives until the function returns, so the set and the bump land
// together.
void install_list(AppState& state, std::vector<core::Server> servers) {
    auto index = make_server_index(std::make_shared<ServerList>(std::move(servers)), 1'700'000'000);
    auto catalog = state.catalog.write();
    set_server_list(*catalog, std::move(index));
    ++catalog->list_revision;
}

// Challenge the fake hands out. Both responder and rules_requests recognise a rules exchange past
// the challenge step by this value.
constexpr a2s::Challenge served_challenge{7, 0, 1, 0xFF};

// A responder that serves `info` and `rules`, asking for a challenge first, and runs `on_rules`
// (on the fake's thread) whenever a rules request arrives.
a2st::Responder responder(Bytes info, Bytes rules, std::function<void()> on_rules = {}) {
    a2st::ServedReplies replies;
    replies.info = std::move(info);
    replies.rules = std::move(rules);
    replies.challenge = served_challenge;
    auto served = a2st::serve(std::move(replies));
    // on_rules runs before served builds its reply, so a change it makes lands while the check is
    // still waiting for the rules reply. Byte 4 of a request holds its kind, and the size check
    // guards that read.
    return [served = std::move(served), on_rules = std::move(on_rules)](ByteView request, std::size_t index) {
        if (on_rules && request.size() > 4 && request[4] == a2s::rules_request_kind &&
            a2st::challenge_in(request) == served_challenge) {
            on_rules();
        }
        return served(request, index);
    };
}

// A TestApp whose list names one fake server on loopback.
class LiveCheckTest : public ::testing::Test {
protected:
    // False (and the test skipped by the caller) when the loopback family is missing.
    bool start(a2st::Responder respond,
               const boost::asio::ip::address& address = boost::asio::ip::make_address("127.0.0.1")) {
        // Binding fails where the address family is missing, for example no IPv6 loopback. The
        // error text is kept in skipped_ for the skip message.
        auto server = a2st::FakeA2sServer::start(address, std::move(respond));
        if (!server) {
            skipped_ = server.error();
            return false;
        }
        server_ = std::move(*server);
        return true;
    }

    // Address and query port come from the running fake's endpoint, so the record changes each
    // time start binds a new fake.
    [[nodiscard]] core::Server record() const {
        return listed_record(server_->endpoint().address().to_string(), server_->endpoint().port());
    }
    // The id comes from the record, so it carries listed_game_port rather than the fake's port.
    [[nodiscard]] std::string id() const { return server_id(record()); }

    // Blocks until live_check finishes on the test runtime and hands back its result.
    std::expected<LiveCheck, CommandError> check(std::string server) {
        return testing::run_task(test_.runtime(), live_check(test_.state(), std::move(server)));
    }
    std::expected<LiveCheck, CommandError> check() { return check(id()); }

    // Rules exchanges that got past the challenge step.
    [[nodiscard]] std::size_t rules_requests() const {
        // Requests without served_challenge, such as a first ask the fake answers with a
        // challenge, are not counted. A result of 0 therefore means the check never got as far as
        // asking for rules.
        const auto requests = server_->requests();
        return static_cast<std::size_t>(std::ranges::count_if(requests, [](const Bytes& request) {
            return request.size() > 4 && request[4] == a2s::rules_request_kind &&
                   a2st::challenge_in(request) == served_challenge;
        }));
    }

    // Later writes install new lists instead of editing this one, so the returned copy keeps what
    // it saw.
    [[nodiscard]] Catalog catalog() { return catalog_snapshot(test_.state()); }
    [[nodiscard]] const core::Server& listed_in(const Catalog& copy) const {
        // The index lookup is dereferenced unchecked, so the current id must be listed in that
        // copy.
        return (*copy.servers)[*server_index_of(copy)->find_by_id(id())];
    }

    TestApp test_;
    std::unique_ptr<a2st::FakeA2sServer> server_;
    std::string skipped_;
};

// A macro because GTEST_SKIP returns from the test body itself, which a helper function could not
// do for its caller.
#define START_OR_SKIP(...)                                                                                   \
    if (!start(__VA_ARGS__)) {                                                                               \
        GTEST_SKIP() << "loopback not available: " << skipped_;                                              \
    }

TEST_F(LiveCheckTest, MergesTheAnswerAndWritesItBackUnderTheSameId) {
    // The password comes from the info plan and the rest from the keywords. The expected record
    // below shows which field each one fills: battl_eye, first_person_only, queue 12 and time
    // 10:45.
    START_OR_SKIP(responder(info_payload(with_keywords("battleye,no3rd,lqs12,mod,etm4.0,10:45",
                                                       [](InfoPlan& p) { p.password = true; })),
                            rules_with_mods({mod(1559212036, "CF"), mod(2545327648, "Dabs Framework")})));
    install_list(test_.state(), {record()});
    // Taken before the check so the last assertions can show this copy is unchanged after the
    // write.
    const auto before = catalog();

    const auto result = check();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Starting from the listed record keeps ip, both ports, country and trust, which the live
    // reply leaves alone.
    core::Server expected = record();
    expected.name = "Live name";
    expected.map = "namalsk";
    expected.version = "1.28.159";
    expected.players = 42;
    expected.max_players = 60;
    expected.password = true;
    expected.queue = 12;
    expected.first_person_only = true;
    expected.battl_eye = true;
    expected.time_of_day = "10:45";
    expected.mods = {{1559212036, "CF"}, {2545327648, "Dabs Framework"}};
    expected.mods_complete = true;
    expected.ping_estimated = false;
    // The ping is measured on a real socket, so the test copies its value and checks only the
    // range that live_ping_ms caps it to.
    ASSERT_TRUE(result->server.ping_ms.has_value());
    expected.ping_ms = result->server.ping_ms;
    EXPECT_LE(*result->server.ping_ms, 9999U);
    EXPECT_EQ(result->server, expected);
    EXPECT_EQ(result->live_game_port, listed_game_port);

    const auto after = catalog();
    // A successful check writes back exactly once, so list_revision moves by one.
    EXPECT_EQ(after.list_revision, before.list_revision + 1);
    EXPECT_EQ(listed_in(after), expected);
    // The copy taken before keeps what it saw.
    EXPECT_EQ(listed_in(before), record());
    // Queries see the live name through the list's derived data.
    EXPECT_EQ(server_index_of(after)->keys(0).name_lower, "live name");
}

// Which servers are asked for their rules: all but those plainly vanilla in both the list and
// the live keywords.
TEST_F(LiveCheckTest, AsksForRulesUnlessVanillaEverywhere) {
    // rules_asked counts rules exchanges past the challenge. mods is the size of the result's mod
    // list, and mods_complete is expected true in every case.
    struct Case {
        const char* name;
        const char* keywords;
        bool listed_with_mods;
        bool listed_complete;
        std::size_t rules_asked;
        std::size_t mods;
    };
    // Rules are skipped only when the list entry is complete with no mods and the keywords lack
    // "mod". A null keywords field leaves InfoPlan's defaults, and those also lead to no rules
    // request.
    const Case cases[] = {
        {"vanilla in list and keywords", "battleye,lqs0", false, true, 0, 0},
        {"listed mods without the mod keyword", "battleye", true, true, 1, 1},
        {"listed incomplete without mods", "battleye", false, false, 1, 1},
        {"mod keyword", "battleye,mod", false, true, 1, 1},
        {"no keywords at all", nullptr, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoPlan info;
        if (c.keywords != nullptr) {
            info.keywords = c.keywords;
        }
        // A new fake per case, so rules_requests counts only this case's exchanges and id() names
        // the new port.
        START_OR_SKIP(responder(info_payload(info), rules_with_mods({mod(1559212036, "CF")})));
        core::Server listed = record();
        if (c.listed_with_mods) {
            // A listed mod the live rules do not name. When rules are asked, the result holds only
            // the live CF, so its size is 1, not 2.
            listed.mods = {{42, "Old mod"}};
        }
        listed.mods_complete = c.listed_complete;
        install_list(test_.state(), {listed});

        const auto result = check();
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(rules_requests(), c.rules_asked);
        EXPECT_EQ(result->server.mods.size(), c.mods);
        EXPECT_TRUE(result->server.mods_complete);
    }
}

// A live queue travels in 32 bits, the record's in 16: beyond 65535 it saturates, never wraps.
TEST_F(LiveCheckTest, QueueSaturatesInsteadOfWrapping) {
    struct Case {
        const char* keywords;
        std::uint16_t queue;
    };
    const Case cases[] = {
        {"lqs0", 0}, {"lqs12", 12}, {"lqs65535", 65535}, {"lqs70000", 65535}, {"lqs4294967295", 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        START_OR_SKIP(responder(info_payload(with_keywords(c.keywords)), vanilla_rules()));
        install_list(test_.state(), {record()});
        const auto result = check();
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->server.queue, c.queue);
    }
}

// A server that now reports another game port keeps its id: the record keeps the listed port (so
// favourites, sessions and a following join still find it) and the live port is reported beside it.
TEST_F(LiveCheckTest, GamePortChangeKeepsTheServerId) {
    struct Case {
        const char* name;
        // reported is the game port placed in the info reply; nullopt leaves it out, and the check
        // then reports the listed port as live.
        std::optional<std::uint16_t> reported;
        std::uint16_t live_game_port;
    };
    const Case cases[] = {
        {"moved port", 2402, 2402},
        {"same port", listed_game_port, listed_game_port},
        {"no port in the reply", std::nullopt, listed_game_port},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        START_OR_SKIP(responder(
            info_payload(with_keywords("battleye", [&c](InfoPlan& p) { p.game_port = c.reported; })),
            vanilla_rules()));
        install_list(test_.state(), {record()});
        const auto first = check();
        ASSERT_TRUE(first.has_value()) << first.error().message;
        // The record keeps the listed port even when the reply names 2402, so the id the list and
        // other callers know stays valid.
        EXPECT_EQ(first->server.game_port, listed_game_port);
        EXPECT_EQ(first->live_game_port, c.live_game_port);
        EXPECT_EQ(server_id(first->server), id());
        EXPECT_TRUE(server_index_of(catalog())->find_by_id(id()).has_value());
        // A second check runs against the record the first one wrote back, showing the id and the
        // live port survive that write.
        const auto second = check();
        ASSERT_TRUE(second.has_value()) << second.error().message;
        EXPECT_EQ(second->live_game_port, c.live_game_port);
    }
}

TEST_F(LiveCheckTest, FailuresNameTheCauseAndLeaveTheCatalogAlone) {
    Bytes cut_list = mod_list({mod(1559212036, "CF"), mod(2545327648, "A long second mod name")});
    // Dropping 6 bytes cuts into the second mod's name while the first mod stays whole. That case
    // must read as incomplete, not unreadable.
    cut_list.resize(cut_list.size() - 6); // into the second mod's name
    Bytes unreadable_info = info_payload(InfoPlan{});
    // Replacing the first byte makes the info reply a type the check does not expect, and the
    // expected message names it as 0x6d.
    unreadable_info[0] = 0x6D;
    const std::string unreadable_list_text =
        "Could not verify the current mod list: Server sent an unreadable reply (invalid DayZ rules payload: "
        "unreadable mod list)";
    const std::string incomplete = "The current mod list is incomplete. Try again before joining.";
    const std::string bad_ids = "The server returned invalid or duplicate mod IDs";

    struct Case {
        const char* name;
        Bytes info;
        Bytes rules;
        std::string message;
        std::size_t rules_asked;
    };
    // The game port 0 case is rejected only after the rules exchange, so it still counts one rules
    // request. The unreadable info reply stops before any rules request.
    const Case cases[] = {
        {"mod keyword but no mods", info_payload(with_keywords("mod")), vanilla_rules(), incomplete, 1},
        {"list cut off after a whole mod", info_payload(with_keywords("mod")), rules_with_list(cut_list),
         incomplete, 1},
        {"list cut off before a whole mod", info_payload(with_keywords("mod")),
         rules_with_list({2, 0, 0, 0, 1, 0xD4}), unreadable_list_text, 1},
        {"workshop id 0", info_payload(with_keywords("mod")),
         rules_with_mods({mod(1559212036, "CF"), mod(0, "Zero")}), bad_ids, 1},
        {"repeated workshop id", info_payload(with_keywords("mod")),
         rules_with_mods({mod(1559212036, "CF"), mod(1559212036, "CF again")}), bad_ids, 1},
        {"game port 0, after the rules",
         info_payload(with_keywords("mod", [](InfoPlan& p) { p.game_port = 0; })),
         rules_with_mods({mod(1559212036, "CF")}), "The server returned an invalid game port", 1},
        {"info reply of another type", unreadable_info, vanilla_rules(),
         "Server sent an unreadable reply (unexpected response type 0x6d)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        START_OR_SKIP(responder(c.info, c.rules));
        install_list(test_.state(), {record()});
        const auto before = catalog();
        const auto result = check();
        ASSERT_FALSE(result.has_value());
        // Every failure here shares the code live_check_failed and is marked retryable; only the
        // message names the cause.
        EXPECT_EQ(result.error(), (CommandError{"live_check_failed", c.message, true}));
        EXPECT_EQ(rules_requests(), c.rules_asked);
        const auto after = catalog();
        // Neither the revision nor the list pointer moves, so a failed check leaves the installed
        // list in place.
        EXPECT_EQ(after.list_revision, before.list_revision);
        EXPECT_EQ(after.servers, before.servers);
    }
}

TEST_F(LiveCheckTest, UnknownServerAndUnparsableAddressNeedNoNetwork) {
    // Sets servers directly rather than through install_list. The record's id is "not-an-ip:2302",
    // so the second call finds it and fails only when parsing the address. The first id is not
    // listed and fails with operation_failed. No fake is started, so neither path can reach the
    // network.
    test_.state().catalog.write()->servers =
        std::make_shared<ServerList>(ServerList{listed_record("not-an-ip", 2402)});
    const auto unknown = check("192.0.2.1:2302");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), (CommandError{"operation_failed", "unknown server 192.0.2.1:2302", true}));
    const auto unparsable = check("not-an-ip:2302");
    ASSERT_FALSE(unparsable.has_value());
    EXPECT_EQ(unparsable.error(), (CommandError{"live_check_failed", "invalid server IP address", true}));
}

// Each exchange waits its full 2.5 s, and the message names that time.
TEST_F(LiveCheckTest, SilenceTimesOutWithTheWaitInTheMessage) {
    const std::string timeout_text =
        "Server did not answer within 2.5 s (it may be restarting or block queries)";
    struct Case {
        const char* name;
        bool answer_info;
        std::string message;
    };
    // The fake answers info only when answer_info is set and never answers rules. With the "mod"
    // keyword the check asks for rules, waits out that exchange, and its message gains the
    // mod-list prefix.
    const Case cases[] = {
        {"silent to info", false, timeout_text},
        {"silent to rules", true, "Could not verify the current mod list: " + timeout_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes info = info_payload(with_keywords("mod"));
        START_OR_SKIP(
            ([info, answer_info = c.answer_info](ByteView request, std::size_t) -> std::vector<Outgoing> {
                if (answer_info && request.size() > 4 && request[4] == a2s::info_request_kind) {
                    return {Outgoing{a2st::single_datagram(info)}};
                }
                return {};
            }));
        install_list(test_.state(), {record()});
        const auto result = check();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), (CommandError{"live_check_failed", c.message, true}));
    }
}

TEST(LivePing, WholeMillisecondsCappedAt9999) {
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::nanoseconds elapsed;
        std::uint32_t ms;
    };
    // Truncates to whole milliseconds: 999999 ns gives 0 and 1999999 ns gives 1. 9999999 us is
    // 9999.999 ms and gives 9999, anything longer caps at 9999, and a negative duration gives 0.
    const Case cases[] = {{0ns, 0},          {999'999ns, 0}, {1'999'999ns, 1}, {35ms, 35}, {9999ms, 9999},
                          {9999999us, 9999}, {10s, 9999},    {1h, 9999},       {-5ms, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_EQ(live_ping_ms(c.elapsed), c.ms);
    }
}

TEST(LiveQueryConfig, TwoAndAHalfSecondsAndThreeSends) {
    const auto config = live_query_config();
    EXPECT_EQ(config.reply_timeout, std::chrono::milliseconds(2500));
    // As the test name reads it, retries 2 means three sends in all, each waiting the 2.5 s reply
    // timeout.
    EXPECT_EQ(config.retries, 2);
}

// What happens to the list while the server is being asked.
TEST_F(LiveCheckTest, ListChangesDuringTheCheck) {
    struct Case {
        const char* name;
        // change runs on the fake's thread when the rules request arrives, after the check has
        // read the info reply and before it can write back.
        std::function<void(AppState&, const core::Server&)> change;
        bool succeeds;
        std::uint64_t revisions_after_change; // list revision moves after the change
        bool record_is_live;
    };
    // A changed source_revision fails the check with snapshot_changed and no write. A refresh that
    // keeps the server lets the write land on the new list, one revision further. A refresh that
    // drops it lets the check succeed but write nothing.
    const Case cases[] = {
        {"source changed",
         [](AppState& state, const core::Server&) { ++state.catalog.write()->source_revision; }, false, 0,
         false},
        {"plain refresh keeps the server",
         [](AppState& state, const core::Server& listed) {
             core::Server refreshed = listed;
             refreshed.name = "Refreshed name";
             // The unrelated record goes first, so the refreshed server sits at index 1 and the
             // write must find it by id in the new list, not at its old position.
             install_list(state, {listed_record("192.0.2.9", 2402), refreshed});
         },
         true, 1, true},
        {"refresh removed the server",
         [](AppState& state, const core::Server&) {
             install_list(state, {listed_record("192.0.2.9", 2402)});
         },
         true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the test and the fake's thread share: the record, set once the fake has started so
        // that the responder knows the record it serves, and the revision the change left. The
        // datagrams order the two sides, but a race detector does not see through a socket.
        struct Shared {
            std::mutex mutex;
            core::Server listed;
            std::uint64_t revision_at_change = 0;
        };
        // Shared ownership keeps the block alive for the responder, which the fake may still hold
        // after this case's assertions.
        auto shared = std::make_shared<Shared>();
        AppState& state = test_.state();
        START_OR_SKIP(responder(info_payload(with_keywords("mod")), rules_with_mods({mod(1559212036, "CF")}),
                                [&state, shared, change = c.change] {
                                    const std::lock_guard lock(shared->mutex);
                                    change(state, shared->listed);
                                    shared->revision_at_change = catalog_snapshot(state).list_revision;
                                }));
        {
            const std::lock_guard lock(shared->mutex);
            // Set after start because record() needs the fake's endpoint, and before the check so
            // the responder never reads it empty.
            shared->listed = record();
        }
        install_list(state, {record()});

        const auto result = check();
        std::uint64_t revision_at_change = 0;
        {
            const std::lock_guard lock(shared->mutex);
            revision_at_change = shared->revision_at_change;
        }
        EXPECT_EQ(result.has_value(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(result.error(),
                      (CommandError{"snapshot_changed", "Server list source changed. Try again.", true}));
        }
        const auto after = catalog();
        // Counted from the revision the change left, so the check's own write, if any, is the only
        // step after it.
        EXPECT_EQ(after.list_revision, revision_at_change + c.revisions_after_change);
        const auto found = server_index_of(after)->find_by_id(id());
        if (c.record_is_live) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ((*after.servers)[*found].name, "Live name");
            // Index 0 is still the unrelated record, so the write went into the refreshed list
            // rather than reinstalling the old one.
            EXPECT_EQ((*after.servers)[0].ip, "192.0.2.9");
        } else if (found) {
            EXPECT_EQ((*after.servers)[*found].name, "Listed name");
        }
    }
}

// Checks of different servers running at once each copy the list; none may install a copy that
// lacks another's write.
TEST_F(LiveCheckTest, ConcurrentChecksOfDifferentServersKeepEveryWrite) {
    START_OR_SKIP(responder(info_payload(with_keywords("mod")), rules_with_mods({mod(1559212036, "CF")})));
    core::Server first = record();
    core::Server second = record();
    // Same address and query port but another game port gives another id, so both checks query the
    // one fake.
    second.game_port = 2402; // same fake server, another id
    // Repeated rounds give the two checks more chances to interleave differently; one round alone
    // could hide a lost write.
    constexpr int rounds = 25;
    AppState& state = test_.state();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        first.name = second.name = "Listed name";
        // The unrelated record sits between the two, so a write lost to the other check's install
        // would show at index 0 or 2.
        install_list(state, {first, listed_record("192.0.2.9", 2402), second});
        const auto before = catalog();
        auto both = [](AppState& app, std::string a, std::string b) -> Task<bool> {
            using namespace boost::asio::experimental::awaitable_operators;
            // The && operator runs both checks at once on the runtime and resumes when both are
            // done.
            const auto [x, y] = co_await (live_check(app, std::move(a)) && live_check(app, std::move(b)));
            co_return x.has_value() && y.has_value();
        };
        ASSERT_TRUE(testing::run_task(test_.runtime(), both(state, server_id(first), server_id(second))));
        const auto after = catalog();
        // Two revisions mean each write was installed on top of the other's list, so neither copy
        // replaced the other.
        EXPECT_EQ(after.list_revision, before.list_revision + 2);
        EXPECT_EQ((*after.servers)[0].name, "Live name");
        EXPECT_EQ((*after.servers)[1].name, "Listed name");
        EXPECT_EQ((*after.servers)[2].name, "Live name");
    }
}

// The join races the check against its cancel signal: the losing check writes nothing.
TEST_F(LiveCheckTest, AbandonedCheckLeavesTheCatalogUntouched) {
    // A fake that never answers, so the check is still waiting when the timer fires.
    START_OR_SKIP([](ByteView, std::size_t) { return std::vector<Outgoing>{}; });
    install_list(test_.state(), {record()});
    const auto before = catalog();
    using namespace boost::asio::experimental::awaitable_operators;
    auto race = [](AppState& state, std::string server) -> Task<bool> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                        std::chrono::milliseconds(100));
        // || resumes on the first to finish and cancels the other. The 100 ms timer wins long
        // before the check's 2.5 s reply timeout, and index 1 names the timer.
        const auto winner = co_await (live_check(state, std::move(server)) ||
                                      timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
        co_return winner.index() == 1;
    };
    EXPECT_TRUE(testing::run_task(test_.runtime(), race(test_.state(), id())));
    const auto after = catalog();
    EXPECT_EQ(after.list_revision, before.list_revision);
    EXPECT_EQ(after.servers, before.servers);
}

TEST_F(LiveCheckTest, WorksOverIpv6) {
    START_OR_SKIP(responder(info_payload(with_keywords("mod")), rules_with_mods({mod(1559212036, "CF")})),
                  boost::asio::ip::make_address("::1"));
    install_list(test_.state(), {record()});
    // An IPv6 address is bracketed in the id so the port separator stays unambiguous.
    EXPECT_EQ(id(), "[::1]:2302");
    const auto result = check();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->server.mods, (std::vector<core::ModRef>{{1559212036, "CF"}}));
}

TEST_F(LiveCheckTest, RefreshServerAnswersTheLiveRowWithInstallStatus) {
    START_OR_SKIP(responder(info_payload(with_keywords("mod", [](InfoPlan& p) { p.players = 17; })),
                            rules_with_mods({mod(1559212036, "CF"), mod(2545327648, "Dabs Framework")})));
    install_list(test_.state(), {record()});
    {
        auto catalog = test_.state().catalog.write();
        InstalledMod cf;
        cf.name = "CF";
        cf.installed = true;
        // CF is marked installed and Dabs Framework is not, so the summary shows one missing mod
        // out of two.
        make_local_index_mut(*catalog).installed[1559212036] = cf;
        // Favourites are keyed by server id, so the live row must keep that id to show favorite
        // true.
        make_local_index_mut(*catalog).favorites.insert(id());
    }
    const auto answer = testing::answer_json(
        testing::run_task(test_.runtime(), refresh_server(test_.state(), test_.host(), id())));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const auto json = nlohmann::json::parse(*answer);
    // nlohmann sorts keys; the raw text shows the order.
    EXPECT_TRUE(answer->starts_with(R"({"summary":{"id":")")) << *answer;
    // modsComplete and queriedAt follow the summary object at the top level, and this raw-text
    // search checks that order.
    EXPECT_NE(answer->find(R"(},"modsComplete":true,"queriedAt":)"), std::string::npos) << *answer;
    const auto& summary = json["summary"];
    EXPECT_EQ(summary["id"], id());
    EXPECT_EQ(summary["name"], "Live name");
    EXPECT_EQ(summary["players"], 17);
    EXPECT_TRUE(summary["pingMs"].is_number());
    EXPECT_EQ(summary["pingEstimated"], false);
    EXPECT_EQ(summary["modCount"], 2);
    EXPECT_EQ(summary["missingModCount"], 1);
    EXPECT_EQ(summary["modsComplete"], true);
    EXPECT_EQ(summary["favorite"], true);
    EXPECT_EQ(json["modsComplete"], true);
    EXPECT_EQ(json["queriedAt"].get<std::uint64_t>(), unix_seconds(test_.host().clock().wall_now()))
        << "the host's wall clock";
}

TEST_F(LiveCheckTest, RefreshServerPassesTheCheckErrorOn) {
    // No list is installed, so the unknown-server error from the check is passed through
    // unchanged.
    const auto answer =
        testing::run_task(test_.runtime(), refresh_server(test_.state(), test_.host(), "192.0.2.1:2302"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), (CommandError{"operation_failed", "unknown server 192.0.2.1:2302", true}));
}

// Writing a checked record back installs a new list and index, whether or not a reader holds the
// old one (an installed list never changes under a reader); a reader holding a copy keeps what it
// read, and a record that moved its ports is found at its new ones.
TEST(WriteLiveRecord, InstallsANewListAndReadersKeepWhatTheyRead) {
    struct Case {
        const char* name;
        bool reader_holds_copy;
        std::uint16_t new_query_port;
    };
    const Case cases[] = {
        {"nobody holds the list", false, 27016},
        {"a reader holds a copy", true, 27016},
        {"the record moved its query port", false, 27099},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp test;
        install_list(test.state(), {listed_record("192.0.2.1", 27015), listed_record("192.0.2.2", 27016)});
        // A weak_ptr watches whether the old list is freed without keeping it alive itself.
        const std::weak_ptr<const ServerList> before = catalog_snapshot(test.state()).servers;
        const std::uint64_t revision = catalog_snapshot(test.state()).list_revision;
        std::optional<Catalog> reader;
        if (c.reader_holds_copy) {
            reader = catalog_snapshot(test.state());
        }
        core::Server record = listed_record("192.0.2.2", c.new_query_port);
        record.name = "Renamed \u00C9";
        // The last argument is checked against the catalog's source state. 0 is accepted here,
        // while 1 at the end fails with snapshot_changed and writes nothing.
        ASSERT_TRUE(write_live_record(test.state(), "192.0.2.2:2302", record, 0));

        const Catalog after = catalog_snapshot(test.state());
        EXPECT_NE(after.servers, before.lock());
        // The old list goes as soon as its last reader lets go.
        EXPECT_EQ(before.expired(), !c.reader_holds_copy);
        EXPECT_EQ(after.list_revision, revision + 1);
        // The record keeps position 1 even with a new query port, since the id uses only ip and
        // game port.
        EXPECT_EQ((*after.servers)[1], record);
        const auto index = server_index_of(after);
        EXPECT_EQ(index, after.server_index) << "the index must describe the list";
        EXPECT_EQ(index->find_by_id("192.0.2.2:2302"), 1U);
        EXPECT_EQ(index->keys(1).name_lower, "renamed \u00E9");
        // The address lookup answers to the new query port, so the index was rebuilt from the
        // written record.
        EXPECT_EQ(index->find_by_address(*core::parse_ip("192.0.2.2"), c.new_query_port), 1U);
        if (reader) {
            EXPECT_EQ((*reader->servers)[1].name, "Listed name");
            EXPECT_EQ(server_index_of(*reader)->keys(1).name_lower, "listed name");
        }
        EXPECT_EQ(
            write_live_record(test.state(), "192.0.2.2:2302", record, 1),
            std::unexpected(command_error("snapshot_changed", "Server list source changed. Try again.")));
    }
}

// A record written back costs its chunk of the list and of the index, not the list: every record
// outside that chunk, and its keys, is the very object the reader's copy holds, and the reader's
// copy still shows the record as it was.
TEST(WriteLiveRecord, SharesEveryRecordOutsideTheCheckedOnesChunk) {
    TestApp test;
    std::vector<core::Server> servers;
    // Each record gets its own game port, so all 700 ids differ and position 300 is found by its
    // own id.
    for (std::uint16_t i = 0; i < 700; ++i) {
        servers.push_back(listed_record("192.0.2.1", static_cast<std::uint16_t>(27000 + i)));
        servers.back().game_port = static_cast<std::uint16_t>(3000 + i);
    }
    install_list(test.state(), std::move(servers));
    const Catalog reader = catalog_snapshot(test.state());
    const std::size_t position = 300;
    core::Server record = (*reader.servers)[position];
    record.name = "Checked just now";
    ASSERT_TRUE(write_live_record(test.state(), server_id(record), record, 0));

    const Catalog after = catalog_snapshot(test.state());
    const auto before_index = server_index_of(reader);
    const auto after_index = server_index_of(after);
    EXPECT_EQ((*after.servers)[position].name, "Checked just now");
    EXPECT_EQ(after_index->keys(position).name_lower, "checked just now");
    EXPECT_EQ((*reader.servers)[position].name, "Listed name");
    EXPECT_EQ(before_index->keys(position).name_lower, "listed name");
    std::size_t copied = 0;
    for (std::size_t i = 0; i < reader.servers->size(); ++i) {
        // Address identity tells a shared record from a copied one. A record and its index keys
        // must be shared or copied together.
        const bool shared = &(*after.servers)[i] == &(*reader.servers)[i];
        EXPECT_EQ(&after_index->keys(i) == &before_index->keys(i), shared) << i;
        copied += shared ? 0 : 1;
    }
    // The copied count equals one chunk, the chunk holding position 300; every record outside it
    // stays shared with the reader's copy.
    EXPECT_EQ(copied, ServerList::chunk_size);
    EXPECT_EQ(after_index->find_by_id(server_id(record)), position);
}

} // namespace
} // namespace vextral::desktop
