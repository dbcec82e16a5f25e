/*
 * Sends one unsubscribe request per id, then polls the call results until every one is settled or
 * the fixed limit passes. Refused requests are reported at once and never waited on. Any refusal,
 * failure, dropped call or time-out clears all_ok, and done is written only when all_ok stays
 * true.
 */
#include "commands/commands.hpp"

#include <fmt/format.h>
#include <string>
#include <vector>

namespace varrow {

namespace {

// Pairs an id with the receiver for its call, so each outcome can be reported under its id.
struct PendingUnsubscription {
    std::uint64_t workshop_id;
    CallResultReceiver receiver;
};

} // namespace

bool run_unsubscribe(SteamSession& steam, Emitter& out, Clock& clock,
                     std::span<const std::uint64_t> workshop_ids) {
    // The limit counts from before the first request, so slow refusals also use up the 30 seconds.
    const auto start = clock.now();
    bool all_ok = true;
    std::vector<PendingUnsubscription> pending;
    for (const auto id : workshop_ids) {
        const ApiCall call = steam.client().unsubscribe_item(id);
        if (call == invalid_api_call) {
            // No result will ever arrive for a refused call; waiting would only end in a
            // misleading time-out 30 seconds later.
            out.emit(
                ErrorLine{HelperErrorCode::item_invalid,
                          fmt::format("Steam rejected unsubscribing {}: the workshop id is invalid or you "
                                      "are not logged on",
                                      id),
                          fmt::format("{}", id)});
            all_ok = false;
            continue;
        }
        auto [sender, receiver] = make_call_result_channel();
        steam.register_call_result(call, std::move(sender));
        pending.push_back({id, std::move(receiver)});
    }

    for (;;) {
        steam.pump_callbacks();
        // Settled entries are removed as they are read, so each outcome is reported once and the
        // loop ends when none remain.
        std::erase_if(pending, [&](const PendingUnsubscription& entry) {
            const Received received = entry.receiver.try_receive();
            switch (received.kind) {
            case Received::Kind::nothing_yet:
                return false;
            case Received::Kind::success:
                return true;
            case Received::Kind::failure:
                out.emit(ErrorLine{
                    received.error.code,
                    fmt::format("unsubscribing {} failed: {}", entry.workshop_id, received.error.message),
                    fmt::format("{}", entry.workshop_id)});
                all_ok = false;
                return true;
            case Received::Kind::dropped:
                out.emit(ErrorLine{HelperErrorCode::unknown,
                                   fmt::format("unsubscribe call for {} was dropped", entry.workshop_id),
                                   fmt::format("{}", entry.workshop_id)});
                all_ok = false;
                return true;
            }
            // Reached only if the kind holds a value outside the four cases; such an entry stays
            // pending.
            return false;
        });
        if (pending.empty()) {
            if (all_ok) {
                out.emit(DoneLine{});
            }
            return all_ok;
        }
        // Each entry still pending at the limit gets its own timeout line; no done line follows.
        if (clock.now() - start >= unsubscribe_time_limit) {
            for (const auto& entry : pending) {
                out.emit(ErrorLine{HelperErrorCode::timeout,
                                   fmt::format("Steam did not confirm unsubscribing {}", entry.workshop_id),
                                   fmt::format("{}", entry.workshop_id)});
            }
            return false;
        }
        clock.sleep_for(poll_interval);
    }
}

} // namespace varrow
