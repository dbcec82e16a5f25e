/*
 * Checks parse_rules on replies built by rules_bytes: the reply type byte, a little-endian 16-bit
 * rule count, then name and value C strings in pairs. Values are expected back as raw bytes in
 * reply order. The parser stops without error when the body ends before the announced count, and
 * it refuses only a wrong type or a reply too short to hold the count.
 */
#include "a2s_builders.hpp"
#include "vextral/a2s/rules.hpp"

#include <gtest/gtest.h>

namespace vextral::a2s {
namespace {

using testing::bytes_of;

Bytes rules_bytes(std::uint16_t count, std::string_view body) {
    Bytes out;
    out.reserve(3 + body.size()); // g++ 12 warns falsely when an initialiser-list vector grows
    out.push_back(rules_reply_type);
    // The count goes low byte first, so 300 is written as 0x2C, 0x01.
    out.push_back(static_cast<std::uint8_t>(count & 0xFF));
    out.push_back(static_cast<std::uint8_t>(count >> 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(RulesParser, KeepsRawBytesInReplyOrder) {
    // The explicit length of 9 keeps the NULs. The value bytes 0x01 0x02 0xFF come back unchanged,
    // and "b" stays ahead of "a" because rules are not sorted.
    const std::string_view body("b\0\x01\x02\xFF\0a\0\0", 9);
    const auto rules = parse_rules(rules_bytes(2, body));
    ASSERT_TRUE(rules.has_value());
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[0], (Rule{"b", std::string("\x01\x02\xFF", 3)}));
    EXPECT_EQ((*rules)[1], (Rule{"a", ""}));
}

TEST(RulesParser, StopsQuietlyWhenFewerRulesArriveThanAnnounced) {
    struct Case {
        const char* name;
        std::uint16_t count;
        std::string_view body;
        std::size_t expected;
    } cases[] = {
        {"10 announced, 3 whole", 10,
         std::string_view("a\0"
                          "1\0"
                          "b\0"
                          "2\0"
                          "c\0"
                          "3\0",
                          12),
         3},
        {"name without NUL", 5,
         std::string_view("a\0"
                          "1\0"
                          "bb",
                          6),
         1},
        {"nothing after the name's NUL", 5,
         std::string_view("a\0"
                          "1\0"
                          "b\0",
                          6),
         1},
        {"value without NUL", 5,
         std::string_view("a\0"
                          "1\0"
                          "b\0"
                          "2",
                          7),
         1},
        {"false count of 65535", 65535,
         std::string_view("a\0"
                          "1\0",
                          4),
         1},
        {"count of 0 ignores the body", 0,
         std::string_view("a\0"
                          "1\0",
                          4),
         0},
    };
    // In each case, a rule missing its name or value NUL is dropped and the rules before it are
    // kept. A count of 0 reads nothing even when a body is present.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rules = parse_rules(rules_bytes(c.count, c.body));
        ASSERT_TRUE(rules.has_value());
        EXPECT_EQ(rules->size(), c.expected);
    }
}

TEST(RulesParser, PresizesAtMost512WhateverTheCount) {
    // A count of 65535 with no body still gives an empty list. The capacity check shows the count
    // is not used as it stands to reserve space.
    const auto rules = parse_rules(rules_bytes(65535, ""));
    ASSERT_TRUE(rules.has_value());
    EXPECT_TRUE(rules->empty());
    EXPECT_LE(rules->capacity(), max_reserved_rules);
}

TEST(RulesParser, RefusesMalformedReplies) {
    struct Case {
        const char* name;
        Bytes payload;
        std::string_view error;
    } cases[] = {
        {"empty", {}, "unexpected end of packet"},
        {"type and one count byte", {0x45, 0x01}, "unexpected end of packet"},
        {"info reply", {0x49, 17, 0}, "unexpected response type 0x49"},
    };
    // A type byte with only one count byte gives an end-of-packet error. An info reply is refused
    // by its type byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rules = parse_rules(c.payload);
        ASSERT_FALSE(rules.has_value());
        EXPECT_EQ(display_a2s_error(rules.error()), c.error);
    }
}

} // namespace
} // namespace vextral::a2s
