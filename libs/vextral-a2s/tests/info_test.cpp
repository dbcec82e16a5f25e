/*
 * Checks parse_info against info replies built by hand. info_head writes a reply up to the version
 * text, and with appends the optional flag byte and the fields that flag selects. Each test parses
 * one payload and compares either the fields or the error text from display_a2s_error. Offsets
 * counted back from the end of info_head assume the version text is 11 characters plus its NUL, so
 * changing that text moves them.
 */
#include "a2s_builders.hpp"
#include "vextral/a2s/info.hpp"

#include <gtest/gtest.h>

namespace vextral::a2s {
namespace {

using testing::bytes_of;

// An info reply up to and including the version: protocol 17, texts, app id, the seven bytes.
Bytes info_head(std::string_view name = "Alpha") {
    // The reply starts with the info reply type byte and then protocol 17, which the first test
    // reads back as protocol.
    Bytes out{info_reply_type, 17};
    for (std::string_view text :
         {name, std::string_view("chernarusplus"), std::string_view("dayz"), std::string_view("DayZ")}) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }
    // Two zero app id bytes come first. The seven bytes that follow are read as players 12, max
    // players 60 and server type 'd', and the last two, visibility and vac, are both 1.
    out.insert(out.end(), {0x00, 0x00, 12, 60, 0, 'd', 'w', 1, 1});
    const std::string_view version = "1.28.161464";
    out.insert(out.end(), version.begin(), version.end());
    out.push_back(0);
    return out;
}

Bytes with(Bytes head, std::initializer_list<std::uint8_t> tail) {
    head.insert(head.end(), tail);
    return head;
}

TEST(InfoParser, ReadsFixedFieldsAndNoOptionalsWhenReplyEndsAfterVersion) {
    // The payload ends right after the version's NUL, so no flag byte is read. Every optional
    // field stays empty, and keywords is an empty string.
    const auto info = parse_info(info_head());
    ASSERT_TRUE(info.has_value()) << display_a2s_error(info.error());
    EXPECT_EQ(info->protocol, 17);
    EXPECT_EQ(info->name, "Alpha");
    EXPECT_EQ(info->map, "chernarusplus");
    EXPECT_EQ(info->players, 12);
    EXPECT_EQ(info->max_players, 60);
    EXPECT_EQ(info->server_type, 'd');
    EXPECT_TRUE(info->visibility);
    EXPECT_TRUE(info->vac);
    EXPECT_EQ(info->version, "1.28.161464");
    EXPECT_FALSE(info->game_port.has_value());
    EXPECT_FALSE(info->steam_id.has_value());
    EXPECT_FALSE(info->game_id.has_value());
    EXPECT_EQ(info->keywords, "");
}

TEST(InfoParser, ReadsFlaggedFieldsAndDropsSourceTv) {
    // Flags 0xF1: port, steam id, SourceTV port + name, keywords, game id.
    const Bytes payload =
        with(info_head(), {0xF1, 0xFE, 0x08, 1,   2,   3, 4,    5,    6,    7, 8, 0x9A, 0x69, 'T', 'V',
                           0,    ' ',  'm',  'o', 'd', 0, 0xAC, 0x5F, 0x03, 0, 0, 0,    0,    0,   0xEE});
    const auto info = parse_info(payload);
    ASSERT_TRUE(info.has_value()) << display_a2s_error(info.error());
    // The bytes 0xFE, 0x08 read little-endian give 0x08FE = 2302. The steam id bytes 1 to 8 give
    // 0x0807060504030201. The malformed cases show the flag bits used: 0x80 for the port, 0x10 for
    // the steam id and 0x20 for keywords.
    EXPECT_EQ(info->game_port, 2302);
    EXPECT_EQ(info->steam_id, 0x0807060504030201u);
    // The keyword text " mod" comes back trimmed to "mod".
    EXPECT_EQ(info->keywords, "mod");
    // The bytes 0xAC, 0x5F, 0x03 and five zeros give 0x035FAC = 221100. The extra 0xEE after the
    // game id does not make parsing fail.
    EXPECT_EQ(info->game_id, 221100u);
}

TEST(InfoParser, VisibilityAndVacAreTrueOnlyForOne) {
    Bytes payload = info_head();
    // The version takes 11 characters plus its NUL, which is 12 bytes, so size - 14 lands on
    // visibility, the second to last of the seven bytes.
    const std::size_t vis = payload.size() - 12 - 2; // before version text, visibility then vac
    // Both 2 and 0x31 are nonzero, yet both read as false, so only the exact byte 1 counts as
    // true.
    payload[vis] = 2;
    payload[vis + 1] = 0x31;
    const auto info = parse_info(payload);
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->visibility);
    EXPECT_FALSE(info->vac);
}

TEST(InfoParser, RefusesMalformedReplies) {
    struct Case {
        const char* name;
        Bytes payload;
        std::string_view error;
    } cases[] = {
        {"empty", {}, "unexpected end of packet"},
        {"type only", {0x49}, "unexpected end of packet"},
        {"challenge of 4 bytes is a reply", {0x41, 1, 2, 3}, "unexpected response type 0x41"},
        {"GoldSource type", {0x6D, 0}, "unexpected response type 0x6d"},
        {"low type byte printed with two digits", {0x0A}, "unexpected response type 0x0a"},
        {"name without NUL", {0x49, 17, 'a', 'b'}, "unexpected end of packet"},
        {"game port flagged with one byte left", with(info_head(), {0x80, 0x01}), "unexpected end of packet"},
        {"steam id cut short", with(info_head(), {0x10, 1, 2, 3}), "unexpected end of packet"},
        {"keywords without NUL", with(info_head(), {0x20, 'm', 'o', 'd'}), "unexpected end of packet"},
    };
    // Each case runs under its own SCOPED_TRACE so that a failure names the case. The error text
    // prints the type byte as two lowercase hex digits, as the 0x0a case shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = parse_info(c.payload);
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(display_a2s_error(info.error()), c.error);
    }
    Bytes fixed_cut = info_head();
    // Dropping 12 + 3 bytes leaves only four of the seven fixed bytes, so the parser runs out
    // partway through them. This case checks the error code rather than the text.
    fixed_cut.resize(fixed_cut.size() - 12 - 3); // drop the version and three of the seven bytes
    EXPECT_EQ(parse_info(fixed_cut).error().code, A2sErrorCode::UnexpectedEnd);
}

TEST(InfoParser, CleansTexts) {
    // The name passes through sanitize_text, which removes the leading tab, the byte-order mark
    // and the trailing space.
    const auto info = parse_info(info_head("\tAlpha\xEF\xBB\xBF "));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "Alpha");
}

} // namespace
} // namespace vextral::a2s
