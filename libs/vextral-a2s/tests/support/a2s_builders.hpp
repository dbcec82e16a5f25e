#pragma once

#include "fake_a2s_server.hpp"
#include "vextral/a2s/datagram.hpp"
#include "vextral/a2s/packet_reader.hpp"
#include "vextral/a2s/rules.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Builders for what a server sends: datagrams, split fragments, rules payloads and DayZ's escaped
// mod list. Shared by the tests, the fake server's scripts, the benchmarks and the fuzz seeds.
namespace vextral::a2s::testing {

[[nodiscard]] Bytes bytes_of(std::string_view text);
// Hex text to bytes; white space is ignored.
[[nodiscard]] Bytes from_hex(std::string_view hex);
[[nodiscard]] std::optional<Bytes> read_file(const std::string& path);

// FF FF FF FF followed by the payload.
[[nodiscard]] Bytes single_datagram(ByteView payload);
[[nodiscard]] Bytes challenge_datagram(const Challenge& challenge);
// FE FF FF FF, id, total, number, a size field (the payload's size), payload.
[[nodiscard]] Bytes fragment_datagram(std::int32_t split_id, std::uint8_t total, std::uint8_t number,
                                      ByteView payload);
// The Source engine's split form of a reply: FF FF FF FF + payload cut into fragments of at
// most `fragment_payload` bytes.
[[nodiscard]] std::vector<Bytes> split_datagrams(ByteView payload, std::size_t fragment_payload,
                                                 std::int32_t split_id);

// 0x45, the u16 count, then each rule as name NUL value NUL.
[[nodiscard]] Bytes rules_payload(std::span<const Rule> rules);

struct ModPlan {
    std::uint32_t hash = 0;
    std::uint64_t workshop_id = 0;
    // Low nibble: how many id bytes follow; the first min(L, 8) carry the id, the rest are filler.
    std::uint8_t id_length_byte = 0x04;
    std::string name;
};

struct ModListPlan {
    std::uint8_t list_version = 2;
    std::uint8_t overflow_flags = 0;
    std::uint16_t dlc_mask = 0;
    Bytes dlc_bytes; // 4 per set bit of dlc_mask
    std::vector<ModPlan> mods;
    std::vector<std::string> signatures;
    std::optional<std::string> trailer;
};

// The unescaped list bytes in DayZ's layout.
[[nodiscard]] Bytes encode_mod_list(const ModListPlan& plan);
// DayZ's escapes: 00 -> 01 02, 01 -> 01 01, FF -> 01 03.
[[nodiscard]] Bytes escape_mod_list(ByteView list);
// Rules named [1, n] .. [n, n] holding the escaped list in pieces of `chunk_size` bytes.
[[nodiscard]] std::vector<Rule> chunk_rules(ByteView escaped, std::size_t chunk_size);
[[nodiscard]] std::string chunk_name(std::uint8_t index, std::uint8_t count);

// Scripts for the fake server.
struct ServedReplies {
    Bytes info;  // payload, answered to A2S_INFO
    Bytes rules; // payload, answered to A2S_RULES
    // When set, a request without exactly these challenge bytes is answered with the challenge.
    std::optional<Challenge> challenge;
    // 0: one datagram per reply; otherwise Source split fragments of this many payload bytes.
    std::size_t fragment_payload = 0;
};
[[nodiscard]] Responder serve(ServedReplies replies);

// The challenge bytes a request carries, if any (bytes 25-28 of A2S_INFO, 5-8 of others).
[[nodiscard]] std::optional<Challenge> challenge_in(ByteView request);

} // namespace vextral::a2s::testing
