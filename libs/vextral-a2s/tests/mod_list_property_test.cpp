/*
 * Property checks for decode_dayz_rules. random_list draws a mod list plan from a seeded
 * generator, the builders encode and escape it, and chunk_rules cuts it into named rules that the
 * decoder must turn back into the same plan. A second check removes one chunk and requires that
 * the result is never reported complete. Fixed seeds make each run draw the same lists, so a
 * failing round can be found again from its SCOPED_TRACE number.
 */
#include "a2s_builders.hpp"
#include "vextral/a2s/dayz.hpp"

#include <algorithm>
#include <bit>
#include <gtest/gtest.h>
#include <random>

namespace vextral::a2s {
namespace {

using testing::chunk_rules;
using testing::encode_mod_list;
using testing::escape_mod_list;
using testing::ModListPlan;
using testing::ModPlan;

// Bytes that collide with the escape scheme come up far more often than chance would have them.
std::uint8_t tricky_byte(std::mt19937_64& rng) {
    static constexpr std::uint8_t favourites[] = {0x00, 0x01, 0xFF, 0x02, 0x03};
    // Two draws in three pick from favourites. 0x00, 0x01 and 0xFF are the bytes escape_mod_list
    // rewrites, and 0x02 and 0x03 are the second bytes of its escapes.
    if (rng() % 3 != 0) {
        return favourites[rng() % std::size(favourites)];
    }
    return static_cast<std::uint8_t>(rng());
}

std::uint64_t tricky_number(std::mt19937_64& rng, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Byte i goes into bits 8*i and up, so the number is little-endian, matching put_le. With
        // bytes = 2 the value stays below 65536.
        value |= static_cast<std::uint64_t>(tricky_byte(rng)) << (8 * i);
    }
    return value;
}

// Texts that sanitize_text leaves as they are: printable ASCII and a few multi-byte characters,
// with no white space at either end.
std::string clean_text(std::mt19937_64& rng, std::size_t max_length) {
    static constexpr std::string_view pieces[] = {
        "a", "Z", "0", "-", "_", " ", "'", "\xC3\xA9", "\xE2\x96\x88", "\xF0\x9F\x98\x80", "\xD0\x96"};
    std::string text;
    // The target length is 0 to max_length bytes. A multi-byte piece that would pass max_length
    // ends the loop, so the text may fall short of the target but never exceeds max_length.
    const std::size_t target = rng() % (max_length + 1);
    while (text.size() < target) {
        const std::string_view piece = pieces[rng() % std::size(pieces)];
        if (text.size() + piece.size() > max_length) {
            break;
        }
        text += piece;
    }
    const auto first = text.find_first_not_of(' ');
    // An empty or all-space text becomes "x", so clean_text never returns an empty string.
    if (first == std::string::npos) {
        return "x";
    }
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    return text;
}

ModListPlan random_list(std::mt19937_64& rng) {
    ModListPlan plan;
    plan.list_version = tricky_byte(rng);
    plan.dlc_mask = static_cast<std::uint16_t>(tricky_number(rng, 2));
    // The plan gets four DLC bytes per set bit of the mask, so a mask of 0x0003 gets eight bytes.
    for (int i = 0; i < 4 * std::popcount(plan.dlc_mask); ++i) {
        plan.dlc_bytes.push_back(tricky_byte(rng));
    }
    // Each plan gets 1 to 255 mods, so the count fits the single byte that encode_mod_list writes
    // for it.
    const std::size_t mods = 1 + rng() % 255;
    for (std::size_t i = 0; i < mods; ++i) {
        ModPlan mod;
        mod.hash = static_cast<std::uint32_t>(tricky_number(rng, 4));
        // The low nibble of id_length_byte claims 1 to 15 id bytes, but at most 8 of them carry
        // workshop_id. For lengths of 9 and up, encode_mod_list adds filler, and the round trip
        // still expects the same workshop_id back. The high nibble is random.
        const std::size_t id_bytes = 1 + rng() % 15;
        mod.workshop_id = tricky_number(rng, std::min<std::size_t>(id_bytes, 8));
        mod.id_length_byte = static_cast<std::uint8_t>((tricky_byte(rng) & 0xF0u) | id_bytes);
        mod.name = clean_text(rng, 40);
        plan.mods.push_back(std::move(mod));
    }
    const std::size_t signatures = rng() % 30;
    for (std::size_t i = 0; i < signatures; ++i) {
        plan.signatures.push_back(clean_text(rng, 20));
    }
    if (rng() % 2 == 0) {
        plan.trailer = clean_text(rng, 200);
    }
    return plan;
}

// Every random list, escaped, cut into chunks of any size and shuffled among ordinary rules,
// decodes back to the same mods, signatures and trailer, and counts as complete.
TEST(ModListProperty, RandomListsRoundTripWholeAndComplete) {
    std::mt19937_64 rng(0x5eed'a25u);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const ModListPlan plan = random_list(rng);
        const Bytes escaped = escape_mod_list(encode_mod_list(plan));
        // Chunk sizes from 1 byte up to the whole list, kept to at most 255 chunks.
        const std::size_t min_chunk = (escaped.size() + 254) / 255;
        // For a 1000-byte escaped list, min_chunk is 4, giving at most 250 chunks. rng() %
        // escaped.size() needs a non-empty list, which encode_mod_list always gives because it
        // writes the version, flags, mask and counts.
        const std::size_t chunk_size = std::max(min_chunk, 1 + rng() % escaped.size());
        std::vector<Rule> rules = chunk_rules(escaped, chunk_size);
        // Ordinary rules are mixed in and shuffled, so chunks must be found by name, not by
        // position. The timeLeft rule comes back as time_left 15.
        rules.push_back({"island", "chernarusplus"});
        rules.push_back({"timeLeft", "15"});
        rules.push_back({"dedicated", "1"});
        std::shuffle(rules.begin(), rules.end(), rng);

        const auto decoded = decode_dayz_rules(rules);
        ASSERT_TRUE(decoded.has_value()) << display_a2s_error(decoded.error());
        EXPECT_TRUE(decoded->complete);
        EXPECT_EQ(decoded->list_version, plan.list_version);
        EXPECT_EQ(decoded->dlc_mask, plan.dlc_mask);
        ASSERT_EQ(decoded->mods.size(), plan.mods.size());
        for (std::size_t i = 0; i < plan.mods.size(); ++i) {
            EXPECT_EQ(decoded->mods[i],
                      (DayzMod{plan.mods[i].hash, plan.mods[i].workshop_id, plan.mods[i].name}));
        }
        EXPECT_EQ(decoded->signatures, plan.signatures);
        // The decoder is expected to report no trailer when the plan has none or an empty one.
        EXPECT_EQ(decoded->trailer, plan.trailer && !plan.trailer->empty() ? plan.trailer : std::nullopt);
        EXPECT_EQ(decoded->time_left, 15u);
        // Stopping after the first failing round keeps one bad list from repeating its failures
        // over hundreds of rounds.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

// Dropping any one chunk of a multi-chunk list never yields a list reported complete.
TEST(ModListProperty, MissingChunkIsNeverComplete) {
    std::mt19937_64 rng(0xc0ffee);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const Bytes escaped = escape_mod_list(encode_mod_list(random_list(rng)));
        // Chunks of up to half the list make two or more chunks likely, and ceil(size/255) still
        // keeps the count within a byte. Single-chunk lists are skipped because removing their
        // only chunk leaves nothing.
        const std::size_t chunk_size = std::max<std::size_t>(
            (escaped.size() + 254) / 255, 1 + rng() % std::max<std::size_t>(1, escaped.size() / 2));
        std::vector<Rule> rules = chunk_rules(escaped, chunk_size);
        if (rules.size() < 2) {
            continue;
        }
        rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(rng() % rules.size()));
        const auto decoded = decode_dayz_rules(rules);
        // Either outcome passes: a decoded list that is not complete, or a refusal with
        // InvalidDayzRules.
        if (decoded.has_value()) {
            EXPECT_FALSE(decoded->complete);
        } else {
            EXPECT_EQ(decoded.error().code, A2sErrorCode::InvalidDayzRules);
        }
    }
}

} // namespace
} // namespace vextral::a2s
