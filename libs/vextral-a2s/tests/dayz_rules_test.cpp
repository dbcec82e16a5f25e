/*
 * Tests decode_dayz_rules, which collects mod-list chunks stored in rules with two-byte names. It
 * joins them in index order, undoes the 01-based byte escaping, and parses the result into mods,
 * signatures, a DLC mask and an optional trailer, alongside plain rules such as island and
 * timeLeft. Test lists are built with ModListPlan, encode_mod_list and escape_mod_list, so each
 * case can split, cut or alter a known list. It then checks what still decodes and whether
 * complete is set. A list cut after a whole mod decodes partially with complete false, while a
 * list cut inside the first mod is an error.
 */
#include "a2s_builders.hpp"
#include "vextral/a2s/dayz.hpp"

#include <gtest/gtest.h>

namespace vextral::a2s {
namespace {

using testing::chunk_name;
using testing::encode_mod_list;
using testing::escape_mod_list;
using testing::from_hex;
using testing::ModListPlan;

// Copies bytes one for one, so binary chunk data survives inside a Rule's string value.
std::string str(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The rule name comes from chunk_name(index, count), which gives the two-byte names that mark
// chunks.
Rule chunk(std::uint8_t index, std::uint8_t count, const Bytes& value) {
    return Rule{chunk_name(index, count), str(value)};
}

// A whole list of two mods, escaped, cut into halves at `cut`.
ModListPlan two_mods() {
    ModListPlan plan;
    // The third field, 0x04, gives a 4-byte workshop id. Its low nibble is the id length, as
    // ReadsIdLengthNibbleAndSkipsExtraIdBytes shows.
    plan.mods = {{0x01020304, 1559212036, 0x04, "Community Framework"},
                 {0xFF00FF00, 2116157322, 0x04, "Expansion"}};
    plan.signatures = {"dayz", "cf"};
    plan.trailer = "welcome";
    return plan;
}

// The pairs 01 01, 01 02 and 01 03 become 01, 00 and FF. Any other pair is copied as two bytes and
// scanning resumes after it, so 0104 0101 gives 0104 01. A final lone 01 is kept.
TEST(ModListEscapes, ResolveKnownPairsAndKeepOthers) {
    struct Case {
        const char* name;
        const char* input;
        const char* output;
    } cases[] = {
        {"01 02 is 00", "0102", "00"},
        {"01 03 is FF", "0103", "FF"},
        {"01 01 is 01", "0101", "01"},
        {"unknown pair kept", "0105", "0105"},
        {"final 01 kept", "AA01", "AA01"},
        {"01 04 then an escape", "0104 0101", "0104 01"},
        {"mixed", "AA 0101 0102 0103 0104 01", "AA 01 00 FF 0104 01"},
        {"plain bytes", "00 02 FF", "00 02 FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unescape_mod_list(from_hex(c.input)), from_hex(c.output));
    }
}

TEST(DayzRules, DecodesChunksInIndexOrder) {
    const Bytes escaped = escape_mod_list(encode_mod_list(two_mods()));
    // Cutting the escaped bytes at the midpoint can split an escape pair across the two chunks, so
    // the pieces have to be joined before the bytes can be unescaped.
    const std::size_t half = escaped.size() / 2;
    const Bytes first(escaped.begin(), escaped.begin() + static_cast<std::ptrdiff_t>(half));
    const Bytes second(escaped.begin() + static_cast<std::ptrdiff_t>(half), escaped.end());
    // The chunks are listed out of index order and mixed with plain rules, so decoding must pick
    // them out and sort them by index.
    const std::vector<Rule> rules{
        {"island", "enoch"}, chunk(2, 2, second), {"timeLeft", " 600 "}, chunk(1, 2, first)};

    const auto decoded = decode_dayz_rules(rules);
    ASSERT_TRUE(decoded.has_value()) << display_a2s_error(decoded.error());
    EXPECT_TRUE(decoded->complete);
    ASSERT_EQ(decoded->mods.size(), 2u);
    EXPECT_EQ(decoded->mods[0], (DayzMod{0x01020304, 1559212036, "Community Framework"}));
    EXPECT_EQ(decoded->mods[1], (DayzMod{0xFF00FF00, 2116157322, "Expansion"}));
    EXPECT_EQ(decoded->signatures, (std::vector<std::string>{"dayz", "cf"}));
    EXPECT_EQ(decoded->trailer, "welcome");
    // The version comes from the first byte of the encoded list, and timeLeft " 600 " shows that
    // surrounding spaces are trimmed.
    EXPECT_EQ(decoded->list_version, 2);
    EXPECT_EQ(decoded->island, "enoch");
    EXPECT_EQ(decoded->time_left, 600u);
    EXPECT_FALSE(decoded->required_version.has_value());
}

// A set is complete only when every index from 1 to count is present with the same count. Index 0
// also counts as the first chunk, and a duplicate index is dropped. Even incomplete sets still
// decode the two mods carried by the first chunk.
TEST(DayzRules, ChunkSetCompleteness) {
    const Bytes list = escape_mod_list(encode_mod_list(two_mods()));
    const Bytes empty_piece;
    struct Case {
        const char* name;
        std::vector<Rule> rules;
        bool complete;
    } cases[] = {
        {"single [1,1]", {chunk(1, 1, list)}, true},
        {"index 0 accepted as first", {chunk(0, 1, list)}, true},
        {"duplicate [1,2] dropped, [2,2] present",
         {chunk(1, 2, list), chunk(1, 2, Bytes{0xAA}), chunk(2, 2, empty_piece)},
         true},
        {"[1,3] and [2,3] only", {chunk(1, 3, list), chunk(2, 3, empty_piece)}, false},
        {"[2,2] alone", {chunk(2, 2, list)}, false},
        {"counts disagree", {chunk(1, 2, list), chunk(2, 3, empty_piece)}, false},
        {"gap in indices", {chunk(1, 3, list), chunk(3, 3, empty_piece), chunk(3, 3, empty_piece)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_dayz_rules(c.rules);
        ASSERT_TRUE(decoded.has_value()) << display_a2s_error(decoded.error());
        EXPECT_EQ(decoded->mods.size(), 2u);
        EXPECT_EQ(decoded->complete, c.complete);
    }
}

// The second copy of index 1 is unreadable as a list. The two decoded mods show it was ignored in
// favour of the first.
TEST(DayzRules, FirstChunkOfAnIndexWins) {
    const Bytes list = escape_mod_list(encode_mod_list(two_mods()));
    const auto decoded =
        decode_dayz_rules(std::vector<Rule>{chunk(1, 1, list), chunk(1, 1, Bytes{0x02, 0x05})});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->mods.size(), 2u);
}

// These names are not chunks, so no list is decoded. The result has version 0 and no mods and is
// still complete, as when no chunks exist at all.
TEST(DayzRules, OnlyTwoByteNamesInRangeAreChunks) {
    const Bytes list = escape_mod_list(encode_mod_list(two_mods()));
    // [3,2] (index above count), [1,0] (count 0), a 1-byte and a 3-byte name are ordinary rules.
    const std::vector<Rule> rules{{chunk_name(3, 2), str(list)},
                                  {chunk_name(1, 0), str(list)},
                                  {"\x01", str(list)},
                                  {"\x01\x01\x01", str(list)}};
    const auto decoded = decode_dayz_rules(rules);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->mods.empty());
    EXPECT_TRUE(decoded->complete);
    EXPECT_EQ(decoded->list_version, 0);
}

// Without chunks every field except island keeps its default, and timeLeft 12.5 leaves time_left
// empty because it is not an integer.
TEST(DayzRules, NoChunksMeansNoModsAndComplete) {
    const auto decoded =
        decode_dayz_rules(std::vector<Rule>{{"island", "ChernarusPlus"}, {"timeLeft", "12.5"}});
    ASSERT_TRUE(decoded.has_value());
    DayzRules expected;
    expected.island = "ChernarusPlus";
    EXPECT_EQ(*decoded, expected);
}

// The low nibble of the third field is the id's byte count. 0x13 reads 3 bytes, and 0x0A reads 8
// and skips the 2 extra bytes, so the name after them still decodes. A count of 0 gives id 0.
TEST(DayzRules, ReadsIdLengthNibbleAndSkipsExtraIdBytes) {
    ModListPlan plan;
    plan.mods = {{1, 0x030201, 0x13, "three bytes, high nibble ignored"},
                 {2, 0x0807060504030201, 0x0A, "ten bytes"},
                 {3, 0, 0x00, "no id"}};
    const auto decoded =
        decode_dayz_rules(std::vector<Rule>{chunk(1, 1, escape_mod_list(encode_mod_list(plan)))});
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->mods.size(), 3u);
    EXPECT_EQ(decoded->mods[0].workshop_id, 0x030201u);
    EXPECT_EQ(decoded->mods[1].workshop_id, 0x0807060504030201u);
    EXPECT_EQ(decoded->mods[1].name, "ten bytes");
    EXPECT_EQ(decoded->mods[2].workshop_id, 0u);
    EXPECT_TRUE(decoded->complete);
}

TEST(DayzRules, SkipsFourBytesPerDlcBit) {
    ModListPlan plan = two_mods();
    // Each set bit of the mask skips 4 bytes: 0x0101 has two set bits, so the 8 listed bytes are
    // skipped.
    plan.dlc_mask = 0x0101;
    plan.dlc_bytes = {0, 1, 0xFF, 2, 3, 0, 1, 0xFF};
    const auto decoded =
        decode_dayz_rules(std::vector<Rule>{chunk(1, 1, escape_mod_list(encode_mod_list(plan)))});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->dlc_mask, 0x0101);
    EXPECT_EQ(decoded->mods.size(), 2u);
    EXPECT_TRUE(decoded->complete);
}

TEST(DayzRules, ListThatBreaksOffAfterAModIsIncomplete) {
    ModListPlan plan = two_mods();
    plan.mods.push_back({7, 1234567, 0x04, "third"});
    plan.trailer.reset();
    const Bytes list = encode_mod_list(plan);
    // With no trailer, the list ends in a signature count (1), "dayz" (1+4) and "cf" (1+2). Before
    // those, the third mod takes 4+1+4+1+5 = 15 bytes, so subtracting all of them gives its start
    // offset.
    const std::size_t third_starts = list.size() - 1 - (1 + 4) - (1 + 2) - (4 + 1 + 4 + 1 + 5);

    struct Case {
        const char* name;
        std::size_t keep;
        std::size_t mods;
    } cases[] = {
        {"inside the third mod", third_starts + 6, 2},
        {"missing signature count", list.size() - 1 - 5 - 3, 3},
        {"inside the signatures", list.size() - 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes cut(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(c.keep));
        const auto decoded = decode_dayz_rules(std::vector<Rule>{chunk(1, 1, escape_mod_list(cut))});
        ASSERT_TRUE(decoded.has_value()) << display_a2s_error(decoded.error());
        EXPECT_EQ(decoded->mods.size(), c.mods);
        EXPECT_FALSE(decoded->complete);
    }
}

// Each list fails with the same message: empty joined chunks, a header cut short, a list cut 12
// bytes in (inside the first mod), no signature count after zero mods, and a mask that announces
// more DLC bytes than follow.
TEST(DayzRules, UnreadableListFails) {
    const Bytes list = encode_mod_list(two_mods());
    struct Case {
        const char* name;
        std::vector<Rule> rules;
    } cases[] = {
        {"every chunk empty", {chunk(1, 2, Bytes{}), chunk(2, 2, Bytes{})}},
        {"header cut short", {chunk(1, 1, Bytes{0x02, 0x01, 0x02})}},
        {"inside the first mod", {chunk(1, 1, escape_mod_list(Bytes(list.begin(), list.begin() + 12)))}},
        {"no mods and no signature count", {chunk(1, 1, escape_mod_list(Bytes{2, 0, 0, 0, 0}))}},
        {"DLC bytes missing", {chunk(1, 1, escape_mod_list(Bytes{2, 0, 3, 0, 1, 2, 3, 4}))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_dayz_rules(c.rules);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(display_a2s_error(decoded.error()), "invalid DayZ rules payload: unreadable mod list");
    }
}

TEST(DayzRules, OverflowFlagsMakeAWholeListIncomplete) {
    ModListPlan plan = two_mods();
    // A nonzero overflow_flags marks the list incomplete even though every mod and the trailer
    // decode.
    plan.overflow_flags = 1;
    const auto decoded =
        decode_dayz_rules(std::vector<Rule>{chunk(1, 1, escape_mod_list(encode_mod_list(plan)))});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->mods.size(), 2u);
    EXPECT_EQ(decoded->trailer, "welcome");
    EXPECT_FALSE(decoded->complete);
}

// A trailer of length 0, or one holding only control characters and spaces, counts as none.
// Otherwise it is trimmed and its control characters removed.
TEST(DayzRules, TrailerOnlyWhenPresentAndNotEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> trailer;
        std::optional<std::string> expected;
    } cases[] = {
        {"ends after signatures", std::nullopt, std::nullopt},
        {"length 0", std::string(), std::nullopt},
        {"only controls and spaces", std::string("\x02 \t"), std::nullopt},
        {"text is cleaned", std::string(" hi\x01 "), std::string("hi")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModListPlan plan = two_mods();
        plan.trailer = c.trailer;
        const auto decoded =
            decode_dayz_rules(std::vector<Rule>{chunk(1, 1, escape_mod_list(encode_mod_list(plan)))});
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->trailer, c.expected);
        EXPECT_TRUE(decoded->complete);
    }
    // A trailer length longer than the bytes left is no trailer and no error.
    Bytes list = encode_mod_list(two_mods());
    // Dropping 3 bytes leaves the trailer length pointing past the end of the data.
    list.resize(list.size() - 3);
    const auto decoded = decode_dayz_rules(std::vector<Rule>{chunk(1, 1, escape_mod_list(list))});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->trailer.has_value());
    EXPECT_TRUE(decoded->complete);
}

// Mod names are trimmed, control characters are dropped, and an invalid UTF-8 byte becomes U+FFFD
// (EF BF BD). Signatures are decoded but keep their spaces and control bytes.
TEST(DayzRules, NamesAreCleanedSignaturesOnlyDecoded) {
    ModListPlan plan;
    plan.mods = {{1, 2, 0x04, " \x01Name\xFF "}};
    plan.signatures = {" key\x01 "};
    const auto decoded =
        decode_dayz_rules(std::vector<Rule>{chunk(1, 1, escape_mod_list(encode_mod_list(plan)))});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->mods[0].name, "Name\xEF\xBF\xBD");
    EXPECT_EQ(decoded->signatures[0], " key\x01 ");
}

// find_rule matches names exactly and case-sensitively, returns the first match, and replaces
// invalid UTF-8 while keeping the leading space. timeLeft must be an unsigned 32-bit integer, with
// surrounding spaces and a leading plus allowed.
TEST(DayzRules, FindRuleAndTimeLeft) {
    const std::vector<Rule> rules{
        {"timeLeft", "12.5"}, {"requiredVersion", " 128\xFF"}, {"requiredVersion", "x"}};
    EXPECT_EQ(find_rule(rules, "requiredVersion"), " 128\xEF\xBF\xBD");
    EXPECT_FALSE(find_rule(rules, "requiredversion").has_value());
    struct Case {
        const char* value;
        std::optional<std::uint32_t> time_left;
    } cases[] = {{" 600 ", 600u},      {"12.5", std::nullopt},       {"+15", 15u},
                 {"-1", std::nullopt}, {"4294967296", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto decoded = decode_dayz_rules(std::vector<Rule>{{"timeLeft", c.value}});
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->time_left, c.time_left);
    }
}

} // namespace
} // namespace vextral::a2s
