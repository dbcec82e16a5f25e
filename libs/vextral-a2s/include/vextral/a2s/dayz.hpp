#pragma once

#include "vextral/a2s/error.hpp"
#include "vextral/a2s/packet_reader.hpp"
#include "vextral/a2s/rules.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::a2s {

// DayZ's settings carried as comma-separated tokens in the A2S_INFO keywords.
struct DayzKeywords {
    bool battleye = false;
    bool no3rd = false;
    bool external = false;
    bool priv_hive = false;
    bool mod = false;
    std::uint32_t queue = 0;
    std::optional<float> etm;
    std::optional<float> entm;
    std::optional<std::string> time_of_day; // "HH:MM"

    friend bool operator==(const DayzKeywords&, const DayzKeywords&) = default;
};

struct DayzMod {
    std::uint32_t hash = 0;
    std::uint64_t workshop_id = 0;
    std::string name; // cleaned by sanitize_text

    friend bool operator==(const DayzMod&, const DayzMod&) = default;
};

struct DayzRules {
    std::vector<DayzMod> mods;
    std::vector<std::string> signatures; // UTF-8 decoded with replacement, not cleaned
    std::optional<std::string> trailer;
    std::optional<std::string> island;
    std::optional<std::string> required_version;
    std::optional<std::uint32_t> time_left;
    std::uint16_t dlc_mask = 0;
    bool complete = true;
    std::uint8_t list_version = 0;
    std::uint8_t overflow_flags = 0;

    friend bool operator==(const DayzRules&, const DayzRules&) = default;
};

// Never fails: unknown tokens are ignored, and a repeated setting token wins, also when it resets.
[[nodiscard]] DayzKeywords parse_dayz_keywords(std::string_view keywords);

// Decodes the mod list spread over the two-byte [index, count] rules, plus island,
// requiredVersion and timeLeft. A list that breaks off after its first mod is returned with
// `complete` false; an empty list or one that breaks off before a whole mod fails with
// InvalidDayzRules "unreadable mod list".
[[nodiscard]] std::expected<DayzRules, A2sError> decode_dayz_rules(std::span<const Rule> rules);

// The value of the first rule named exactly `name`, as UTF-8 with replacement, neither trimmed
// nor cleaned.
[[nodiscard]] std::optional<std::string> find_rule(std::span<const Rule> rules, std::string_view name);

// Resolves DayZ's byte escapes in the concatenated chunk values: 01 01 -> 01, 01 02 -> 00,
// 01 03 -> FF; any other pair and a final lone 01 stand for themselves.
[[nodiscard]] Bytes unescape_mod_list(ByteView escaped);

} // namespace vextral::a2s
