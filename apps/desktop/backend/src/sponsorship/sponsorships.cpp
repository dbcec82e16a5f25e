/*
 * Serves the stored sponsorship campaign to the page and opens its destination. get_sponsorship
 * takes the async lock and, once the reuse period has passed on the monotonic clock, fetches again
 * on the blocking pool. It stores the campaign with its valid_until and answers a CampaignView
 * while the wall clock is inside the window. open_sponsorship checks under the same lock that the
 * shown campaign is still current and copies its normalised href. It then releases the lock and
 * opens the address on the blocking pool.
 */
#include "sponsorship/sponsorships.hpp"

#include "sponsorship/destination_policy.hpp"

#include <algorithm>

namespace vextral::desktop {
namespace {

bool is_showable(const Campaign& campaign, std::uint64_t valid_until, std::uint64_t now) {
    // The campaign's valid_until is at most its ends_at when stored, but ends_at is checked too.
    return now < valid_until && now < campaign.ends_at && now >= campaign.starts_at;
}

// Run on the blocking pool; captures pointers only (see run_blocking).
std::expected<std::optional<Campaign>, CommandError> fetch_with(const SponsorshipConfig& config,
                                                                const Clock& clock) {
    // The wall clock is read when the fetched body is parsed, inside the blocking task.
    return fetch_sponsorship_feed(config.feed_url, config.fetch,
                                  [&clock] { return unix_seconds(clock.wall_now()); });
}

} // namespace

Task<std::optional<CampaignView>> get_sponsorship(Runtime& runtime, const Host& host,
                                                  Sponsorships& sponsorships) {
    const SponsorshipConfig& config = sponsorships.config;
    const Clock& clock = host.clock();
    AsyncMutexGuard guard = co_await sponsorships.lock.lock();
    // When the lock cannot be taken, the caller gets no campaign rather than an error.
    if (!guard.owns_lock()) {
        co_return std::nullopt;
    }
    bool fetch = true;
    if (sponsorships.fetched_at) {
        // A monotonic clock never runs back; one that seems to (a test clock, a changed time
        // source) is treated as "just fetched" rather than as a reason to fetch at once.
        const auto now = clock.monotonic_now();
        fetch = now >= *sponsorships.fetched_at && now - *sponsorships.fetched_at >= config.reuse_period;
    }
    if (fetch) {
        // The blocking task holds only these pointers, so the Sponsorships and Host objects must
        // outlive the call until run_blocking resumes.
        const SponsorshipConfig* settings = &config;
        const Clock* wall = &clock;
        auto outcome =
            co_await run_blocking(runtime, [settings, wall] { return fetch_with(*settings, *wall); });
        const std::uint64_t fetched_at = unix_seconds(clock.wall_now());
        // The old campaign is dropped before the outcome is checked. A failed fetch therefore
        // leaves no campaign and valid_until at the fetch time, so nothing shows until a later
        // fetch succeeds.
        sponsorships.campaign.reset();
        sponsorships.valid_until = fetched_at;
        if (outcome && *outcome) {
            sponsorships.campaign = std::move(**outcome);
            const auto reuse = static_cast<std::uint64_t>(config.reuse_period.count());
            // Saturating addition: with fetched_at 1000 and reuse 300 this is 1300. If ends_at is
            // 1200, the min below makes valid_until 1200.
            const std::uint64_t until = fetched_at > UINT64_MAX - reuse ? UINT64_MAX : fetched_at + reuse;
            sponsorships.valid_until = std::min(until, sponsorships.campaign->ends_at);
        }
        // Set after the fetch, whatever its outcome, so a failing feed is tried again at most once
        // per reuse period.
        sponsorships.fetched_at = clock.monotonic_now();
    }
    const std::uint64_t now = unix_seconds(clock.wall_now());
    if (!sponsorships.campaign || !is_showable(*sponsorships.campaign, sponsorships.valid_until, now)) {
        co_return std::nullopt;
    }
    const Campaign& campaign = *sponsorships.campaign;
    // The stored destination is checked again to get its parsed host. Only the host reaches the
    // page, as destinationHost.
    auto destination = check_sponsor_destination(campaign.destination);
    if (!destination) {
        co_return std::nullopt;
    }
    co_return CampaignView{campaign.id,  campaign.advertiser, campaign.title,           campaign.body,
                           campaign.cta, destination->host(), sponsorships.valid_until, false};
}

Task<std::expected<void, CommandError>> open_sponsorship(Runtime& runtime, const Host& host,
                                                         Sponsorships& sponsorships, std::string campaign_id,
                                                         std::uint64_t valid_until) {
    std::string address;
    {
        AsyncMutexGuard guard = co_await sponsorships.lock.lock();
        if (!guard.owns_lock()) {
            co_return std::unexpected(sponsor_unavailable_error());
        }
        const std::uint64_t now = unix_seconds(host.clock().wall_now());
        const auto& campaign = sponsorships.campaign;
        // valid_until must equal the value in the view the page received. A refetch that changed
        // it makes an older view's request fail, even for the same campaign id.
        if (valid_until != sponsorships.valid_until || !campaign || campaign->id != campaign_id ||
            !is_showable(*campaign, sponsorships.valid_until, now)) {
            co_return std::unexpected(sponsor_unavailable_error());
        }
        auto destination = check_sponsor_destination(campaign->destination);
        if (!destination) {
            co_return std::unexpected(destination.error());
        }
        // The normal form: what the policy judged is what the browser gets.
        address = destination->href();
    }
    // The lock is released by now, so opening the browser does not hold up other sponsorship
    // calls.
    platform::UrlOpener* opener = sponsorships.config.opener.get();
    if (opener == nullptr) {
        co_return std::unexpected(sponsor_unavailable_error());
    }
    // address lives in the coroutine frame until run_blocking resumes, which keeps this pointer
    // valid for the task.
    const std::string* text = &address;
    const bool opened =
        co_await run_blocking(runtime, [opener, text] { return opener->open(*text).has_value(); });
    if (!opened) {
        co_return std::unexpected(sponsor_open_failed_error());
    }
    co_return std::expected<void, CommandError>{};
}

} // namespace vextral::desktop
