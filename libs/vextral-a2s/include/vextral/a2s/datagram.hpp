#pragma once

#include "vextral/a2s/error.hpp"
#include "vextral/a2s/packet_reader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace vextral::a2s {

inline constexpr std::uint8_t info_request_kind = 0x54;    // 'T', A2S_INFO
inline constexpr std::uint8_t rules_request_kind = 0x56;   // 'V', A2S_RULES
inline constexpr std::uint8_t challenge_reply_type = 0x41; // 'A', S2C_CHALLENGE

// Largest datagram a reply may use; anything bigger is refused, never parsed truncated.
inline constexpr std::size_t max_datagram_bytes = 2800;

using Challenge = std::array<std::uint8_t, 4>;

// The request datagram of `kind`: A2S_INFO is the 25-byte "Source Engine Query" form plus the
// challenge when one is known; every other kind uses the 9-byte A2S_RULES layout, with
// FF FF FF FF standing for "no challenge yet".
[[nodiscard]] Bytes build_request(std::uint8_t kind, const std::optional<Challenge>& challenge);

// The challenge carried by a reply payload: at least 5 bytes starting with 0x41.
[[nodiscard]] std::optional<Challenge> challenge_of(ByteView payload);

// Collects the datagrams of one reply. Each accepted datagram either completes the reply (its
// payload, reassembled when split) or asks for the next one under the same deadline.
class SplitAssembler {
public:
    // An error ends the exchange: no datagram is ever skipped.
    [[nodiscard]] std::expected<std::optional<Bytes>, A2sError> accept(ByteView datagram);

private:
    std::optional<std::int32_t> split_id_;
    std::vector<std::optional<Bytes>> slots_;
};

} // namespace vextral::a2s
