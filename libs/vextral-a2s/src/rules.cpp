#include "vextral/a2s/rules.hpp"

#include <algorithm>

namespace vextral::a2s {

namespace {

std::string to_string(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

std::expected<std::vector<Rule>, A2sError> parse_rules(ByteView payload) {
    if (payload.empty()) {
        return std::unexpected(unexpected_end());
    }
    if (payload[0] != rules_reply_type) {
        return std::unexpected(unexpected_response(payload[0]));
    }
    if (payload.size() < 3) {
        return std::unexpected(unexpected_end());
    }
    const auto count = static_cast<std::size_t>(payload[1] | (payload[2] << 8));
    std::vector<Rule> rules;
    // The count is the server's claim; a false 65,535 must not cost a large allocation.
    rules.reserve(std::min(count, max_reserved_rules));

    PacketReader reader(payload.subspan(3));
    // Servers cut long rule lists short without fixing the count, so a rule that breaks off ends the
    // list quietly instead of failing the whole reply.
    for (std::size_t i = 0; i < count; ++i) {
        const auto name = reader.read_until_nul();
        if (!name || reader.remaining() == 0) {
            break;
        }
        const auto value = reader.read_until_nul();
        if (!value) {
            break;
        }
        rules.push_back(Rule{to_string(*name), to_string(*value)});
    }
    return rules;
}

} // namespace vextral::a2s
