/*
 * Downloads a list of workshop items concurrently by polling Steam. Each item has an ItemDownload
 * that moves through phases: an unsubscribed item first waits on a subscribe call result, then its
 * download is requested, then its state is polled until installed, with progress lines throttled
 * per id. run_download drives all items in one loop. Each round pumps Steam callbacks, applies
 * download-failure reports and advances every unfinished item. The loop stops when all items are
 * finished or the time limit passes, sleeping poll_interval between rounds. done is written only
 * when no item failed.
 */
#include "commands/commands.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varrow {

namespace {

// done and failed are terminal: is_finished treats both as finished, and the loop no longer
// advances such items.
enum class ItemPhase { subscribing, needs_download, downloading, done, failed };

struct ItemDownload {
    std::uint64_t workshop_id = 0;
    ItemPhase phase = ItemPhase::needs_download;
    std::optional<CallResultReceiver> subscription; // held while subscribing
    // Last progress actually emitted. It is used to skip unchanged readings and as the total for
    // the closing progress line.
    std::optional<DownloadInfo> last_progress;
};

bool is_finished(const ItemDownload& item) {
    return item.phase == ItemPhase::done || item.phase == ItemPhase::failed;
}

class DownloadRun {
public:
    DownloadRun(SteamSession& steam, Emitter& out, Clock& clock) : steam_(steam), out_(out), clock_(clock) {}

    // Writes the item's error line with its id as text, marks the item failed and drops any
    // pending subscription receiver.
    void fail(ItemDownload& item, HelperErrorCode code, std::string message) {
        out_.emit(ErrorLine{code, std::move(message), fmt::format("{}", item.workshop_id)});
        item.phase = ItemPhase::failed;
        item.subscription.reset();
    }

    // Already-subscribed items skip the subscribe call and request their download on the first
    // advance.
    void start(ItemDownload& item) {
        if ((steam_.client().item_state(item.workshop_id) & item_state_subscribed) != 0) {
            item.phase = ItemPhase::needs_download;
            return;
        }
        const ApiCall call = steam_.client().subscribe_item(item.workshop_id);
        if (call == invalid_api_call) {
            // Steam refused the request outright; no call result will ever arrive for it.
            fail(item, HelperErrorCode::item_invalid,
                 fmt::format(
                     "Steam rejected the subscription to {}: the workshop id is invalid or you are not "
                     "logged on",
                     item.workshop_id));
            return;
        }
        // The session keeps the sender registered for this call. The item keeps the receiver and
        // polls it in advance.
        auto [sender, receiver] = make_call_result_channel();
        steam_.register_call_result(call, std::move(sender));
        item.subscription.emplace(std::move(receiver));
        item.phase = ItemPhase::subscribing;
    }

    // Because of the break, one failure report ends only the first unfinished entry with that id.
    // A second entry for the same id stays active.
    void apply_failure_callbacks(std::vector<ItemDownload>& items) {
        for (auto& [id, error] : steam_.take_download_failures()) {
            for (auto& item : items) {
                if (item.workshop_id == id && !is_finished(item)) {
                    fail(item, error.code, fmt::format("download of {} failed: {}", id, error.message));
                    break;
                }
            }
        }
    }

