/*
 * Pairs one-shot result channels with the session that answers them. make_call_result_channel puts
 * a sender and a receiver on one shared slot, and the session stores the senders by ApiCall.
 * pump_callbacks, the only place callbacks are handled, then answers or drops them. A receiver
 * learns the outcome only by polling try_receive after a pump.
 */
#include "steam_session.hpp"

#include "steam_result.hpp"

#include <variant>

namespace varrow {

// Marks the slot it already held as having lost its sender before taking the other slot.
// Overwriting a stored sender, as insert_or_assign does on a reused handle, therefore leaves that
// receiver reading dropped.
CallResultSender& CallResultSender::operator=(CallResultSender&& other) noexcept {
    if (this != &other) {
        if (slot_) {
            slot_->sender_alive = false;
        }
        slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
}

CallResultSender::~CallResultSender() {
    if (slot_) {
        slot_->sender_alive = false;
    }
}

// Resetting slot_ makes a second send a no-op and keeps the destructor off the slot. Clearing
// sender_alive does no harm, because try_receive checks sent first.
void CallResultSender::send(std::optional<HelperError> error) {
    if (!slot_) {
        return;
    }
    slot_->error = std::move(error);
    slot_->sent = true;
    slot_->sender_alive = false;
    slot_.reset();
}

// sent is checked before sender_alive, so a result that was sent reads as success or failure,
// never as dropped. With neither flag set the result is nothing_yet.
Received CallResultReceiver::try_receive() const {
    if (slot_->sent) {
        if (slot_->error) {
            return {Received::Kind::failure, *slot_->error};
        }
        return {Received::Kind::success, {}};
    }
    if (!slot_->sender_alive) {
        return {Received::Kind::dropped, {}};
    }
    return {};
}

std::pair<CallResultSender, CallResultReceiver> make_call_result_channel() {
    auto slot = std::make_shared<CallResultSlot>();
    return {CallResultSender(slot), CallResultReceiver(slot)};
}

SteamSession::~SteamSession() {
    // Handlers go first so that receivers still held by a caller see `dropped`, not a hang.
    call_results_.clear();
    client_.shutdown();
}

void SteamSession::register_call_result(ApiCall call, CallResultSender sender) {
    call_results_.insert_or_assign(call, std::move(sender));
}

void SteamSession::pump_callbacks() {
    client_.run_frame();
    while (auto callback = client_.next_callback()) {
        if (const auto* completed = std::get_if<CallCompleted>(&*callback)) {
            const auto handler = call_results_.find(completed->call);
            if (handler == call_results_.end()) {
                continue;
            }
            // The handler is moved out and erased before answering, so each handle is answered at
            // most once.
            CallResultSender sender = std::move(handler->second);
            call_results_.erase(handler);
            // The I/O-failure flag wins over the result code, so a flagged call with an ok result
            // still fails.
            if (completed->io_failure) {
                sender.send(io_failure_error());
            } else if (completed->result == steam_result_ok) {
                sender.send(std::nullopt);
            } else {
                sender.send(error_for_steam_result(completed->result));
            }
        } else if (const auto* download = std::get_if<DownloadItemResult>(&*callback)) {
            if (download_results_registered_) {
                on_download_item_result(*download);
            }
        }
    }
}

void SteamSession::on_download_item_result(const DownloadItemResult& result) {
    // Steam reports downloads of every app running under this client; only DayZ's concern us.
    if (result.result == steam_result_ok || result.app_id != dayz_app_id) {
        return;
    }
    const std::lock_guard guard(failures_mutex_);
    download_failures_.emplace_back(result.workshop_id, error_for_steam_result(result.result));
}

std::vector<std::pair<std::uint64_t, HelperError>> SteamSession::take_download_failures() {
    const std::lock_guard guard(failures_mutex_);
    return std::exchange(download_failures_, {});
}

} // namespace varrow
