/*
 * Tests the A2S query client end to end over loopback UDP. Each test starts a fake server whose
 * responder maps every received request, and its index, to a list of datagrams to send back. The
 * test then runs one query coroutine to completion on a private io_context and checks both the
 * result or error and the requests the fake recorded. Every test runs once per address family row
 * and is skipped when the host cannot bind that loopback address. The cases cover the challenge
 * handshake, split-reply reassembly, retry and timeout limits, the datagram size limit, datagrams
 * from a foreign socket, and cancellation.
 */
#include "a2s_builders.hpp"
#include "fake_a2s_server.hpp"
#include "vextral/a2s/client.hpp"
#include "vextral/a2s/datagram.hpp"
#include "vextral/a2s/dayz.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace vextral::a2s {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using testing::FakeA2sServer;
using testing::Outgoing;
using testing::Responder;

// Directory of the binary fixtures, taken from a compile definition; fixture() joins file names
// onto it with a slash.
const std::string fixtures = VEXTRAL_A2S_FIXTURES;

// Short enough that silence tests stay quick, long enough for a loaded sanitizer run.
constexpr A2sConfig quick{std::chrono::milliseconds(300), 2};
// Leaves ample time for tests that expect a reply. The second field is the retry count: with 2, a
// query sends at most three times, as EndlessChallengesStopAfterThreeSends checks.
constexpr A2sConfig patient{std::chrono::seconds(5), 2};

// Drives one awaitable to completion on a fresh io_context and returns its value. If the coroutine
// ends with an exception, the value is never stored, a non-fatal failure is recorded and a
// default-constructed T is returned, so the test goes on to its own assertions.
template <typename T> T run(asio::awaitable<T> task) {
    asio::io_context context;
    std::optional<T> result;
    // The completion handler receives the exception pointer and the value together; the value is
    // kept only when no exception occurred.
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
        if (!error) {
            result = std::move(value);
        }
    });
    // Returns only when the coroutine and all work it started have finished, so the result is
    // settled before it is read.
    context.run();
    if (!result) {
        ADD_FAILURE() << "the task ended with an exception";
        return T{};
    }
    return std::move(*result);
}

// On a read failure this records a non-fatal expectation naming the file and returns empty bytes,
// so later checks fail on the content rather than on a throw.
Bytes fixture(const std::string& name) {
    auto bytes = testing::read_file(fixtures + "/" + name);
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(Bytes{});
}

// Copies the half-open range [from, to) without bounds checks, so callers must keep from <= to <=
// size. For example, slice(requests[1], 25, 29) on a 29-byte request yields its last four bytes.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// One parameter row: name becomes the suffix of each test name, and address is the loopback
// literal the fake binds to.
struct Family {
    const char* name;
    const char* address;
};

// Holds the fake in server_, so it lives until the test ends or until a looping test resets it for
// the next case.
class A2sClient : public ::testing::TestWithParam<Family> {
protected:
    // Starts the fake on this row's loopback address; skips when the host has no such address.
    FakeA2sServer& serve(Responder responder) {
        // Binding to the row's own address makes every test run separately over IPv4 and over
        // IPv6.
        auto started = FakeA2sServer::start(asio::ip::make_address(GetParam().address), std::move(responder));
        if (!started) {
            // The start error text is kept for the skip message that START_OR_SKIP prints.
            skipped_ = started.error();
            return *server_;
        }
        // Assigning here destroys any previous fake, which releases its socket.
        server_ = std::move(*started);
        return *server_;
    }
    // Tests read this after serve(), so it is only meaningful when server_ was empty before the
    // call.
    [[nodiscard]] bool unavailable() const { return !server_; }
    // Needs a started server; every caller runs after START_OR_SKIP has passed.
    udp::endpoint target() const { return server_->endpoint(); }

    std::unique_ptr<FakeA2sServer> server_;
    std::string skipped_;
};

