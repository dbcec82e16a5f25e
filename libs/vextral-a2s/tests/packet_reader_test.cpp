/*
 * Unit checks for the byte reader and the text helpers. PacketReader walks a byte span, and
 * read_u16, read_u64, read_c_string and read_len_prefixed take values from its current position.
 * The cases pin down little-endian order, that a failed read reports the end of the packet without
 * moving the position, and how sanitize_text and trim_white_space clean text.
 */
#include "a2s_builders.hpp"
#include "vextral/a2s/packet_reader.hpp"

#include <gtest/gtest.h>

namespace vextral::a2s {
namespace {

using testing::bytes_of;

TEST(PacketReader, ReadsLittleEndianNumbers) {
    const Bytes data{0x34, 0x12, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    PacketReader reader(data);
    // The bytes 0x34, 0x12 give 0x1234, and the next eight bytes give 0x0102030405060708, leaving
    // nothing behind.
    EXPECT_EQ(read_u16(reader).value(), 0x1234);
    EXPECT_EQ(read_u64(reader).value(), 0x0102030405060708u);
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(PacketReader, ShortReadFailsAndKeepsPosition) {
    const Bytes data{0xAA, 0x05, 0x02, 0x03};
    struct Case {
        const char* name;
        // Each reader returns a different value type, so each case wraps its call in a lambda that
        // keeps only success or the error.
        std::expected<bool, A2sError> (*read)(PacketReader&);
    } cases[] = {
        {"u64 from 3 bytes",
         [](PacketReader& r) -> std::expected<bool, A2sError> {
             const auto v = read_u64(r);
             if (!v)
                 return std::unexpected(v.error());
             return true;
         }},
        {"c string without NUL",
         [](PacketReader& r) -> std::expected<bool, A2sError> {
             const auto v = read_c_string(r);
             if (!v)
                 return std::unexpected(v.error());
             return true;
         }},
        {"length prefix longer than the rest",
         [](PacketReader& r) -> std::expected<bool, A2sError> {
             const auto v = read_len_prefixed(r);
             if (!v)
                 return std::unexpected(v.error());
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketReader reader(data);
        // One byte is consumed first, leaving 0x05, 0x02, 0x03. That is too few for a u64, has no
        // NUL for a C string, and gives a length prefix of 5 with only two bytes behind it.
        ASSERT_TRUE(reader.read_u8().has_value());
        const auto result = c.read(reader);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(display_a2s_error(result.error()), "unexpected end of packet");
        // The position stays at 1, just after the byte taken above, so a failed read consumes
        // nothing.
        EXPECT_EQ(reader.position(), 1u);
    }
}

TEST(PacketReader, LengthPrefixedReadsExactBytes) {
    const Bytes data{0x03, 'a', 0x00, 'b', 0x00};
    PacketReader reader(data);
    const auto bytes = read_len_prefixed(reader);
    ASSERT_TRUE(bytes.has_value());
    // Length 3 takes 'a', the NUL and 'b' as raw bytes and leaves the last NUL unread. A NUL is
    // not a terminator here.
    EXPECT_EQ(Bytes(bytes->begin(), bytes->end()), (Bytes{'a', 0x00, 'b'}));
    EXPECT_EQ(reader.remaining(), 1u);

    const Bytes empty{};
    PacketReader none(empty);
    // An empty span has no length byte, so the read fails.
    EXPECT_FALSE(read_len_prefixed(none).has_value());
}

TEST(PacketReader, CStringIsCleanedAndSkipsItsNul) {
    // The explicit length of 16 keeps the embedded NULs. The tab and Alpha take 6 bytes, the mark
    // 3, the space and NUL 2, and next with its NUL 5.
    const Bytes data = bytes_of(std::string_view("\tAlpha\xEF\xBB\xBF \0next\0", 16));
    PacketReader reader(data);
    EXPECT_EQ(read_c_string(reader).value(), "Alpha");
    // The second read starts right after the first NUL, which shows the first read consumed its
    // terminator.
    EXPECT_EQ(read_c_string(reader).value(), "next");
}

TEST(SanitizeText, CleansControlsAndTrimsWhiteSpace) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view expected;
    } cases[] = {
        {"plain", "DayZ", "DayZ"},
        {"tab, byte-order mark and space around", "\tAlpha\xEF\xBB\xBF ", "Alpha"},
        {"inner controls dropped",
         "A\x01\x1F"
         "B\x7F"
         "C",
         "ABC"},
        {"C1 controls dropped",
         "A\xC2\x85\xC2\x9F"
         "B",
         "AB"},
        {"no-break and ideographic spaces trimmed", "\xC2\xA0\xE3\x80\x80x\xE2\x80\x83", "x"},
        {"inner white space kept", "a  b", "a  b"},
        {"invalid bytes become U+FFFD",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"truncated sequence is one replacement", "a\xE2\x82", "a\xEF\xBF\xBD"},
        {"surrogate encoding is three replacements", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong NUL replaced, not read as NUL", "\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"four-byte character kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"only white space", " \t\xE2\x80\xA8 ", ""},
        {"block characters kept", "\xE2\x96\x88\xE2\x96\x88", "\xE2\x96\x88\xE2\x96\x88"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Invalid input becomes U+FFFD replacements, counted per case as the case names say, and
        // white space at both ends is trimmed.
        EXPECT_EQ(sanitize_text(bytes_of(c.input)), c.expected);
    }
}

TEST(TrimWhiteSpace, LeavesInvalidBytesAlone) {
    // trim_white_space only removes white space at the ends. Unlike sanitize_text, it leaves the
    // invalid 0xFF byte in place.
    EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
    EXPECT_EQ(trim_white_space("\xE3\x80\x80mod\xE3\x80\x80"), "mod");
    EXPECT_EQ(trim_white_space(""), "");
}

} // namespace
} // namespace vextral::a2s
