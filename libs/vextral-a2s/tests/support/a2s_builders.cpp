/*
 * Builds byte payloads and datagrams for the a2s tests, plus a fake server responder.
 * rules_payload, encode_mod_list, escape_mod_list and chunk_rules produce reply bodies.
 * single_datagram, fragment_datagram and split_datagrams wrap a body as it would arrive in
 * datagrams. serve returns a Responder that answers each request with those datagrams, sending a
 * challenge first when one is configured. Multi-byte numbers are written little-endian.
 */
#include "a2s_builders.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace vextral::a2s::testing {

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Skips white space and pairs hex digits, high digit first. A final unpaired digit is dropped, so
// "a b c" gives the single byte 0xAB.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    int high = -1;
    for (const char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

std::optional<Bytes> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Returns nullopt when the file cannot be opened; otherwise it reads the whole file as binary.
    if (!in) {
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes single_datagram(ByteView payload) {
    // Four 0xFF bytes mark an unsplit datagram, and the payload follows unchanged.
    Bytes out(4, 0xFF);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes challenge_datagram(const Challenge& challenge) {
    Bytes out(4, 0xFF);
    out.push_back(challenge_reply_type);
    out.insert(out.end(), challenge.begin(), challenge.end());
    return out;
}

Bytes fragment_datagram(std::int32_t split_id, std::uint8_t total, std::uint8_t number, ByteView payload) {
    Bytes out;
    out.reserve(12 + payload.size());
    // The header is 12 bytes: the 0xFE marker bytes, the split id, the total, this fragment's
    // number, and the payload size as two bytes.
    out.insert(out.end(), {0xFE, 0xFF, 0xFF, 0xFF});
    const auto id = static_cast<std::uint32_t>(split_id);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    }
    out.push_back(total);
    out.push_back(number);
    out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<Bytes> split_datagrams(ByteView payload, std::size_t fragment_payload, std::int32_t split_id) {
    // The whole single datagram is split, including its four 0xFF bytes. A 10-byte payload becomes
    // 14 bytes, and with fragment_payload 6 that makes 3 fragments of 6, 6 and 2 bytes, numbered 0
    // to 2.
    const Bytes whole = single_datagram(payload);
    const std::size_t total = (whole.size() + fragment_payload - 1) / fragment_payload;
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < total; ++i) {
        const std::size_t begin = i * fragment_payload;
        const std::size_t size = std::min(fragment_payload, whole.size() - begin);
        out.push_back(fragment_datagram(split_id, static_cast<std::uint8_t>(total),
                                        static_cast<std::uint8_t>(i), ByteView(whole).subspan(begin, size)));
    }
    return out;
}

Bytes rules_payload(std::span<const Rule> rules) {
    Bytes out;
    out.reserve(64); // g++ 12 warns falsely when an initialiser-list vector grows
    out.push_back(rules_reply_type);
    // The rule count is written as two bytes, low byte first.
    out.push_back(static_cast<std::uint8_t>(rules.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(rules.size() >> 8));
    for (const Rule& rule : rules) {
        out.insert(out.end(), rule.name.begin(), rule.name.end());
        out.push_back(0);
        out.insert(out.end(), rule.value.begin(), rule.value.end());
        out.push_back(0);
    }
    return out;
}

namespace {

void put_le(Bytes& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void put_len_prefixed(Bytes& out, std::string_view text) {
    // Writes one length byte, then the text with no terminator.
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

Bytes encode_mod_list(const ModListPlan& plan) {
    Bytes out;
    out.reserve(256);
    out.push_back(plan.list_version);
    // The layout is: version, overflow flags, the 16-bit DLC mask, the DLC bytes, a one-byte mod
    // count, and for each mod its 4-byte hash, id length byte, id and length-prefixed name. After
    // that come the signature count, the signatures, and an optional trailer with no count or flag
    // of its own.
    out.push_back(plan.overflow_flags);
    put_le(out, plan.dlc_mask, 2);
    out.insert(out.end(), plan.dlc_bytes.begin(), plan.dlc_bytes.end());
    out.push_back(static_cast<std::uint8_t>(plan.mods.size()));
    for (const ModPlan& mod : plan.mods) {
        put_le(out, mod.hash, 4);
        out.push_back(mod.id_length_byte);
        const std::size_t length = mod.id_length_byte & 0x0Fu;
        put_le(out, mod.workshop_id, std::min<std::size_t>(length, 8));
        // Only the low nibble gives the id length. Bytes past the eighth are filler alternating
        // 0x01 and 0xFF, so a length of 11 adds 0x01, 0xFF, 0x01.
        for (std::size_t i = 8; i < length; ++i) {
            out.push_back(i % 2 == 0 ? 0x01 : 0xFF);
        }
        put_len_prefixed(out, mod.name);
    }
    out.push_back(static_cast<std::uint8_t>(plan.signatures.size()));
    for (const std::string& signature : plan.signatures) {
        put_len_prefixed(out, signature);
    }
    if (plan.trailer) {
        put_len_prefixed(out, *plan.trailer);
    }
    return out;
}

Bytes escape_mod_list(ByteView list) {
    Bytes out;
    for (const std::uint8_t byte : list) {
        // Each of 0x00, 0x01 and 0xFF becomes 0x01 followed by 0x02, 0x01 or 0x03. The escaped
        // list therefore never holds 0x00 or 0xFF, and 0x01 only ever starts an escape.
        switch (byte) {
        case 0x00:
            out.insert(out.end(), {0x01, 0x02});
            break;
        case 0x01:
            out.insert(out.end(), {0x01, 0x01});
            break;
        case 0xFF:
            out.insert(out.end(), {0x01, 0x03});
            break;
        default:
            out.push_back(byte);
        }
    }
    return out;
}

std::string chunk_name(std::uint8_t index, std::uint8_t count) {
    // The name is two bytes: the chunk index, then the chunk count.
    return std::string{static_cast<char>(index), static_cast<char>(count)};
}

std::vector<Rule> chunk_rules(ByteView escaped, std::size_t chunk_size) {
    // The count rounds up and is never below one, so an empty list still yields one rule with an
    // empty value. Indexes start at 1, so 5 bytes in chunks of 2 are named (1,3), (2,3) and (3,3).
    const std::size_t count = std::max<std::size_t>(1, (escaped.size() + chunk_size - 1) / chunk_size);
    std::vector<Rule> rules;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = std::min(i * chunk_size, escaped.size());
        const std::size_t size = std::min(chunk_size, escaped.size() - begin);
        const ByteView piece = escaped.subspan(begin, size);
        rules.push_back(Rule{chunk_name(static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(count)),
                             std::string(piece.begin(), piece.end())});
    }
    return rules;
}

std::optional<Challenge> challenge_in(ByteView request) {
    if (request.size() < 9) {
        return std::nullopt;
    }
    // The kind byte follows the four header bytes. An info request carries its challenge at offset
    // 25, and any other kind carries it at offset 5.
    const std::size_t at = request[4] == info_request_kind ? 25 : 5;
    if (request.size() < at + 4) {
        return std::nullopt;
    }
    return Challenge{request[at], request[at + 1], request[at + 2], request[at + 3]};
}

Responder serve(ServedReplies replies) {
    // The size argument is not used.
    return [replies = std::move(replies)](ByteView request, std::size_t) -> std::vector<Outgoing> {
        if (request.size() < 5) {
            return {};
        }
        // When a challenge is configured, a request that does not carry it gets a challenge reply
        // instead of data. This includes a request too short to hold one.
        if (replies.challenge && challenge_in(request) != replies.challenge) {
            return {Outgoing{challenge_datagram(*replies.challenge)}};
        }
        // An info request gets the info payload, and any other kind gets the rules payload.
        const Bytes& payload = request[4] == info_request_kind ? replies.info : replies.rules;
        if (replies.fragment_payload == 0) {
            return {Outgoing{single_datagram(payload)}};
        }
        std::vector<Outgoing> out;
        // Every fragmented reply uses split id 0x1234.
        for (Bytes& datagram : split_datagrams(payload, replies.fragment_payload, 0x1234)) {
            out.push_back(Outgoing{std::move(datagram)});
        }
        return out;
    };
}

} // namespace vextral::a2s::testing
