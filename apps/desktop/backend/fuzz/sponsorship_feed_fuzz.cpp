// Arbitrary feed bodies through the feed reader.
//
// Properties: a campaign is returned only when it is active at the given time and every rule
// holds for it (its display texts and its destination pass again).

#include "sponsorship/destination_policy.hpp"
#include "sponsorship/sponsorship_feed.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextral::desktop;
    constexpr std::uint64_t now = 1'800'000'000;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto campaign = parse_sponsorship_feed(body, now);
    if (!campaign) {
        check(campaign.error() == sponsor_unavailable_error());
        return 0;
    }
    if (!*campaign) {
        return 0;
    }
    const Campaign& c = **campaign;
    check(c.starts_at <= now && now < c.ends_at);
    check(!c.id.empty() && c.id.size() <= 64);
    check(is_display_text(c.advertiser, 48) && is_display_text(c.title, 64) && is_display_text(c.body, 140) &&
          is_display_text(c.cta, 24));
    check(check_sponsor_destination(c.destination).has_value());
    return 0;
}
