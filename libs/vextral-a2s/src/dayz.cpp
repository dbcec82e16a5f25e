/*
 * Decodes DayZ data from A2S replies. parse_dayz_keywords scans comma-separated keyword tokens
 * into DayzKeywords. decode_dayz_rules looks up island, requiredVersion and timeLeft by name, then
 * gathers the two-byte-named chunk rules. It orders them by index, joins and unescapes their
 * values, and reads the mod list with a PacketReader. Whether the chunks form a whole run and
 * whether overflow flags are set decide `complete`, and a read cut short keeps the mods read so
 * far. The parse_u32, parse_f32 and is_time_of_day helpers check token text strictly before any
 * value is taken.
 */
#include "vextral/a2s/dayz.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <system_error>

namespace vextral::a2s {

namespace {

// Only ASCII digits after one optional '+' pass: "+", "-5", " 7" and "12a" give nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    // A value above the uint32 range, e.g. "4294967296", fails here as result_out_of_range.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The usual decimal float text: optional sign, digits with an optional point and exponent, or
// inf/infinity/nan in any case. A value beyond the float range counts as unparsable.
std::optional<float> parse_f32(std::string_view text) {
    // from_chars takes a leading '-' but not '+', so the '+' is stripped here; "+-1" is refused so
    // that two signs never pass.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A partial parse such as "1.5x" stops short of the end and fails.
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    // A value out of float range, e.g. "1e40", fails here.
    if (ec != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Exactly "HH:MM" with hours 00-23 and minutes 00-59; "24:00" and "7:30" are not times.
bool is_time_of_day(std::string_view token) {
    if (token.size() != 5 || token[2] != ':' || !is_digit(token[0]) || !is_digit(token[1]) ||
        !is_digit(token[3]) || !is_digit(token[4])) {
        return false;
    }
    const int hours = (token[0] - '0') * 10 + (token[1] - '0');
    const int minutes = (token[3] - '0') * 10 + (token[4] - '0');
    return hours <= 23 && minutes <= 59;
}

// `value` points into the Rule, so the rules span must outlive every Chunk.
struct Chunk {
    std::uint8_t index;
    std::uint8_t count;
    const std::string* value;
};

// A chunk is a rule named by exactly two bytes [index, count] with 0 < count and index <= count.
std::optional<Chunk> chunk_of(const Rule& rule) {
    if (rule.name.size() != 2) {
        return std::nullopt;
    }
    // Name bytes are read as unsigned, e.g. name bytes 01 03 give index 1 of count 3.
    const auto index = static_cast<std::uint8_t>(rule.name[0]);
    const auto count = static_cast<std::uint8_t>(rule.name[1]);
    // Index 0 passes, so both 0-based and 1-based numbering get through; chunks_are_whole decides
    // which run is whole.
    if (count == 0 || index > count) {
        return std::nullopt;
    }
    return Chunk{index, count, &rule.value};
}

bool chunks_are_whole(const std::vector<Chunk>& chunks) {
    // Called only with nonempty, sorted, de-duplicated chunks. Indices 1,2,3 of count 3 are whole,
    // as are 0,1,2; indices 1,3 of count 3 fail on size, and mixed counts fail.
    const Chunk& first = chunks.front();
    if (first.index > 1 || chunks.size() != first.count) {
        return false;
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].count != first.count || chunks[i].index != first.index + i) {
            return false;
        }
    }
    return true;
}

std::string text_of(ByteView bytes) {
    return decode_utf8_lossy(bytes);
}

} // namespace

// Flag tokens only ever set their flag; numeric tokens overwrite the field each time they appear.
// An empty string gives one empty token that sets nothing.
DayzKeywords parse_dayz_keywords(std::string_view keywords) {
    DayzKeywords result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = keywords.find(',', start);
        const std::string_view token = trim_white_space(
            keywords.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (token == "battleye") {
            result.battleye = true;
        } else if (token == "no3rd") {
            result.no3rd = true;
        } else if (token == "external") {
            result.external = true;
        } else if (token == "privHive") {
            result.priv_hive = true;
        } else if (token == "mod") {
            result.mod = true;
        } else if (token.starts_with("lqs")) {
            // "lqs12" gives 12, while "lqsx" resets queue to 0, so the last lqs token wins even
            // when unreadable.
            result.queue = parse_u32(token.substr(3)).value_or(0);
        } else if (token.starts_with("entm")) {
            // A failed parse stores nullopt, clearing any earlier value.
            result.entm = parse_f32(token.substr(4));
        } else if (token.starts_with("etm")) {
            result.etm = parse_f32(token.substr(3));
        } else if (is_time_of_day(token)) {
            result.time_of_day = std::string(token);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return result;
}

std::optional<std::string> find_rule(std::span<const Rule> rules, std::string_view name) {
    const auto it =
        std::find_if(rules.begin(), rules.end(), [&](const Rule& rule) { return rule.name == name; });
    if (it == rules.end()) {
        return std::nullopt;
    }
    // Names compare as exact bytes, and a later rule with the same name is never seen.
    return decode_utf8_lossy(std::string_view(it->value));
}

Bytes unescape_mod_list(ByteView escaped) {
    Bytes out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const std::uint8_t byte = escaped[i];
        // A 01 at the very end has no partner and is copied as is. For example, 01 02 41 01 05
        // gives 00 41 01 05.
        if (byte != 0x01 || i + 1 == escaped.size()) {
            out.push_back(byte);
            continue;
        }
        switch (escaped[i + 1]) {
        case 0x01:
            out.push_back(0x01);
            ++i;
            break;
        case 0x02:
            out.push_back(0x00);
            ++i;
            break;
        case 0x03:
            out.push_back(0xFF);
            ++i;
            break;
        default:
            // Not an escape: the 01 stands for itself and the next byte is read on its own.
            out.push_back(byte);
            break;
        }
    }
    return out;
}

std::expected<DayzRules, A2sError> decode_dayz_rules(std::span<const Rule> rules) {
    DayzRules result;
    result.island = find_rule(rules, "island");
    result.required_version = find_rule(rules, "requiredVersion");
    // Trimmed before the digit check, so " 30 " gives 30, while "30s" leaves time_left empty.
    if (const auto time_left = find_rule(rules, "timeLeft")) {
        result.time_left = parse_u32(trim_white_space(*time_left));
    }

    std::vector<Chunk> chunks;
    for (const Rule& rule : rules) {
        if (const auto chunk = chunk_of(rule)) {
            chunks.push_back(*chunk);
        }
    }
    // No chunk rules at all is not an error: only the named fields are set, and complete stays
    // true.
    if (chunks.empty()) {
        return result;
    }
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const Chunk& a, const Chunk& b) { return a.index < b.index; });
    // Of repeated indices the first in rule order stays; stable_sort kept that order.
    chunks.erase(std::unique(chunks.begin(), chunks.end(),
                             [](const Chunk& a, const Chunk& b) { return a.index == b.index; }),
                 chunks.end());
    // Judged after de-duplication, so a repeated index alone keeps the run whole, while gaps and
    // mixed counts do not.
    const bool whole = chunks_are_whole(chunks);

