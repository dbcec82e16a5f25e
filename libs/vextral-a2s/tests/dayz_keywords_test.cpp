/*
 * Tests parse_dayz_keywords on comma-separated keyword strings. Flag fields are set only by exact,
 * case-sensitive tokens after trimming surrounding spaces. Value tokens (lqs, etm, entm and an
 * HH:MM time) are parsed from the text after their prefix, and a later token of the same kind
 * overrides an earlier one.
 */
#include "vextral/a2s/dayz.hpp"

#include <gtest/gtest.h>

namespace vextral::a2s {
namespace {

TEST(DayzKeywords, SetsFlagsFromExactTrimmedTokens) {
    const DayzKeywords keywords = parse_dayz_keywords(" mod ,battleye,no3rd");
    EXPECT_TRUE(keywords.mod);
    EXPECT_TRUE(keywords.battleye);
    EXPECT_TRUE(keywords.no3rd);
    EXPECT_FALSE(keywords.external);
    EXPECT_FALSE(keywords.priv_hive);

    const DayzKeywords all = parse_dayz_keywords("external,privHive");
    EXPECT_TRUE(all.external);
    EXPECT_TRUE(all.priv_hive);

    // Comparisons are case-sensitive and whole-token.
    EXPECT_EQ(parse_dayz_keywords("MOD,Battleye,mods,xno3rd,"), DayzKeywords{});
    EXPECT_EQ(parse_dayz_keywords(""), DayzKeywords{});
}

// The queue is an unsigned 32-bit decimal that allows a leading plus and leading zeros. A
// negative, empty, non-numeric or overflowing value gives 0, even when an earlier token had set a
// value.
TEST(DayzKeywords, ReadsQueue) {
    struct Case {
        const char* keywords;
        std::uint32_t queue;
    } cases[] = {
        {"lqs12", 12},
        {"lqs+7", 7},
        {"lqs-1", 0},
        {"lqsx", 0},
        {"lqs", 0},
        {"lqs+", 0},
        {"lqs4294967295", 4294967295u},
        {"lqs4294967296", 0},
        {"lqs007", 7},
        {"lqs12,lqsx", 0},
        {"lqs3,lqs9", 9},
        {" lqs5 ", 5},
        {"lqs70000", 70000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keywords);
        EXPECT_EQ(parse_dayz_keywords(c.keywords).queue, c.queue);
    }
}

// The value accepts decimals, a plus sign and exponents, so etm+1e1 reads as 10. Text that does
// not parse leaves the field empty.
TEST(DayzKeywords, ReadsTimeAcceleration) {
    const DayzKeywords keywords = parse_dayz_keywords("etm2.500000,entm9.000000");
    EXPECT_EQ(keywords.etm, 2.5f);
    EXPECT_EQ(keywords.entm, 9.0f);
    EXPECT_FALSE(parse_dayz_keywords("etmfast").etm.has_value());
    EXPECT_FALSE(parse_dayz_keywords("etm").etm.has_value());
    EXPECT_EQ(parse_dayz_keywords("etm+1e1").etm, 10.0f);
    // A later unparsable token resets an earlier value.
    EXPECT_FALSE(parse_dayz_keywords("entm4,entmx").entm.has_value());
}

// Hours and minutes need exactly two digits each, with hours 00-23 and minutes 00-59. So 7:30 and
// 12:345 are refused, and the token is found anywhere in the list.
TEST(DayzKeywords, ReadsTimeOfDayOnlyInRange) {
    struct Case {
        const char* keywords;
        std::optional<std::string> time;
    } cases[] = {
        {"23:59", "23:59"},      {"00:00", "00:00"},      {"24:00", std::nullopt},  {"7:30", std::nullopt},
        {"12:60", std::nullopt}, {"1a:00", std::nullopt}, {"12:345", std::nullopt}, {"mod,08:01", "08:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keywords);
        EXPECT_EQ(parse_dayz_keywords(c.keywords).time_of_day, c.time);
    }
}

} // namespace
} // namespace vextral::a2s
