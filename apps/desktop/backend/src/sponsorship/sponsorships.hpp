#pragma once

#include "base/host.hpp"
#include "bridge/command_error.hpp"
#include "platform/url_opener.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"
#include "sponsorship/sponsorship_fetch.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vextral::desktop {

// How long a fetched feed answers every call before the next call fetches again.
inline constexpr std::chrono::seconds sponsorship_reuse_period{300};

// Where the feed comes from and the browser opener; the clocks are the host's. The program uses the
// defaults; tests point the feed at a loopback server and record what would be opened.
struct SponsorshipConfig {
    std::string feed_url = default_sponsorship_feed_url();
    SponsorshipFetchOptions fetch;
    std::chrono::seconds reuse_period = sponsorship_reuse_period;
    std::shared_ptr<platform::UrlOpener> opener = platform::open_url_opener();
};

// The campaign as the page shows it: {"id","advertiser","title","body","cta","destinationHost",
// "validUntil","preview"}.
struct CampaignView {
    std::string id;
    std::string advertiser;
    std::string title;
    std::string body;
    std::string cta;
    std::string destination_host;
    std::uint64_t valid_until = 0;
    bool preview = false;

    bool operator==(const CampaignView&) const = default;
};

// The shared state of the sponsorship feed, registered at start-up right after AppState. The
// three fields are guarded by `lock`, which a call holds across its feed fetch so that calls
// arriving meanwhile answer from the fresh result instead of fetching again. No other lock of
// the program is taken while it is held.
struct Sponsorships {
    explicit Sponsorships(const asio::any_io_executor& executor, SponsorshipConfig settings = {})
        : config(std::move(settings)), lock(executor) {}

    // Fixed after start-up.
    const SponsorshipConfig config;

    AsyncMutex lock;
    std::optional<Campaign> campaign;
    // When the last fetch ended, on the monotonic clock.
    std::optional<std::chrono::steady_clock::time_point> fetched_at;
    // Unix seconds until which the stored campaign may be shown.
    std::uint64_t valid_until = 0;
};

// The current campaign: fetches the feed when no fetch ended within the reuse period of the host's
// monotonic clock (a clock that reads earlier than the last fetch counts as within it), then
// answers the stored campaign while the host's wall clock is in its window and before
// `valid_until`. Never fails: every fault is no campaign.
[[nodiscard]] Task<std::optional<CampaignView>> get_sponsorship(Runtime& runtime, const Host& host,
                                                                Sponsorships& sponsorships);

// Opens the destination of the stored campaign in the browser, when `campaign_id` and
// `valid_until` name the campaign shown and it is still current. Fails with
// sponsor_unavailable_error() for any mismatch or a refused destination, and with
// sponsor_open_failed_error() when the system could not open the address.
[[nodiscard]] Task<std::expected<void, CommandError>> open_sponsorship(Runtime& runtime, const Host& host,
                                                                       Sponsorships& sponsorships,
                                                                       std::string campaign_id,
                                                                       std::uint64_t valid_until);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::CampaignView> {
    using T = vextral::desktop::CampaignView;
    static constexpr std::string_view name = "CampaignView";
    static constexpr auto fields =
        std::make_tuple(json_required<&T::id>("id"), json_required<&T::advertiser>("advertiser"),
                        json_required<&T::title>("title"), json_required<&T::body>("body"),
                        json_required<&T::cta>("cta"), json_required<&T::destination_host>("destinationHost"),
                        json_required<&T::valid_until>("validUntil"), json_required<&T::preview>("preview"));
};
