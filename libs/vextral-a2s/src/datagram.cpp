#include "vextral/a2s/datagram.hpp"

#include <algorithm>
#include <string_view>

namespace vextral::a2s {

namespace {

constexpr std::int32_t single_packet_header = -1; // FF FF FF FF
constexpr std::int32_t split_packet_header = -2;  // FE FF FF FF
constexpr std::string_view info_query_text{"Source Engine Query\0", 20};

std::int32_t read_i32(ByteView bytes) {
    const auto value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                       (static_cast<std::uint32_t>(bytes[2]) << 16) |
                       (static_cast<std::uint32_t>(bytes[3]) << 24);
    return static_cast<std::int32_t>(value);
}

} // namespace

Bytes build_request(std::uint8_t kind, const std::optional<Challenge>& challenge) {
    Bytes request;
    // Reserved up front: g++ 12 warns falsely (array-bounds) when an initialiser-list vector grows.
    request.reserve(5 + info_query_text.size() + 4);
    request.assign(4, 0xFF);
    request.push_back(kind);
    if (kind == info_request_kind) {
        request.insert(request.end(), info_query_text.begin(), info_query_text.end());
        if (challenge) {
            request.insert(request.end(), challenge->begin(), challenge->end());
        }
        return request;
    }
    const Challenge none{0xFF, 0xFF, 0xFF, 0xFF};
    const Challenge& sent = challenge ? *challenge : none;
    request.insert(request.end(), sent.begin(), sent.end());
    return request;
}

std::optional<Challenge> challenge_of(ByteView payload) {
    if (payload.size() < 5 || payload[0] != challenge_reply_type) {
        return std::nullopt;
    }
    // Sent back byte for byte: the server compares bytes, so no reinterpretation of their order.
    return Challenge{payload[1], payload[2], payload[3], payload[4]};
}

std::expected<std::optional<Bytes>, A2sError> SplitAssembler::accept(ByteView datagram) {
    if (datagram.size() < 4) {
        return std::unexpected(unexpected_end());
    }
    const std::int32_t header = read_i32(datagram);
    if (header == single_packet_header) {
        // A whole reply wins over any fragments collected so far; they are dropped.
        split_id_.reset();
        slots_.clear();
        const ByteView payload = datagram.subspan(4);
        return Bytes(payload.begin(), payload.end());
    }
    if (header != split_packet_header) {
        return std::unexpected(invalid_header());
    }
    if (datagram.size() < 8) {
        return std::unexpected(unexpected_end());
    }
    const std::int32_t id = read_i32(datagram.subspan(4));
    // Bit 31 of the split id marks a bzip2-compressed reply (Valve "Server queries", multi-packet
    // response format); only uncompressed split replies are accepted.
    if (id < 0) {
        return std::unexpected(bzip2_unsupported());
    }
    if (datagram.size() < 12) {
        return std::unexpected(unexpected_end());
    }
    const std::uint8_t total = datagram[8];
    const std::uint8_t number = datagram[9];
    if (number >= total) {
        return std::unexpected(split_inconsistent(split_bad_index));
    }
    if (split_id_) {
        if (*split_id_ != id) {
            return std::unexpected(split_inconsistent(split_mixed_ids));
        }
        if (slots_.size() != total) {
            return std::unexpected(split_inconsistent(split_total_changed));
        }
    } else {
        split_id_ = id;
        slots_.assign(total, std::nullopt);
    }
    const ByteView payload = datagram.subspan(12);
    slots_[number] = Bytes(payload.begin(), payload.end());

    if (!std::all_of(slots_.begin(), slots_.end(), [](const auto& slot) { return slot.has_value(); })) {
        return std::optional<Bytes>{};
    }
    Bytes joined;
    for (const auto& slot : slots_) {
        joined.insert(joined.end(), slot->begin(), slot->end());
    }
    split_id_.reset();
    slots_.clear();
    // Source servers repeat the single-packet header inside fragment 0; other engines do not.
    if (joined.size() >= 4 && read_i32(joined) == single_packet_header) {
        joined.erase(joined.begin(), joined.begin() + 4);
    }
    return std::optional<Bytes>{std::move(joined)};
}

} // namespace vextral::a2s