// GTEST_SKIP returns from the enclosing function, so this must sit in the test body itself. Inside
// a loop, one failed start skips all remaining cases, not just the current one.
#define START_OR_SKIP(responder)                                                                             \
    serve(responder);                                                                                        \
    if (unavailable()) {                                                                                     \
        GTEST_SKIP() << "loopback not available: " << skipped_;                                              \
    }

// The responder answers any request whose challenge differs from the expected one with a challenge
// datagram, and answers a matching request with the info reply. The query can therefore succeed
// only if the client echoes all four challenge bytes exactly.
TEST_P(A2sClient, AnswersChallengeWithItsExactBytes) {
    const Bytes challenge_reply = fixture("challenge-datagram.bin"); // FF FF FF FF 41 4B A1 D5 22
    const Challenge challenge{0x4B, 0xA1, 0xD5, 0x22};
    const Bytes info = fixture("dayz-info-namalsk-keywords-mod.bin");
    START_OR_SKIP(
        ([challenge_reply, challenge, info](ByteView request, std::size_t) -> std::vector<Outgoing> {
            // A first request carries no challenge, so it always lands in this branch.
            if (testing::challenge_in(request) != challenge) {
                return {Outgoing{challenge_reply}};
            }
            return {Outgoing{testing::single_datagram(info)}};
        }));

    const auto result = run(query_info(target(), patient));
    ASSERT_TRUE(result.has_value()) << display_a2s_error(result.error());
    EXPECT_EQ(result->name, "DayOne Namalsk Hardcore Survival #1 (1/2) - 1PP");
    const auto requests = server_->requests();
    // Exactly two sends: the plain request, then one resend carrying the challenge.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], build_request(info_request_kind, std::nullopt));
    // 29 bytes is the 25-byte info request plus the four challenge bytes, which sit at offsets 25
    // to 28.
    ASSERT_EQ(requests[1].size(), 29u);
    EXPECT_EQ(slice(requests[1], 25, 29), (Bytes{0x4B, 0xA1, 0xD5, 0x22}));
}

TEST_P(A2sClient, RulesExchangeStartsFreshAndReassemblesSplitReply) {
    const Bytes rules = fixture("dayz-rules-namalsk-3-chunks.bin");
    // The canned responder serves the stored info and rules, demands the given challenge, and
    // sends the rules reply as fragments sized by fragment_payload, so query_rules must reassemble
    // it.
    START_OR_SKIP(testing::serve({.info = fixture("dayz-info-namalsk-keywords-mod.bin"),
                                  .rules = rules,
                                  .challenge = Challenge{0x78, 0x56, 0x34, 0x12},
                                  .fragment_payload = 150}));

    // Running an info exchange first gives the client a chance to reuse its challenge. Requests 0
    // and 1 belong to that exchange, and requests 2 and 3 to the rules exchange.
    ASSERT_TRUE(run(query_info(target(), patient)).has_value());
    const auto result = run(query_rules(target(), patient));
    ASSERT_TRUE(result.has_value()) << display_a2s_error(result.error());
    const auto dayz = decode_dayz_rules(*result);
    ASSERT_TRUE(dayz.has_value());
    EXPECT_EQ(dayz->mods.size(), 7u);
    EXPECT_TRUE(dayz->complete);

    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 4u);
    // No challenge survives an exchange: the rules query starts without one.
    EXPECT_EQ(requests[2], testing::from_hex("FFFFFFFF56 FFFFFFFF"));
    // The second rules send carries the fake's challenge bytes in the same order they were issued.
    EXPECT_EQ(requests[3], testing::from_hex("FFFFFFFF56 78563412"));
}

