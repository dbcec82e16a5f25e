/*
 * Parses an A2S_INFO reply payload, starting at its type byte, into an A2sInfo. After the type
 * check it reads, in order, the protocol byte, four NUL-terminated strings, a little-endian app
 * id, seven one-byte fields and the version string, all through PacketReader and its helpers, with
 * every string passing through sanitize_text. A reply that ends right after the version is
 * accepted as it is. Otherwise one flag byte chooses which optional fields follow. Any field that
 * is cut short returns the reader's unexpected_end error.
 */
#include "vextral/a2s/info.hpp"

namespace vextral::a2s {

namespace {

// Extra-data flag bits of A2S_INFO (Valve "Server queries", A2S_INFO response, EDF).
constexpr std::uint8_t edf_game_port = 0x80;
// parse_info tests these bits in the wire order of the fields they announce (game port, steam id,
// source_tv, keywords, game id), not in bit order. Changing the order of the tests would read
// fields at the wrong offsets.
constexpr std::uint8_t edf_steam_id = 0x10;
constexpr std::uint8_t edf_source_tv = 0x40;
constexpr std::uint8_t edf_keywords = 0x20;
constexpr std::uint8_t edf_game_id = 0x01;

} // namespace

std::expected<A2sInfo, A2sError> parse_info(ByteView payload) {
    if (payload.empty()) {
        return std::unexpected(unexpected_end());
    }
    if (payload[0] != info_reply_type) {
        return std::unexpected(unexpected_response(payload[0]));
    }
    // A lone type byte has no protocol byte after it, so this is an unexpected end and not a wrong
    // type.
    if (payload.size() < 2) {
        return std::unexpected(unexpected_end());
    }
    A2sInfo info;
    info.protocol = payload[1];
    PacketReader reader(payload.subspan(2));

    for (std::string* text : {&info.name, &info.map, &info.folder, &info.game}) {
        auto value = read_c_string(reader);
        if (!value) {
            return std::unexpected(value.error());
        }
        *text = std::move(*value);
    }
    const auto app_id = read_u16(reader);
    if (!app_id) {
        return std::unexpected(app_id.error());
    }
    info.app_id = *app_id;

    const auto fixed = reader.read_bytes(7);
    if (!fixed) {
        return std::unexpected(fixed.error());
    }
    info.players = (*fixed)[0];
    info.max_players = (*fixed)[1];
    info.bots = (*fixed)[2];
    info.server_type = (*fixed)[3];
    info.environment = (*fixed)[4];
    // Only a byte equal to 1 sets these two flags. Both 0 and any other value read as false.
    info.visibility = (*fixed)[5] == 1;
    info.vac = (*fixed)[6] == 1;

    auto version = read_c_string(reader);
    if (!version) {
        return std::unexpected(version.error());
    }
    info.version = std::move(*version);

    if (reader.remaining() == 0) {
        return info;
    }
    // remaining() is nonzero here, so this read cannot fail and the dereference always has a
    // value.
    const std::uint8_t flags = *reader.read_u8();
    if (flags & edf_game_port) {
        const auto port = read_u16(reader);
        if (!port) {
            return std::unexpected(port.error());
        }
        info.game_port = *port;
    }
    if (flags & edf_steam_id) {
        const auto id = read_u64(reader);
        if (!id) {
            return std::unexpected(id.error());
        }
        info.steam_id = *id;
    }
    // Both source_tv fields are consumed only to step past them, so that the keywords and the game
    // id are read at their right offsets. A2sInfo keeps neither of them.
    if (flags & edf_source_tv) {
        const auto tv_port = read_u16(reader);
        if (!tv_port) {
            return std::unexpected(tv_port.error());
        }
        const auto tv_name = reader.read_until_nul();
        if (!tv_name) {
            return std::unexpected(tv_name.error());
        }
    }
    if (flags & edf_keywords) {
        auto keywords = read_c_string(reader);
        if (!keywords) {
            return std::unexpected(keywords.error());
        }
        info.keywords = std::move(*keywords);
    }
    if (flags & edf_game_id) {
        const auto id = read_u64(reader);
        if (!id) {
            return std::unexpected(id.error());
        }
        info.game_id = *id;
    }
    return info;
}

} // namespace vextral::a2s
