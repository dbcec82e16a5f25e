/*
 * Tests the datagram layer without sockets. It covers build_request's byte layouts for each
 * request kind with and without a challenge, and challenge_of's extraction of the challenge from a
 * challenge reply. It also covers how SplitAssembler handles single-packet replies, fragments in
 * any order with repeats, and malformed or inconsistent datagrams. The feed helper passes
 * datagrams through one assembler in order and stops at the first error or finished reply, so each
 * case sees the state an exchange would build.
 */
#include "a2s_builders.hpp"
#include "vextral/a2s/datagram.hpp"

#include <gtest/gtest.h>
#include <string>

namespace vextral::a2s {
namespace {

using testing::bytes_of;
using testing::fragment_datagram;
using testing::from_hex;
using testing::single_datagram;

// Same fixture directory definition the client tests use.
const std::string datagram_fixtures = VEXTRAL_A2S_FIXTURES;

// Info requests end with a fixed null-terminated string, and a challenge is appended after it when
// present. Every other kind puts either the challenge or the placeholder FFFFFFFF right after the
// kind byte.
TEST(Request, LayoutsWithAndWithoutChallenge) {
    const Challenge challenge{0x4B, 0xA1, 0xD5, 0x22};
    struct Case {
        const char* name;
        std::uint8_t kind;
        std::optional<Challenge> challenge;
        Bytes expected;
    } cases[] = {
        {"info, first send", info_request_kind, std::nullopt,
         from_hex("FFFFFFFF54 536f7572636520456e67696e6520517565727900")},
        {"info after challenge", info_request_kind, challenge,
         from_hex("FFFFFFFF54 536f7572636520456e67696e6520517565727900 4BA1D522")},
        {"rules, first send", rules_request_kind, std::nullopt, from_hex("FFFFFFFF56 FFFFFFFF")},
        {"rules after challenge", rules_request_kind, challenge, from_hex("FFFFFFFF56 4BA1D522")},
        {"other kind uses the rules layout", 0x55, challenge, from_hex("FFFFFFFF55 4BA1D522")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_request(c.kind, c.challenge), c.expected);
    }
}

// The input starts at the kind byte, without the 4-byte header. Only kind 0x41 followed by at
// least four bytes yields a challenge, and any extra bytes are ignored.
TEST(Request, ChallengeTakenOnlyFromFiveOrMoreBytes) {
    EXPECT_EQ(challenge_of(from_hex("41 4BA1D522")), (Challenge{0x4B, 0xA1, 0xD5, 0x22}));
    EXPECT_EQ(challenge_of(from_hex("41 01020304 EEEE")), (Challenge{1, 2, 3, 4}));
    EXPECT_FALSE(challenge_of(from_hex("41 010203")).has_value());
    // Kind 0x49 is refused even though four bytes follow it.
    EXPECT_FALSE(challenge_of(from_hex("49 01020304")).has_value());
}

// Feeds datagrams in order; returns the reply or the first error.
std::expected<std::optional<Bytes>, A2sError> feed(const std::vector<Bytes>& datagrams) {
    SplitAssembler assembler;
    // Starting at an empty optional means an empty list yields a value meaning no reply yet, not
    // an error.
    std::expected<std::optional<Bytes>, A2sError> last = std::optional<Bytes>{};
    for (const Bytes& datagram : datagrams) {
        last = assembler.accept(datagram);
        // Datagrams after an error or a finished reply are never fed, so each case's outcome comes
        // from the first datagram that decides it.
        if (!last || last->has_value()) {
            return last;
        }
    }
    return last;
}

TEST(SplitAssembler, ReassemblesInFragmentOrder) {
    // Only fragment 0 carries the inner FFFFFFFF header, and assembly strips it, so the three
    // fragments join into EABCDE.
    const auto a = fragment_datagram(7, 3, 0,
                                     bytes_of("\xFF\xFF\xFF\xFF"
                                              "EA"));
    const auto b = fragment_datagram(7, 3, 1, bytes_of("BC"));
    const auto c = fragment_datagram(7, 3, 2, bytes_of("DE"));
    // A stale copy of index 1. It arrives first in the third case and is replaced by the later b,
    // so xx never appears in the result.
    const auto b_old = fragment_datagram(7, 3, 1, bytes_of("xx"));
    struct Case {
        const char* name;
        std::vector<Bytes> datagrams;
    } cases[] = {
        {"in order", {a, b, c}},
        {"order 2, 0, 1", {c, a, b}},
        {"repeated fragment replaces the earlier copy", {b_old, c, b, a}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        const auto reply = feed(cs.datagrams);
        ASSERT_TRUE(reply.has_value()) << display_a2s_error(reply.error());
        ASSERT_TRUE(reply->has_value());
        EXPECT_EQ(**reply, bytes_of("EABCDE"));
    }
}

// When the joined bytes do not start with the inner header, they are returned as they are.
TEST(SplitAssembler, KeepsReplyWithoutInnerHeaderWhole) {
    const auto reply =
        feed({fragment_datagram(1, 2, 0, bytes_of("EA")), fragment_datagram(1, 2, 1, bytes_of("BC"))});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(**reply, bytes_of("EABC"));
    // Three FF bytes are shorter than the 4-byte inner header, so they are kept rather than
    // stripped.
    const auto short_reply = feed({fragment_datagram(1, 1, 0, bytes_of("\xFF\xFF\xFF"))});
    EXPECT_EQ(**short_reply, bytes_of("\xFF\xFF\xFF"));
}

// A single-packet reply arriving mid-assembly wins, and the fragments collected so far are
// discarded.
TEST(SplitAssembler, SinglePacketReplyDropsCollectedFragments) {
    const auto reply = feed({fragment_datagram(1, 2, 0, bytes_of("xx")), single_datagram(bytes_of("Eok"))});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(**reply, bytes_of("Eok"));
    // A bare single-packet header gives an empty reply rather than an error.
    EXPECT_EQ(**feed({from_hex("FFFFFFFF")}), Bytes{});
}

// FEFFFFFF marks a split datagram and FFFFFFFF a single packet; any other header is invalid. A
// split id whose top bit is set when read little-endian, as in 00000080 and BC1BD5D9, is rejected
// as compressed as soon as those 8 bytes are read. A fragment index must be below the total, so a
// total of 0 rejects every index.
TEST(SplitAssembler, RefusesInconsistentOrBrokenDatagrams) {
    const auto first = fragment_datagram(7, 3, 0, bytes_of("ab"));
    struct Case {
        const char* name;
        std::vector<Bytes> datagrams;
        std::string_view error;
    } cases[] = {
        {"empty datagram", {Bytes{}}, "unexpected end of packet"},
        {"three bytes", {from_hex("FFFFFF")}, "unexpected end of packet"},
        {"zero header", {from_hex("00000000 49")}, "invalid packet header"},
        {"other header", {from_hex("FDFFFFFF 49")}, "invalid packet header"},
        {"split header only", {from_hex("FEFFFFFF 0100")}, "unexpected end of packet"},
        {"compressed, 8 bytes",
         {from_hex("FEFFFFFF 00000080")},
         "bzip2-compressed split packets are not supported"},
        {"GoldSource-style compressed id",
         {from_hex("FEFFFFFF BC1BD5D9 12440F8AB4")},
         "bzip2-compressed split packets are not supported"},
        {"split header cut before the size",
         {from_hex("FEFFFFFF 07000000 0300")},
         "unexpected end of packet"},
        {"number equal to total",
         {fragment_datagram(7, 3, 3, bytes_of("ab"))},
         "split packet inconsistent: bad index"},
        {"total of 0", {fragment_datagram(7, 0, 0, bytes_of("ab"))}, "split packet inconsistent: bad index"},
        {"mixed ids",
         {first, fragment_datagram(8, 3, 1, bytes_of("cd"))},
         "split packet inconsistent: mixed ids"},
        {"total changed",
         {first, fragment_datagram(7, 4, 1, bytes_of("cd"))},
         "split packet inconsistent: total changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = feed(c.datagrams);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(display_a2s_error(reply.error()), c.error);
    }
}

// Three orders, the last of which repeats index 3. Each must yield the same 5,719-byte reply,
// whose first byte is the 0x45 kind, showing the inner header was stripped.
TEST(SplitAssembler, ReassemblesRealFiveFragmentReplyInAnyOrder) {
    std::vector<Bytes> fragments;
    for (int i = 0; i < 5; ++i) {
        const auto bytes =
            testing::read_file(datagram_fixtures + "/rules-split-5-packets-" + std::to_string(i) + ".bin");
        ASSERT_TRUE(bytes.has_value());
        fragments.push_back(*bytes);
    }
    for (const std::vector<int>& order :
         {std::vector{0, 1, 2, 3, 4}, std::vector{4, 2, 0, 3, 1}, std::vector{3, 3, 4, 1, 0, 2}}) {
        std::vector<Bytes> shuffled;
        for (int i : order)
            shuffled.push_back(fragments[static_cast<std::size_t>(i)]);
        const auto reply = feed(shuffled);
        ASSERT_TRUE(reply.has_value());
        ASSERT_TRUE(reply->has_value());
        EXPECT_EQ((*reply)->size(), 5719u);
        EXPECT_EQ((**reply)[0], 0x45);
    }
}

} // namespace
} // namespace vextral::a2s
