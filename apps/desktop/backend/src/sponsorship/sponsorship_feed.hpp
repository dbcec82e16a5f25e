#pragma once

#include "bridge/command_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

inline constexpr std::size_t max_sponsorship_feed_bytes = 65'536;

// One sponsored campaign as the feed gives it. Texts are kept exactly as received.
struct Campaign {
    std::string id;
    std::string advertiser;
    std::string title;
    std::string body;
    std::string cta;
    std::string destination;
    std::uint64_t starts_at = 0; // first second, Unix seconds
    std::uint64_t ends_at = 0;   // end, exclusive

    bool operator==(const Campaign&) const = default;
};

// The feed document: schema 1 only; `campaign` left out counts as null.
struct Feed {
    std::uint8_t schema_version = 0;
    bool enabled = false;
    std::optional<Campaign> campaign;
};

// An unsigned 8-bit integer ("u8" in messages).
struct JsonU8Codec {
    [[nodiscard]] static core::JsonResult<void> read(core::JsonReader& reader, std::uint8_t& out);
    static void write(core::JsonWriter& writer, std::uint8_t value) { writer.number(std::uint64_t{value}); }
};

// True when `text`, trimmed of White_Space, is not empty, holds at most `max_characters` scalar
// values untrimmed, and none of: C0 and C1 controls, the bidirectional embedding, override and
// isolate controls, "<" and ">".
[[nodiscard]] bool is_display_text(std::string_view text, std::size_t max_characters);

// The campaign of the feed `body` when it is active at `now` (Unix seconds); none when the feed is
// disabled or the campaign is outside its time window. Every fault of the document or the
// campaign fails with sponsor_unavailable_error().
[[nodiscard]] std::expected<std::optional<Campaign>, CommandError>
parse_sponsorship_feed(std::string_view body, std::uint64_t now);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::Campaign> {
    using T = vextral::desktop::Campaign;
    static constexpr std::string_view name = "Campaign";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields =
        std::make_tuple(json_required<&T::id>("id"), json_required<&T::advertiser>("advertiser"),
                        json_required<&T::title>("title"), json_required<&T::body>("body"),
                        json_required<&T::cta>("cta"), json_required<&T::destination>("destination"),
                        json_required<&T::starts_at>("startsAt"), json_required<&T::ends_at>("endsAt"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::Feed> {
    using T = vextral::desktop::Feed;
    static constexpr std::string_view name = "Feed";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields =
        std::make_tuple(json_required<&T::schema_version, vextral::desktop::JsonU8Codec>("schemaVersion"),
                        json_required<&T::enabled>("enabled"), json_optional<&T::campaign>("campaign"));
};
