/*
 * Turns a sponsorship feed body into the campaign to show, if there is one. parse_sponsorship_feed
 * checks the size, decodes the document through the JsonRecord specialisations (schemaVersion read
 * by JsonU8Codec), then checks every campaign field with is_campaign_id, is_display_text and
 * check_sponsor_destination, and last tests the time window against `now`. Every fault gives the
 * same sponsor_unavailable error. A disabled feed, or a valid campaign outside its window, gives
 * an empty optional instead.
 */
#include "sponsorship/sponsorship_feed.hpp"

#include "sponsorship/destination_policy.hpp"

#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

constexpr std::size_t max_campaign_id_bytes = 64;

bool is_campaign_id(std::string_view id) {
    // Only ASCII letters, digits and '-' pass, so the 64-byte limit is also a limit of 64
    // characters.
    if (id.empty() || id.size() > max_campaign_id_bytes) {
        return false;
    }
    for (const char c : id) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// Characters a display text may not hold: controls, and the bidirectional embeddings, overrides
// and isolates, which could make the panel show the advertiser's text in another order than it
// is read; "<" and ">" keep markup out of every place the text could end up.
bool is_refused_display_character(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == U'<' || c == U'>';
}

} // namespace

core::JsonResult<void> JsonU8Codec::read(core::JsonReader& reader, std::uint8_t& out) {
    // The bound 0xFF given to read_unsigned is what keeps the narrowing cast below from
    // truncating.
    const auto value = reader.read_unsigned(0xFF, "u8");
    if (!value) {
        return std::unexpected(value.error());
    }
    out = static_cast<std::uint8_t>(*value);
    return {};
}

bool is_display_text(std::string_view text, std::size_t max_characters) {
    // A text of only white space is refused even though each of its characters would pass. The
    // length limit still counts the untrimmed text.
    if (core::trim_unicode_white_space(text).empty()) {
        return false;
    }
    std::size_t characters = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const auto step = core::decode_utf8(rest);
        // Invalid UTF-8 refuses the text at its first bad sequence.
        if (!step.valid || is_refused_display_character(step.code_point)) {
            return false;
        }
        // Counting before the limit check means that with max_characters 3, the fourth scalar
        // value makes 4 > 3 and refuses.
        if (++characters > max_characters) {
            return false;
        }
        rest.remove_prefix(step.length);
    }
    return true;
}

std::expected<std::optional<Campaign>, CommandError> parse_sponsorship_feed(std::string_view body,
                                                                            std::uint64_t now) {
    const auto refuse = [] { return std::unexpected(sponsor_unavailable_error()); };
    if (body.size() > max_sponsorship_feed_bytes) {
        return refuse();
    }
    auto feed = core::read_json<Feed>(body);
    // Unknown fields also fail the read here, since both records deny unknown fields.
    if (!feed || feed->schema_version != 1) {
        return refuse();
    }
    // A disabled feed answers no campaign without looking at `campaign`, whether it is present or
    // absent.
    if (!feed->enabled) {
        return std::optional<Campaign>{};
    }
    if (!feed->campaign) {
        return refuse();
    }
    Campaign& campaign = *feed->campaign;
    if (!is_campaign_id(campaign.id) || !is_display_text(campaign.advertiser, 48) ||
        !is_display_text(campaign.title, 64) || !is_display_text(campaign.body, 140) ||
        !is_display_text(campaign.cta, 24) || campaign.starts_at >= campaign.ends_at ||
        !check_sponsor_destination(campaign.destination)) {
        return refuse();
    }
    // The window is half-open: with starts_at 100 and ends_at 200, now 100 shows the campaign and
    // now 200 does not.
    if (campaign.starts_at <= now && now < campaign.ends_at) {
        return std::optional<Campaign>(std::move(campaign));
    }
    return std::optional<Campaign>{};
}

} // namespace vextral::desktop
