#pragma once

#include "vextral/a2s/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::a2s {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A bounds-tested cursor over a reply. Every read either returns its value and moves past it,
// or fails with UnexpectedEnd and leaves the position where it was. Numbers are little-endian.
class PacketReader {
public:
    explicit PacketReader(ByteView bytes) noexcept : bytes_(bytes) {}

    [[nodiscard]] std::size_t position() const noexcept { return pos_; }
    [[nodiscard]] std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
    [[nodiscard]] ByteView rest() const noexcept { return bytes_.subspan(pos_); }

    [[nodiscard]] std::expected<std::uint8_t, A2sError> read_u8();
    // The next `count` bytes as a view into the reply.
    [[nodiscard]] std::expected<ByteView, A2sError> read_bytes(std::size_t count);
    // The bytes before the next NUL, raw; the position moves past the NUL.
    [[nodiscard]] std::expected<ByteView, A2sError> read_until_nul();

private:
    ByteView bytes_;
    std::size_t pos_ = 0;
};

[[nodiscard]] std::expected<std::uint16_t, A2sError> read_u16(PacketReader& reader);
[[nodiscard]] std::expected<std::uint32_t, A2sError> read_u32(PacketReader& reader);
[[nodiscard]] std::expected<std::uint64_t, A2sError> read_u64(PacketReader& reader);
// The text up to the next NUL, cleaned by sanitize_text; UnexpectedEnd when no NUL follows.
[[nodiscard]] std::expected<std::string, A2sError> read_c_string(PacketReader& reader);
// One length byte L, then L raw bytes; UnexpectedEnd when either is missing.
[[nodiscard]] std::expected<ByteView, A2sError> read_len_prefixed(PacketReader& reader);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD (maximal subparts, as the Unicode
// standard's "U+FFFD substitution of maximal subparts" recommends).
[[nodiscard]] std::string decode_utf8_lossy(ByteView bytes);
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// decode_utf8_lossy, then drops C0 and C1 controls, DEL and U+FEFF, then trims Unicode White_Space
// from both ends. Every text read from a server goes through here before it reaches the page.
[[nodiscard]] std::string sanitize_text(ByteView bytes);

// Trims Unicode White_Space from both ends of UTF-8 text; bytes that are not valid UTF-8 stay.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

} // namespace vextral::a2s
