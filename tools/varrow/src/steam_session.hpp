#pragma once

#include "json_lines.hpp"
#include "steam_client.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace varrow {

// One-shot channel for the result of one subscribe or unsubscribe request. The sending end lives
// in the call-result handler; if that handler is dropped unanswered (replaced under the same
// handle, or the session ends) the receiver sees `dropped`.
struct CallResultSlot {
    std::optional<HelperError> error;
    bool sent = false;
    bool sender_alive = true;
};

class CallResultSender {
public:
    explicit CallResultSender(std::shared_ptr<CallResultSlot> slot) : slot_(std::move(slot)) {}
    CallResultSender(CallResultSender&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    CallResultSender& operator=(CallResultSender&& other) noexcept;
    CallResultSender(const CallResultSender&) = delete;
    CallResultSender& operator=(const CallResultSender&) = delete;
    ~CallResultSender();

    // `error` none means success.
    void send(std::optional<HelperError> error);

private:
    std::shared_ptr<CallResultSlot> slot_;
};

struct Received {
    enum class Kind { nothing_yet, success, failure, dropped };
    Kind kind = Kind::nothing_yet;
    HelperError error; // set for `failure`
};

class CallResultReceiver {
public:
    explicit CallResultReceiver(std::shared_ptr<CallResultSlot> slot) : slot_(std::move(slot)) {}
    [[nodiscard]] Received try_receive() const;

private:
    std::shared_ptr<CallResultSlot> slot_;
};

[[nodiscard]] std::pair<CallResultSender, CallResultReceiver> make_call_result_channel();

// The client state of one run: a started Steam API in manual-dispatch mode plus the handlers that
// its callbacks reach. Destroying it shuts the API down.
class SteamSession {
public:
    explicit SteamSession(SteamClient& client) : client_(client) {}
    SteamSession(const SteamSession&) = delete;
    SteamSession& operator=(const SteamSession&) = delete;
    ~SteamSession();

    SteamClient& client() { return client_; }

    // One manual-dispatch pass; handlers run only in here.
    void pump_callbacks();

    // Answers `sender` when the result for `call` arrives. A handler already stored under the same
    // handle is dropped, and its receiver sees `dropped`.
    void register_call_result(ApiCall call, CallResultSender sender);

    // From now on failed item downloads of DayZ (callback 3406) are collected.
    void register_download_result_handler() { download_results_registered_ = true; }

    // The collected (workshop id, error) pairs in arrival order; the list is left empty.
    [[nodiscard]] std::vector<std::pair<std::uint64_t, HelperError>> take_download_failures();

private:
    void on_download_item_result(const DownloadItemResult& result);

    SteamClient& client_;
    std::map<ApiCall, CallResultSender> call_results_;
    bool download_results_registered_ = false;
    // Filled by the callback handler and drained by the download loop. Both run on the one thread
    // today; the lock keeps the list sound should the handler ever run elsewhere.
    std::mutex failures_mutex_;
    std::vector<std::pair<std::uint64_t, HelperError>> download_failures_;
};

} // namespace varrow
