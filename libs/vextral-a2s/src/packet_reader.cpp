/*
 * PacketReader is a cursor over a byte view. Each read here first checks how many bytes are left,
 * and when too few remain it returns unexpected_end and leaves the position where it was. Free
 * functions build on the reader: little-endian integers through read_le, NUL-terminated fields,
 * length-prefixed blobs, and read_c_string, which turns a raw field into text through
 * sanitize_text. The text path decodes the bytes one code point at a time with decode_one and
 * writes each kept code point back with append_utf8, so its output is always valid UTF-8. It then
 * trims Unicode white space from both ends.
 */
#include "vextral/a2s/packet_reader.hpp"

#include <algorithm>

namespace vextral::a2s {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Decodes one code point at `at`; returns it and its length, or U+FFFD and the length of the
// maximal subpart of an ill-formed sequence (at least 1), per Unicode 15 table 3-7.
struct Decoded {
    char32_t code_point;
    std::size_t length;
    bool valid;
};

// Lead bytes C2..DF, E0..EF and F0..F4 start two-, three- and four-byte sequences. The narrowed
// lo/hi bounds on the second byte for E0, ED, F0 and F4 reject overlong forms, surrogates and
// values above U+10FFFF. On failure the length is the number of bytes accepted so far, at least 1.
// For E2 82 41 it returns U+FFFD with length 2, so 41 is decoded next on its own.
Decoded decode_one(const unsigned char* s, std::size_t size) {
    const unsigned char b0 = s[0];
    if (b0 < 0x80) {
        return {b0, 1, true};
    }
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07u;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return {replacement_character, 1, false};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        // A sequence cut off by the end of the buffer gives one U+FFFD that covers the bytes that
        // were there.
        if (i >= size) {
            return {replacement_character, i, false};
        }
        const unsigned char b = s[i];
        const unsigned char low = (i == 1) ? lo : static_cast<unsigned char>(0x80);
        const unsigned char high = (i == 1) ? hi : static_cast<unsigned char>(0xBF);
        if (b < low || b > high) {
            return {replacement_character, i, false};
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {cp, need + 1, true};
}

// Takes a scalar value as decode_one produces it. U+FFFD needs three bytes, so the output can grow
// past the input size that decode reserves.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Unicode White_Space (PropList.txt).
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Drops the C0 controls (tab and newline included), DEL, the C1 range and U+FEFF. The U+FFFD that
// stands for bad input is kept.
bool is_dropped(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFEFF;
}

template <typename Keep> std::string decode(const unsigned char* data, std::size_t size, Keep keep) {
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const Decoded d = decode_one(data + i, size - i);
        if (keep(d.code_point)) {
            append_utf8(out, d.code_point);
        }
        // decode_one always reports a length of at least 1, so this loop always ends.
        i += d.length;
    }
    return out;
}

} // namespace

std::expected<std::uint8_t, A2sError> PacketReader::read_u8() {
    if (remaining() < 1) {
        return std::unexpected(unexpected_end());
    }
    return bytes_[pos_++];
}

std::expected<ByteView, A2sError> PacketReader::read_bytes(std::size_t count) {
    if (remaining() < count) {
        return std::unexpected(unexpected_end());
    }
    const ByteView view = bytes_.subspan(pos_, count);
    pos_ += count;
    return view;
}

// On "ab\0c" it returns "ab" and moves 3 bytes, past the NUL. With no NUL at all the position
// stays unchanged.
std::expected<ByteView, A2sError> PacketReader::read_until_nul() {
    const ByteView tail = rest();
    const auto nul = std::find(tail.begin(), tail.end(), std::uint8_t{0});
    if (nul == tail.end()) {
        return std::unexpected(unexpected_end());
    }
    const auto length = static_cast<std::size_t>(nul - tail.begin());
    pos_ += length + 1;
    return tail.first(length);
}

namespace {

template <typename T> std::expected<T, A2sError> read_le(PacketReader& reader) {
    const auto bytes = reader.read_bytes(sizeof(T));
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Byte i is shifted left by 8*i, so the bytes 34 12 read as 0x1234.
        value = static_cast<T>(value | (static_cast<T>((*bytes)[i]) << (8 * i)));
    }
    return value;
}

} // namespace

std::expected<std::uint16_t, A2sError> read_u16(PacketReader& reader) {
    return read_le<std::uint16_t>(reader);
}
std::expected<std::uint32_t, A2sError> read_u32(PacketReader& reader) {
    return read_le<std::uint32_t>(reader);
}
std::expected<std::uint64_t, A2sError> read_u64(PacketReader& reader) {
    return read_le<std::uint64_t>(reader);
}

std::expected<std::string, A2sError> read_c_string(PacketReader& reader) {
    const auto raw = reader.read_until_nul();
    if (!raw) {
        return std::unexpected(raw.error());
    }
    return sanitize_text(*raw);
}

std::expected<ByteView, A2sError> read_len_prefixed(PacketReader& reader) {
    // Reads through a copy and commits it only once both the length byte and that many bytes fit.
    // So 03 61 62 fails with the reader still on the length byte.
    PacketReader probe = reader;
    const auto length = probe.read_u8();
    if (!length) {
        return std::unexpected(length.error());
    }
    const auto bytes = probe.read_bytes(*length);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    reader = probe;
    return *bytes;
}

std::string decode_utf8_lossy(ByteView bytes) {
    // Keeps every code point, controls included. Only ill-formed bytes change, each into U+FFFD.
    return decode(bytes.data(), bytes.size(), [](char32_t) { return true; });
}

std::string decode_utf8_lossy(std::string_view bytes) {
    return decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                  [](char32_t) { return true; });
}

std::string sanitize_text(ByteView bytes) {
    const std::string kept = decode(bytes.data(), bytes.size(), [](char32_t cp) { return !is_dropped(cp); });
    // Trimming runs after the dropping, so white space that sat behind a dropped control at either
    // end is trimmed as well.
    return std::string(trim_white_space(kept));
}

std::string_view trim_white_space(std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_one(data + begin, text.size() - begin);
        if (!d.valid || !is_white_space(d.code_point)) {
            break;
        }
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point (at most 4 bytes).
        std::size_t start = end - 1;
        // Walks back over at most three continuation bytes. For a trailing U+3000 (E3 80 80),
        // start lands on E3, and that decode must reach exactly to end to count.
        while (start > begin && end - start < 4 && (data[start] & 0xC0) == 0x80) {
            --start;
        }
        const Decoded d = decode_one(data + start, end - start);
        // An ill-formed tail, or a decode that stops short of end, ends the trimming and keeps
        // those bytes.
        if (!d.valid || d.length != end - start || !is_white_space(d.code_point)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace vextral::a2s