    // Falls through the phases in one call, so a subscription that succeeds this round requests
    // and polls the download at once instead of a round later.
    void advance(ItemDownload& item) {
        if (item.phase == ItemPhase::subscribing) {
            const Received received = item.subscription->try_receive();
            switch (received.kind) {
            case Received::Kind::nothing_yet:
                return;
            case Received::Kind::dropped:
                fail(item, HelperErrorCode::unknown,
                     fmt::format("subscribe call for {} was dropped by Steam", item.workshop_id));
                return;
            case Received::Kind::failure:
                fail(item, received.error.code,
                     fmt::format("subscribing to {} failed: {}", item.workshop_id, received.error.message));
                return;
            case Received::Kind::success:
                item.subscription.reset();
                item.phase = ItemPhase::needs_download;
                break;
            }
        }
        if (item.phase == ItemPhase::needs_download) {
            // A false return means Steam refused the request, so the item fails immediately
            // instead of waiting for the time-out.
            if (!steam_.client().download_item(item.workshop_id, true)) {
                fail(item, HelperErrorCode::item_invalid,
                     fmt::format(
                         "Steam rejected the download of {}: the workshop id is invalid or you are not "
                         "logged on",
                         item.workshop_id));
                return;
            }
            item.phase = ItemPhase::downloading;
        }
        if (item.phase == ItemPhase::downloading) {
            poll_download(item);
        }
    }

private:
    // An item is done once it is installed, none of the busy flags is set and install info exists.
    // Otherwise a progress line is written only when Steam reports a nonzero total, the numbers
    // changed since the last line, and progress_interval has passed for this id.
    void poll_download(ItemDownload& item) {
        SteamClient& client = steam_.client();
        const std::uint32_t flags = client.item_state(item.workshop_id);
        const auto install = client.item_install_info(item.workshop_id);
        constexpr std::uint32_t busy =
            item_state_needs_update | item_state_downloading | item_state_download_pending;
        if ((flags & item_state_installed) != 0 && (flags & busy) == 0 && install) {
            // Uses the last emitted total so the closing line matches earlier ones. It falls back
            // to the size on disk when no nonzero total was seen, for example for an item that was
            // already installed.
            const std::uint64_t size = item.last_progress && item.last_progress->bytes_total != 0
                                           ? item.last_progress->bytes_total
                                           : install->size_on_disk;
            // The closing progress line is never throttled: the reader relies on seeing done == total.
            out_.emit(ProgressLine{item.workshop_id, size, size});
            out_.emit(InstalledLine{item.workshop_id, install->folder});
            item.phase = ItemPhase::done;
            return;
        }
        const auto info = client.item_download_info(item.workshop_id);
        if (!info || info->bytes_total == 0) {
            return;
        }
        // An unchanged reading writes nothing and leaves the throttle untouched.
        if (item.last_progress && item.last_progress->bytes_done == info->bytes_done &&
            item.last_progress->bytes_total == info->bytes_total) {
            return;
        }
        const auto now = clock_.now();
        // Keyed by id, so two entries for one id share one throttle.
        const auto last = progress_clock_.find(item.workshop_id);
        if (last != progress_clock_.end() && now - last->second < progress_interval) {
            return;
        }
        // The throttle time and last_progress change only when a line is written. A reading held
        // back by the throttle is therefore compared again next round.
        progress_clock_.insert_or_assign(item.workshop_id, now);
        item.last_progress = info;
        out_.emit(ProgressLine{item.workshop_id, info->bytes_done, info->bytes_total});
    }

    SteamSession& steam_;
    Emitter& out_;
    Clock& clock_;
    // Time of the last progress line per workshop id.
    std::map<std::uint64_t, Clock::TimePoint> progress_clock_;
};

} // namespace

// Works in whole milliseconds. A clock that seems to run backwards counts as no time elapsed. With
// limit 2, 1999 ms gives 1 >= 2, which is false, and 2000 ms gives true.
bool time_limit_reached(Clock::TimePoint start, Clock::TimePoint now, std::uint64_t limit_secs) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    if (elapsed < 0) {
        return false;
    }
    // floor(elapsed / 1000) >= limit exactly when elapsed >= 1000 * limit, without overflow.
    return static_cast<std::uint64_t>(elapsed) / 1000 >= limit_secs;
}

bool run_download(SteamSession& steam, Emitter& out, Clock& clock,
                  std::span<const std::uint64_t> workshop_ids, std::uint64_t timeout_secs) {
    // The limit counts from before any subscribe call, so time spent subscribing uses up the same
    // budget.
    const auto start = clock.now();
    DownloadRun run(steam, out, clock);
    std::vector<ItemDownload> items;
    items.reserve(workshop_ids.size());
    for (const auto id : workshop_ids) {
        ItemDownload item;
        item.workshop_id = id;
        items.push_back(std::move(item));
        // start works on the element already stored in the vector, so the phase and receiver it
        // sets are the ones the loop later reads.
        run.start(items.back());
    }

    for (;;) {
        // Callbacks are pumped first so that this round's call results and failure reports are
        // visible before any item is examined.
        steam.pump_callbacks();
        run.apply_failure_callbacks(items);
        for (auto& item : items) {
            if (!is_finished(item)) {
                run.advance(item);
            }
        }
        // If some items are done and others failed, the error lines already written stand and no
        // done line is added.
        if (std::ranges::all_of(items, is_finished)) {
            const bool all_done = std::ranges::none_of(
                items, [](const ItemDownload& item) { return item.phase == ItemPhase::failed; });
            if (all_done) {
                out.emit(DoneLine{});
            }
            return all_done;
        }
        // Checked only after advancing, so an item that finishes in the final round still counts
        // as done. Each unfinished item gets its own timeout line.
        if (time_limit_reached(start, clock.now(), timeout_secs)) {
            for (auto& item : items) {
                if (!is_finished(item)) {
                    run.fail(item, HelperErrorCode::timeout,
                             fmt::format("workshop item {} did not finish downloading within {}s",
                                         item.workshop_id, timeout_secs));
                }
            }
            return false;
        }
        clock.sleep_for(poll_interval);
    }
}

} // namespace varrow