TEST_P(A2sClient, EndlessChallengesStopAfterThreeSends) {
    // Every reply is a new challenge whose last byte is the request index, so no send ever
    // receives data.
    START_OR_SKIP(([](ByteView, std::size_t index) -> std::vector<Outgoing> {
        return {Outgoing{testing::challenge_datagram({1, 2, 3, static_cast<std::uint8_t>(index)})}};
    }));
    const auto result = run(a2s_query(target(), rules_request_kind, patient));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(display_a2s_error(result.error()), "timeout");
    // With retries at 2 in patient, the first send plus two resends makes three, after which the
    // query reports a timeout.
    EXPECT_EQ(server_->requests().size(), 3u);
}

TEST_P(A2sClient, RetriesZeroAllowsOneSend) {
    START_OR_SKIP(([](ByteView, std::size_t) -> std::vector<Outgoing> {
        return {Outgoing{testing::challenge_datagram({9, 9, 9, 9})}};
    }));
    // Retries set to 0: the challenge answer does not trigger a second send.
    const auto result = run(a2s_query(target(), info_request_kind, A2sConfig{std::chrono::seconds(5), 0}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, A2sErrorCode::Timeout);
    EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_P(A2sClient, SilenceTimesOutWithoutResending) {
    // The responder never answers.
    START_OR_SKIP(([](ByteView, std::size_t) { return std::vector<Outgoing>{}; }));
    const auto result = run(query_info(target(), quick));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, A2sErrorCode::Timeout);
    // A single request shows that silence only waits out the timeout; resends are spent only on
    // challenge answers.
    EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_P(A2sClient, MissingFragmentTimesOut) {
    START_OR_SKIP(([](ByteView, std::size_t) -> std::vector<Outgoing> {
        // Sends fragment 0 of a reply announced as two fragments (id 5), so reassembly can never
        // finish.
        return {Outgoing{testing::fragment_datagram(5, 2, 0, testing::bytes_of("E\x01\x00"))}};
    }));
    const auto result = run(query_rules(target(), quick));
    ASSERT_FALSE(result.has_value());
    // The assembler returns no partial reply; the exchange ends only when the timeout expires.
    EXPECT_EQ(result.error().code, A2sErrorCode::Timeout);
}

TEST_P(A2sClient, SplitRepliesInAnyOrderWithRepeats) {
    std::vector<Bytes> fragments;
    for (int i = 0; i < 5; ++i) {
        fragments.push_back(fixture("rules-split-5-packets-" + std::to_string(i) + ".bin"));
    }
    START_OR_SKIP(([fragments](ByteView, std::size_t) -> std::vector<Outgoing> {
        std::vector<Outgoing> out;
        // Fragment 0 arrives twice and the rest arrive out of order; the assembled reply must
        // still parse into all 224 rules.
        for (int i : {2, 0, 4, 0, 1, 3}) {
            out.push_back(Outgoing{fragments[static_cast<std::size_t>(i)]});
        }
        return out;
    }));
    const auto result = run(query_rules(target(), patient));
    ASSERT_TRUE(result.has_value()) << display_a2s_error(result.error());
    ASSERT_EQ(result->size(), 224u);
    EXPECT_EQ(result->front(), (Rule{"brimmunity_version", "1.1.1p"}));
    EXPECT_EQ(result->back(), (Rule{"tv_relaypassword", "0"}));
}

TEST_P(A2sClient, BadFragmentsEndTheExchange) {
    const Bytes piece = testing::bytes_of("EABC");
    // Each case lists the datagrams the fake sends and the exact error text that must end the
    // exchange straight away.
    struct Case {
        const char* name;
        std::vector<Bytes> datagrams;
        std::string_view error;
    } cases[] = {
        {"mixed ids",
         {testing::fragment_datagram(1, 2, 0, piece), testing::fragment_datagram(2, 2, 1, piece)},
         "split packet inconsistent: mixed ids"},
        {"total changed",
         {testing::fragment_datagram(1, 2, 0, piece), testing::fragment_datagram(1, 3, 1, piece)},
         "split packet inconsistent: total changed"},
        {"bad index", {testing::fragment_datagram(1, 2, 2, piece)}, "split packet inconsistent: bad index"},
        {"compressed",
         {testing::fragment_datagram(static_cast<std::int32_t>(0x80000001u), 2, 0, piece)},
         "bzip2-compressed split packets are not supported"},
        {"short datagram", {testing::from_hex("FFFF")}, "unexpected end of packet"},
        {"unknown header", {testing::from_hex("00000000 45 0000")}, "invalid packet header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting first makes unavailable() reflect this case's start rather than a fake left
        // over from the previous case, and it frees that fake's socket.
        server_.reset();
        START_OR_SKIP(([datagrams = c.datagrams](ByteView, std::size_t) {
            std::vector<Outgoing> out;
            for (const Bytes& d : datagrams)
                out.push_back(Outgoing{d});
            return out;
        }));
        const auto result = run(a2s_query(target(), rules_request_kind, patient));
        ASSERT_FALSE(result.has_value());
        // In the compressed case the id 0x80000001 has its top bit set, which alone triggers the
        // compression error.
        EXPECT_EQ(display_a2s_error(result.error()), c.error);
    }
}

// single_datagram adds a 4-byte header. A 2,796-byte payload therefore makes a 2,800-byte
// datagram, which is accepted, while 2,797 bytes make 2,801, which is refused.
TEST_P(A2sClient, RefusesDatagramsOverTheLimit) {
    struct Case {
        const char* name;
        Bytes datagram;
        bool accepted;
    } cases[] = {
        // A real 6,371-byte rules reply sent whole: never parsed truncated.
        {"real 6,371-byte reply", fixture("rules-6371-byte-datagram-oversize.bin"), false},
        {"2,801 bytes", testing::single_datagram(Bytes(2797, 0x45)), false},
        {"exactly 2,800 bytes", testing::single_datagram(Bytes(2796, 0x45)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.reset();
        START_OR_SKIP(([datagram = c.datagram](ByteView, std::size_t) {
            return std::vector<Outgoing>{Outgoing{datagram}};
        }));
        const auto result = run(a2s_query(target(), rules_request_kind, patient));
        if (c.accepted) {
            ASSERT_TRUE(result.has_value());
            // The result is the payload without its 4-byte single-packet header: 2,800 - 4 = 2,796
            // bytes.
            EXPECT_EQ(result->size(), c.datagram.size() - 4);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().code, A2sErrorCode::Io);
            // An oversized datagram fails the receive with an Io error instead of being read
            // truncated.
            EXPECT_EQ(display_a2s_error(result.error()), "io: Message too long");
        }
    }
}

// The same 6,371-byte reply that is refused when sent whole is accepted here as split fragments.
TEST_P(A2sClient, RealLargeReplySplitIntoFragmentsReassembles) {
    const Bytes whole = fixture("rules-6371-byte-datagram-oversize.bin");
    START_OR_SKIP(([whole](ByteView, std::size_t) {
        std::vector<Outgoing> out;
        // slice(whole, 4, ...) drops the single-packet header, so only the reply payload is split
        // by split_datagrams.
        for (Bytes& d : testing::split_datagrams(slice(whole, 4, whole.size()), 1200, 77))
            out.push_back(Outgoing{d});
        return out;
    }));
    const auto result = run(query_rules(target(), patient));
    ASSERT_TRUE(result.has_value()) << display_a2s_error(result.error());
    EXPECT_EQ(result->size(), 265u);
    EXPECT_EQ(result->front(), (Rule{"ai_disabled", "0"}));
}

TEST_P(A2sClient, IgnoresRepliesFromAnotherSocket) {
    const Bytes info = fixture("dayz-info-namalsk-keywords-mod.bin");
    // An Outgoing marked true is sent from a socket other than the one the client queried.
    START_OR_SKIP(([info](ByteView, std::size_t) {
        // The spoofed datagrams go first; a client that read them would fail on the header or
        // return the wrong server's data.
        return std::vector<Outgoing>{{testing::from_hex("00000000"), true},
                                     {testing::single_datagram(testing::bytes_of("I\x11spoof")), true},
                                     {testing::single_datagram(info), false}};
    }));
    const auto result = run(query_info(target(), patient));
    ASSERT_TRUE(result.has_value()) << display_a2s_error(result.error());
    EXPECT_EQ(result->map, "namalsk");
}

// The only answer comes from a foreign socket, so the client must treat it exactly as silence and
// time out.
TEST_P(A2sClient, OnlyAnotherSocketAnsweringIsSilence) {
    START_OR_SKIP(([](ByteView, std::size_t) {
        return std::vector<Outgoing>{{testing::single_datagram(testing::from_hex("45 0000")), true}};
    }));
    const auto result = run(query_rules(target(), quick));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, A2sErrorCode::Timeout);
}

TEST_P(A2sClient, ClosedPortFailsAtOnce) {
    // Bind and release a port so that nothing listens there.
    asio::io_context context;
    // Port 0 lets the system pick a free port on the row's address; the real port is read back
    // after binding.
    udp::socket probe(context);
    const udp::endpoint any_port(asio::ip::make_address(GetParam().address), 0);
    boost::system::error_code ec;
    probe.open(any_port.protocol(), ec);
    if (!ec) {
        probe.bind(any_port, ec);
    }
    if (ec) {
        // The test is skipped when this address family cannot be opened or bound, matching
        // START_OR_SKIP.
        GTEST_SKIP() << "loopback not available: " << ec.message();
    }
    // The endpoint is captured before closing, so the query targets a port on which nothing
    // listens anymore.
    const udp::endpoint closed = probe.local_endpoint();
    probe.close();
    // Even with patient's 5-second timeout, the expected result is an Io error rather than a
    // timeout.
    const auto result = run(query_info(closed, patient));
    ASSERT_FALSE(result.has_value());
    // Linux turns the ICMP port-unreachable into a receive failure.
    EXPECT_EQ(display_a2s_error(result.error()), "io: Connection refused");
}

// Races a 30-second query against a 100 ms timer. The || operator cancels whichever operation
// loses, and the second half checks that the cancelled query's socket is gone.
TEST_P(A2sClient, AbandonedExchangeClosesItsSocket) {
    START_OR_SKIP(([](ByteView, std::size_t) { return std::vector<Outgoing>{}; }));
    using namespace asio::experimental::awaitable_operators;
    asio::io_context context;
    bool cancel_won = false;
    // Thirty seconds, so only the timer can win the race.
    const A2sConfig slow{std::chrono::seconds(30), 2};
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer cancel(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
            const auto outcome = co_await (query_info(target(), slow) ||
                                           cancel.async_wait(asio::as_tuple(asio::use_awaitable)));
            // Index 1 of the variant is the timer's result, meaning cancellation ended the query.
            cancel_won = outcome.index() == 1;
        },
        asio::detached);
    context.run();
    EXPECT_TRUE(cancel_won);

    // The client's port no longer exists: a connected probe sending there learns it is refused.
    udp::socket probe(context, udp::endpoint(target().protocol(), 0));
    // The fake recorded the client's source endpoint. Connecting to it lets the probe receive an
    // ICMP refusal as an error on the socket.
    probe.connect(server_->last_sender());
    const Bytes ping{0};
    probe.send(asio::buffer(ping));
    Bytes buffer(16);
    // Preset to timed_out so that, if no reply arrives within run_for, the expectation fails with
    // a distinct value.
    boost::system::error_code ec = asio::error::timed_out;
    probe.async_receive(asio::buffer(buffer),
                        [&](boost::system::error_code received, std::size_t) { ec = received; });
    // restart is required because the context stopped after the first run() returned.
    context.restart();
    // Bounds the wait to two seconds, so the test cannot hang when no refusal arrives.
    context.run_for(std::chrono::seconds(2));
    EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST_P(A2sClient, CancellationSignalEndsExchange) {
    START_OR_SKIP(([](ByteView, std::size_t) { return std::vector<Outgoing>{}; }));
    asio::io_context context;
    asio::cancellation_signal cancel;
    // Stays empty if the completion handler never runs, and ASSERT_TRUE below catches that.
    std::optional<std::expected<A2sInfo, A2sError>> result;
    asio::co_spawn(context, query_info(target(), A2sConfig{std::chrono::seconds(30), 2}),
                   asio::bind_cancellation_slot(cancel.slot(),
                                                [&](std::exception_ptr, std::expected<A2sInfo, A2sError> r) {
                                                    result = std::move(r);
                                                }));
    asio::steady_timer later(context, std::chrono::milliseconds(50));
    // A terminal cancellation is emitted through the slot bound to the query 50 ms in, well before
    // the 30-second timeout.
    later.async_wait([&](boost::system::error_code) { cancel.emit(asio::cancellation_type::terminal); });
    context.run();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().code, A2sErrorCode::Io);
}

// Every real DayZ reply served through the fake, with a challenge and split into fragments, reads
// exactly as the same bytes parsed directly: the datagram layer adds and loses nothing.
TEST_P(A2sClient, ServedCapturesReadAsTheirBytes) {
    // Located through the VEXTRAL_A2S_EXTERNAL_DATA compile definition. If the directory does not
    // exist, the test fails rather than skips.
    const std::filesystem::path captures =
        std::filesystem::path(VEXTRAL_A2S_EXTERNAL_DATA) / "a2s-dayz-captures/fixtures/0";
    ASSERT_TRUE(std::filesystem::exists(captures)) << "test data missing: " << captures;
    int served = 0;
    // Six stored server captures, each with an info and a rules file named after the server.
    for (const char* server : {"172_111_51_213_2302", "172_111_51_213_2402", "172_111_51_218_2302",
                               "172_111_51_218_2402", "193_25_252_55_27016", "51_38_89_140_2302"}) {
        SCOPED_TRACE(server);
        const auto info = testing::read_file((captures / (std::string(server) + "_info.bin")).string());
        const auto rules = testing::read_file((captures / (std::string(server) + "_rules.bin")).string());
        // Both captures must be readable before they are served.
        ASSERT_TRUE(info && rules);
        // Reset so that START_OR_SKIP judges only this capture's start and the previous fake
        // releases its socket.
        server_.reset();
        // Each capture is served behind a challenge and split into fragments, so the query crosses
        // both the handshake and reassembly paths.
        START_OR_SKIP(testing::serve({.info = *info,
                                      .rules = *rules,
                                      .challenge = Challenge{0, 1, 0xFF, 0x41},
                                      .fragment_payload = 256}));
        const auto live_info = run(query_info(target(), patient));
        const auto live_rules = run(query_rules(target(), patient));
        ASSERT_TRUE(live_info.has_value()) << display_a2s_error(live_info.error());
        ASSERT_TRUE(live_rules.has_value()) << display_a2s_error(live_rules.error());
        // Both comparisons use the parsers on the same stored bytes, so any difference must come
        // from the datagram layer.
        EXPECT_EQ(*live_info, parse_info(*info).value());
        EXPECT_EQ(*live_rules, parse_rules(*rules).value());
        EXPECT_EQ(decode_dayz_rules(*live_rules), decode_dayz_rules(parse_rules(*rules).value()));
        ++served;
    }
    // Counts completed iterations, so this confirms all six captures were served and compared.
    EXPECT_EQ(served, 6);
}

// Two rows; the lambda returns each row's name, which becomes the test name suffix, such as IPv4
// or IPv6.
INSTANTIATE_TEST_SUITE_P(Loopback, A2sClient,
                         ::testing::Values(Family{"IPv4", "127.0.0.1"}, Family{"IPv6", "::1"}),
                         [](const ::testing::TestParamInfo<Family>& row) { return row.param.name; });

} // namespace
} // namespace vextral::a2s