    Bytes escaped;
    for (const Chunk& chunk : chunks) {
        escaped.insert(escaped.end(), chunk.value->begin(), chunk.value->end());
    }
    // Chunks whose values are all empty fail, since there is nothing to read.
    if (escaped.empty()) {
        return std::unexpected(invalid_dayz_rules(unreadable_mod_list));
    }
    const Bytes list = unescape_mod_list(escaped);
    PacketReader reader(list);

    // Any read that runs out from here on: the mods read so far stand, marked incomplete.
    const auto cut_short = [&]() -> std::expected<DayzRules, A2sError> {
        if (result.mods.empty()) {
            return std::unexpected(invalid_dayz_rules(unreadable_mod_list));
        }
        result.complete = false;
        return result;
    };

    const auto header = reader.read_bytes(4);
    if (!header) {
        return cut_short();
    }
    // The 4-byte header is list version, overflow flags and the DLC mask in little-endian order.
    result.list_version = (*header)[0];
    result.overflow_flags = (*header)[1];
    result.dlc_mask = static_cast<std::uint16_t>((*header)[2] | ((*header)[3] << 8));
    // Skips 4 bytes per set bit of the mask; e.g. mask 0x0005 has two bits set, so 8 bytes are
    // skipped.
    if (!reader.read_bytes(4 * static_cast<std::size_t>(std::popcount(result.dlc_mask)))) {
        return cut_short();
    }
    const auto mod_count = reader.read_u8();
    if (!mod_count) {
        return cut_short();
    }
    result.mods.reserve(*mod_count);
    for (unsigned i = 0; i < *mod_count; ++i) {
        const auto hash = read_u32(reader);
        if (!hash) {
            return cut_short();
        }
        const auto id_length_byte = reader.read_u8();
        if (!id_length_byte) {
            return cut_short();
        }
        // Low nibble: id length; the high nibble carries flags we do not use.
        const auto id_bytes = reader.read_bytes(*id_length_byte & 0x0Fu);
        if (!id_bytes) {
            return cut_short();
        }
        std::uint64_t workshop_id = 0;
        // Only the first 8 bytes build the id, little-endian: bytes 01 02 give 513.
        for (std::size_t b = 0; b < std::min<std::size_t>(id_bytes->size(), 8); ++b) {
            workshop_id |= static_cast<std::uint64_t>((*id_bytes)[b]) << (8 * b);
        }
        const auto name = read_len_prefixed(reader);
        if (!name) {
            return cut_short();
        }
        result.mods.push_back(DayzMod{*hash, workshop_id, sanitize_text(*name)});
    }
    const auto signature_count = reader.read_u8();
    if (!signature_count) {
        return cut_short();
    }
    for (unsigned i = 0; i < *signature_count; ++i) {
        const auto signature = read_len_prefixed(reader);
        if (!signature) {
            return cut_short();
        }
        // Signatures are UTF-8 decoded only, not passed through sanitize_text.
        result.signatures.push_back(text_of(*signature));
    }
    // A missing trailer does not cut the list short, and a trailer empty after cleaning stays
    // unset.
    if (const auto trailer = read_len_prefixed(reader)) {
        std::string text = sanitize_text(*trailer);
        if (!text.empty()) {
            result.trailer = std::move(text);
        }
    }
    // Everything was read, yet, for example, overflow flags 0x01 still make the list incomplete.
    result.complete = whole && result.overflow_flags == 0;
    return result;
}

} // namespace vextral::a2s
