#pragma once

#include "vextral/a2s/error.hpp"
#include "vextral/a2s/packet_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vextral::a2s {

inline constexpr std::uint8_t rules_reply_type = 0x45; // 'E'

// Whatever count a reply announces, no more than this many entries are reserved up front.
inline constexpr std::size_t max_reserved_rules = 512;

// One A2S_RULES entry. Name and value are the raw bytes as received, without the NUL: DayZ puts its
// encoded mod list into rule values, so nothing may decode or clean them here.
struct Rule {
    std::string name;
    std::string value;

    friend bool operator==(const Rule&, const Rule&) = default;
};

// Parses the payload of an A2S_RULES exchange (first byte 0x45). A reply that announces more rules
// than it carries yields the complete ones. UnexpectedResponse for another type byte,
// UnexpectedEnd when the count is missing.
[[nodiscard]] std::expected<std::vector<Rule>, A2sError> parse_rules(ByteView payload);

} // namespace vextral::a2s
