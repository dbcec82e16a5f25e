/*
 * Checks the IP address code against fixed tables and against the C library. The tables pin strict
 * parsing, the canonical text that format_ip writes, server_id's text, and the unspecified and
 * multicast tests. Two randomized tests go wider. First, parse_ipv4 and parse_ipv6 must accept
 * exactly the texts inet_pton accepts and give its bytes. Second, format_ip must write text that
 * parse_ipv6 reads back to the same address and that matches inet_ntop, except where the first 96
 * bits are zero. Both generators use fixed seeds, so a failing text is the same on every run and
 * shows in the SCOPED_TRACE.
 */
#include "vextral/core/address.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::core {
namespace {

// Folds refusal and success into one string, so each table row states either "invalid" or the
// exact canonical text.
std::string canonical(std::string_view text) {
    const auto address = parse_ip(text);
    return address ? format_ip(*address) : "invalid";
}

TEST(IpAddress, ParsesStrictlyAndWritesTheCanonicalForm) {
    struct {
        std::string_view text;
        std::string_view expected;
    } const cases[] = {
        {"192.0.2.10", "192.0.2.10"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"192.0.2.010", "invalid"},
        {"192.0.2.256", "invalid"},
        {"192.0.2", "invalid"},
        {"192.0.2.1.5", "invalid"},
        {"192.0.2.10 ", "invalid"},
        {" 192.0.2.10", "invalid"},
        {"192.0.2.10x", "invalid"},
        {"0x7f.0.0.1", "invalid"},
        {"::1", "::1"},
        {"::", "::"},
        {"::1:2", "::1:2"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
        {"::192.0.2.1", "::c000:201"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"1:2:3:4:5:6:7:8::", "invalid"},
        {"::1:2:3:4:5:6:7:8", "invalid"},
        {"1::2::3", "invalid"},
        {"12345::", "invalid"},
        {"fe80::1%3", "invalid"},
        {"fe80::1%eth0", "invalid"},
        {"[::1]", "invalid"},
        {"1:2:3:4:5:6:192.0.2.1", "1:2:3:4:5:6:c000:201"},
        {"1:2:3:4:5:6:7:192.0.2.1", "invalid"},
        {"192.0.2.1::", "invalid"},
        {"::ffff:192.0.2.01", "invalid"},
        {"", "invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(canonical(c.text), c.expected);
    }
}

// A parsed IPv6 address is written in canonical form inside brackets before the port, and an IPv4
// one plainly. A text that does not parse is kept as given with ":port" appended, as the last row
// shows.
TEST(ServerId, IsTheSocketAddressOfTheParsedIp) {
    struct {
        std::string_view ip;
        std::uint16_t port;
        std::string_view expected;
    } const cases[] = {
        {"203.0.113.7", 2302, "203.0.113.7:2302"},
        {"2001:DB8:0:0:0:0:0:1", 2302, "[2001:db8::1]:2302"},
        {"::ffff:192.0.2.10", 1, "[::ffff:192.0.2.10]:1"},
        {"not an address", 2302, "not an address:2302"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(server_id(c.ip, c.port), c.expected);
    }
}

TEST(IpAddress, ClassifiesUnspecifiedAndMulticast) {
    struct {
        std::string_view text;
        bool unspecified;
        bool multicast;
    } const cases[] = {
        {"0.0.0.0", true, false},    {"::", true, false},
        {"224.0.0.1", false, true},  {"239.255.255.255", false, true},
        {"240.0.0.1", false, false}, {"ff02::1", false, true},
        {"127.0.0.1", false, false}, {"::ffff:0.0.0.0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = parse_ip(c.text);
        ASSERT_TRUE(address);
        EXPECT_EQ(is_unspecified(*address), c.unspecified);
        EXPECT_EQ(is_multicast(*address), c.multicast);
    }
}

// Texts near the grammar's edges: groups of 1 to 5 digits in mixed case, zero runs compressed or
// not (sometimes twice), dotted tails with leading zeros or large octets, and random edits.
std::vector<std::string> generated_corpus() {
    std::mt19937 random(20261214);
    // Gives a value in [0, n) as the generator's output modulo n, so pick(4) == 0 holds about one
    // time in four.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string_view hex = "0123456789abcdefABCDEF";
    // Mixes characters the grammar uses with ones it never accepts ('g', '%', space, brackets), so
    // an edit can break a valid text.
    const std::string_view noise = ":.0123456789aAfFg% []";
    std::vector<std::string> corpus;
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        // About a quarter of the texts are dotted: 3 to 5 parts of 0 to 299, one part in eight
        // with a leading "0". This covers wrong part counts, octets above 255 and leading zeros.
        if (pick(4) == 0) {
            const int parts = 3 + pick(3);
            for (int i = 0; i < parts; ++i) {
                if (i > 0) {
                    text += '.';
                }
                text += (pick(8) == 0 ? "0" : "") + std::to_string(pick(300));
            }
        } else {
            const int groups = 1 + pick(9);
            // Runs from -1 to groups. -1 plans no "::", 0 to groups-1 puts it before that group,
            // and groups appends it after the last. For groups = 3 it is pick(5) - 1, one of -1,
            // 0, 1, 2 or 3.
            const int compress_at = pick(groups + 2) - 1;
            for (int i = 0; i < groups; ++i) {
                // Besides the planned place, any group has a one in thirty chance of another "::".
                // This yields texts with two compressions, which must be refused.
                if (i == compress_at || (pick(30) == 0)) {
                    text += "::";
                } else if (i > 0) {
                    text += ':';
                }
                if (i == groups - 1 && pick(5) == 0) {
                    for (int o = 0; o < 4; ++o) {
                        text += (o > 0 ? "." : "") + std::string(pick(10) == 0 ? "0" : "") +
                                std::to_string(pick(260));
                    }
                    break;
                }
                if (pick(2) == 0) {
                    text += '0';
                    continue;
                }
                // One time in ten the digit count may reach 5, making the group too long;
                // otherwise it is 1 to 4 digits of mixed case.
                const int digits = 1 + pick(pick(10) == 0 ? 5 : 4);
                for (int d = 0; d < digits; ++d) {
                    text += hex[static_cast<std::size_t>(pick(static_cast<int>(hex.size())))];
                }
            }
            if (compress_at == groups) {
                text += "::";
            }
        }
        // One text in five gets one edit at a random place: a noise character inserted, a
        // character deleted, or one replaced.
        if (pick(5) == 0 && !text.empty()) {
            const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
            const char c = noise[static_cast<std::size_t>(pick(static_cast<int>(noise.size())))];
            switch (pick(3)) {
            case 0:
                text.insert(at, 1, c);
                break;
            case 1:
                text.erase(at, 1);
                break;
            default:
                text[at] = c;
                break;
            }
        }
        corpus.push_back(std::move(text));
    }
    return corpus;
}

// Each text is tried both as IPv6 and as IPv4, so one corpus checks both families. The bytes are
// compared in network order, as inet_pton writes them.
TEST(IpAddress, AgreesWithInetPtonOnAGeneratedCorpus) {
    int accepted = 0;
    for (const std::string& text : generated_corpus()) {
        SCOPED_TRACE(text);
        unsigned char expected6[16];
        const bool libc6 = inet_pton(AF_INET6, text.c_str(), expected6) == 1;
        const auto ours6 = parse_ipv6(text);
        ASSERT_EQ(ours6.has_value(), libc6);
        if (libc6) {
            ++accepted;
            ASSERT_EQ(std::memcmp(ours6->bytes.data(), expected6, 16), 0);
        }
        unsigned char expected4[4];
        const bool libc4 = inet_pton(AF_INET, text.c_str(), expected4) == 1;
        const auto ours4 = parse_ipv4(text);
        ASSERT_EQ(ours4.has_value(), libc4);
        if (libc4) {
            ASSERT_EQ(std::memcmp(ours4->bytes.data(), expected4, 4), 0);
        }
    }
    // The corpus must exercise acceptance too, not only refusals.
    EXPECT_GT(accepted, 3000);
}

// RFC 5952 section 4: lower case, no leading zeros, the first longest run of two or more zero
// groups as "::"; section 5: the dotted form only for IPv4-mapped addresses.
TEST(IpAddress, FormatsByRfc5952OnAGeneratedCorpus) {
    // Each group is zero about two times in three, so zero runs of many lengths occur.
    std::mt19937 random(5952);
    for (int n = 0; n < 20000; ++n) {
        IpAddress address;
        address.family = IpAddress::Family::v6;
        for (std::size_t g = 0; g < 8; ++g) {
            const std::uint16_t value = random() % 3 == 0 ? static_cast<std::uint16_t>(random()) : 0;
            address.bytes[2 * g] = static_cast<std::uint8_t>(value >> 8);
            address.bytes[2 * g + 1] = static_cast<std::uint8_t>(value);
        }
        // Every fiftieth address becomes ::ffff:x.2.0.1 with a random first octet, where the
        // dotted tail is required.
        if (n % 50 == 0) {
            address.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, static_cast<std::uint8_t>(random()),
                             2, 0, 1};
        }
        const std::string text = format_ip(address);
        SCOPED_TRACE(text);
        // It reads back to the same address.
        const auto back = parse_ipv6(text);
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, address);
        // glibc writes the same text, except that it also gives ::/96 addresses a dotted tail.
        const bool compatible = std::all_of(address.bytes.begin(), address.bytes.begin() + 12,
                                            [](std::uint8_t b) { return b == 0; }) &&
                                (address.bytes[12] != 0 || address.bytes[13] != 0);
        // Holds when the first 12 bytes are zero and bytes 12 and 13 are not both zero. Addresses
        // such as ::1, whose bytes 12 and 13 are zero, stay in the inet_ntop comparison.
        if (!compatible) {
            char libc[INET6_ADDRSTRLEN];
            ASSERT_NE(inet_ntop(AF_INET6, address.bytes.data(), libc, sizeof libc), nullptr);
            ASSERT_EQ(text, libc);
        } else {
            // For the excluded addresses, the only check is that format_ip wrote hex groups with
            // no dotted tail.
            ASSERT_EQ(text.find('.'), std::string::npos);
        }
    }
}

} // namespace
} // namespace vextral::core
