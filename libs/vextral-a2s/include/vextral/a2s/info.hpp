#pragma once

#include "vextral/a2s/error.hpp"
#include "vextral/a2s/packet_reader.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vextral::a2s {

inline constexpr std::uint8_t info_reply_type = 0x49; // 'I'

// The A2S_INFO reply in reply order. Texts are cleaned by sanitize_text. The SourceTV port and
// name (extra-data flag 0x40) are read and dropped.
struct A2sInfo {
    std::uint8_t protocol = 0;
    std::string name;
    std::string map;
    std::string folder;
    std::string game;
    std::uint16_t app_id = 0;
    std::uint8_t players = 0;
    std::uint8_t max_players = 0;
    std::uint8_t bots = 0;
    std::uint8_t server_type = 0;
    std::uint8_t environment = 0;
    bool visibility = false; // password protected
    bool vac = false;
    std::string version;
    std::optional<std::uint16_t> game_port;
    std::optional<std::uint64_t> steam_id;
    std::string keywords; // empty when the reply has no keywords
    std::optional<std::uint64_t> game_id;

    friend bool operator==(const A2sInfo&, const A2sInfo&) = default;
};

// Parses the payload of an A2S_INFO exchange (first byte 0x49). UnexpectedResponse for another
// type byte, UnexpectedEnd for a field cut short.
[[nodiscard]] std::expected<A2sInfo, A2sError> parse_info(ByteView payload);

} // namespace vextral::a2s
