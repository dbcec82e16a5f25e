#pragma once

#include "bridge/command_error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

// Kind, state and stage travel as plain texts, compared byte for byte by the page; these are
// their only spellings.
namespace operation_kind {
inline constexpr std::string_view join = "join";
inline constexpr std::string_view verify = "verify";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view remove = "remove";
inline constexpr std::string_view repair = "repair";
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view application_update = "applicationUpdate";
} // namespace operation_kind

namespace operation_state {
inline constexpr std::string_view running = "running";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view cancelled = "cancelled";
} // namespace operation_state

namespace operation_stage {
inline constexpr std::string_view checking = "checking";
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view linking = "linking";
inline constexpr std::string_view launching = "launching";
inline constexpr std::string_view installing = "installing";
inline constexpr std::string_view game_running = "gameRunning";
} // namespace operation_stage

struct OperationProgress {
    std::string workshop_id;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;

    bool operator==(const OperationProgress&) const = default;
};

// The published record of the current (or last) long operation.
struct OperationStatus {
    std::string operation_id;
    std::string kind;
    std::optional<std::string> server_id;
    std::vector<std::string> workshop_ids;
    std::string state;
    std::string stage;
    std::string message;
    bool cancellable = false;
    std::vector<OperationProgress> progress;
    std::optional<CommandError> error;

    bool operator==(const OperationStatus&) const = default;
};

struct OperationFailure {
    std::string workshop_id;
    std::string message;
};

// The answer of the mod batch commands: which Workshop ids succeeded, which failed and why, and
// one summary sentence.
struct OperationOutcome {
    std::vector<std::string> done;
    std::vector<OperationFailure> failed;
    std::string message;
};

inline constexpr std::string_view operation_busy_code = "operation_busy";
inline constexpr std::string_view cancelled_code = "cancelled";
inline constexpr std::string_view interrupted_code = "interrupted";
inline constexpr std::string_view not_cancellable_code = "not_cancellable";
inline constexpr std::string_view operation_not_found_code = "operation_not_found";

// The one error of every operation that stops on a cancel request (retryable).
[[nodiscard]] CommandError operation_cancelled_error();

// How an operation ends: a success message for the user, or the error that ended it.
using OperationResult = std::expected<std::string, CommandError>;

class OperationGuard;

// The slot of the one long operation. Start-up creates it empty: no operation, id counter 0, a
// status channel holding none and a cancel flag that is not set. One mutex guards the held
// status, the current cancel flag's sender and the id counter; it is held only for short sections
// that never wait. Every change of the status is published through the watch channel while that
// mutex is held, so receivers see changes in the order they were made.
class OperationRegistry {
public:
    OperationRegistry() = default;
    OperationRegistry(const OperationRegistry&) = delete;
    OperationRegistry& operator=(const OperationRegistry&) = delete;

    // A copy of the current status, taken under the registry's lock; none before the first
    // operation of this run.
    [[nodiscard]] std::optional<OperationStatus> current() const;

    // A receiver of the status channel; it sees changes published after it subscribed.
    [[nodiscard]] WatchReceiver<std::optional<OperationStatus>>
    subscribe(const asio::any_io_executor& executor) const {
        return status_.subscribe(executor);
    }

    friend std::expected<OperationGuard, CommandError>
    begin_operation(const std::shared_ptr<OperationRegistry>& registry, std::string_view kind,
                    std::optional<std::string> server_id, std::span<const std::uint64_t> workshop_ids);
    friend void finish_operation(OperationRegistry& registry, std::string_view operation_id,
                                 const OperationResult& result);
    friend std::expected<void, CommandError>
    set_operation_stage(const OperationGuard& guard, std::string_view stage, std::string_view message);
    friend std::expected<void, CommandError>
    enter_final_stage(OperationRegistry& registry, std::string_view stage, std::string_view message);
    friend void record_operation_progress(const OperationGuard& guard, std::string_view workshop_id,
                                          std::uint64_t bytes_done, std::uint64_t bytes_total);
    friend std::expected<void, CommandError> cancel_operation(OperationRegistry& registry,
                                                              std::string_view operation_id);

private:
    // Called with mutex_ held.
    void publish_operation_status();

    mutable std::mutex mutex_;
    std::optional<OperationStatus> current_;
    // Replaced by every begin: dropping the old sender closes the old flag, which releases every
    // wait_cancelled still waiting on the finished operation.
    std::shared_ptr<WatchSender<bool>> cancel_ = std::make_shared<WatchSender<bool>>(false);
    std::uint64_t id_counter_ = 0;
    WatchSender<std::optional<OperationStatus>> status_{std::nullopt};
};

// Owned by the task that runs one operation. Dropping it unfinished (an early return, a task
// dropped before completion) ends the operation with the error `interrupted`, so the page never
// shows a running operation that nothing runs any more.
class OperationGuard {
public:
    OperationGuard(OperationGuard&& other) noexcept;
    OperationGuard& operator=(OperationGuard&& other) noexcept;
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;
    ~OperationGuard();

    [[nodiscard]] const std::string& operation_id() const { return operation_id_; }
    [[nodiscard]] OperationRegistry& registry() const { return *registry_; }
    [[nodiscard]] bool finished() const { return finished_; }

    friend std::expected<OperationGuard, CommandError>
    begin_operation(const std::shared_ptr<OperationRegistry>& registry, std::string_view kind,
                    std::optional<std::string> server_id, std::span<const std::uint64_t> workshop_ids);
    friend void finish_operation_guard(OperationGuard& guard, const OperationResult& result);
    friend void interrupt_unfinished_operation(OperationGuard& guard);
    friend std::expected<void, CommandError> check_cancelled(const OperationGuard& guard);
    friend Task<void> wait_cancelled(const OperationGuard& guard);

private:
    OperationGuard(std::string operation_id, std::shared_ptr<OperationRegistry> registry,
                   WatchReceiver<bool> cancel, std::weak_ptr<WatchSender<bool>> cancel_sender);

    std::string operation_id_;
    std::shared_ptr<OperationRegistry> registry_; // null once moved from
    WatchReceiver<bool> cancel_;
    std::weak_ptr<WatchSender<bool>> cancel_sender_;
    bool finished_ = false;
};

// Opens a new operation in state running, stage checking, cancellable unless the kind is
// settings, and publishes it. Fails with `operation_busy` while another operation runs; then
// nothing changes and no id is used up.
[[nodiscard]] std::expected<OperationGuard, CommandError>
begin_operation(const std::shared_ptr<OperationRegistry>& registry, std::string_view kind,
                std::optional<std::string> server_id, std::span<const std::uint64_t> workshop_ids);

// Ends the held operation when its id is `operation_id` (a stale finish is ignored): done with
// the message (stage gameRunning for a join), or cancelled / error with the error.
void finish_operation(OperationRegistry& registry, std::string_view operation_id,
                      const OperationResult& result);

// finish_operation for the guard's operation; marks the guard finished even when the id was stale.
void finish_operation_guard(OperationGuard& guard, const OperationResult& result);

// Ends an unfinished guard's operation with `interrupted`; the guard's destructor calls it.
void interrupt_unfinished_operation(OperationGuard& guard);

// The cancel error once the user's cancel request has reached this operation, else nothing.
[[nodiscard]] std::expected<void, CommandError> check_cancelled(const OperationGuard& guard);

// Completes when the operation is cancelled, or when a newer operation has replaced it. Race it
// against a long wait; the task keeps its own reference to the flag, not to the guard.
[[nodiscard]] Task<void> wait_cancelled(const OperationGuard& guard);

// Sets stage and message of the guard's operation. Fails with the cancel error (changing
// nothing) after a cancel request; a foreign id changes nothing and still succeeds.
[[nodiscard]] std::expected<void, CommandError>
set_operation_stage(const OperationGuard& guard, std::string_view stage, std::string_view message);
[[nodiscard]] std::expected<void, CommandError> set_stage_downloading(const OperationGuard& guard,
                                                                      const std::string& message);

// The point of no return: under the registry lock, either the cancel request already won (the
// cancel error, nothing changes) or the held operation stops being cancellable and enters
// `stage`. A later cancel_operation then answers `not_cancellable`.
[[nodiscard]] std::expected<void, CommandError>
enter_final_stage(OperationRegistry& registry, std::string_view stage, std::string_view message);

// Sets the download figures of one Workshop id (appended on its first report, replaced in place
// after) when the guard's operation is the held one.
void record_operation_progress(const OperationGuard& guard, std::string_view workshop_id,
                               std::uint64_t bytes_done, std::uint64_t bytes_total);

// The user's cancel request: sets the running operation's cancel flag. Fails with
// `not_cancellable` past the point of no return (or for settings), `operation_not_found` when
// no running operation has that id; neither is retryable.
[[nodiscard]] std::expected<void, CommandError> cancel_operation(OperationRegistry& registry,
                                                                 std::string_view operation_id);

} // namespace vextral::desktop

namespace vextral::core {

template <> struct JsonRecord<desktop::OperationProgress> {
    using T = desktop::OperationProgress;
    static constexpr std::string_view name = "OperationProgress";
    static constexpr auto fields = std::make_tuple(json_required<&T::workshop_id>("workshopId"),
                                                   json_required<&T::bytes_done>("bytesDone"),
                                                   json_required<&T::bytes_total>("bytesTotal"));
};

template <> struct JsonRecord<desktop::OperationStatus> {
    using T = desktop::OperationStatus;
    static constexpr std::string_view name = "OperationStatus";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::operation_id>("operationId"), json_required<&T::kind>("kind"),
        json_required<&T::server_id>("serverId"), json_required<&T::workshop_ids>("workshopIds"),
        json_required<&T::state>("state"), json_required<&T::stage>("stage"),
        json_required<&T::message>("message"), json_required<&T::cancellable>("cancellable"),
        json_required<&T::progress>("progress"), json_required<&T::error>("error"));
};

template <> struct JsonRecord<desktop::OperationFailure> {
    using T = desktop::OperationFailure;
    static constexpr std::string_view name = "OperationFailure";
    static constexpr auto fields =
        std::make_tuple(json_required<&T::workshop_id>("workshopId"), json_required<&T::message>("message"));
};

template <> struct JsonRecord<desktop::OperationOutcome> {
    using T = desktop::OperationOutcome;
    static constexpr std::string_view name = "OperationOutcome";
    static constexpr auto fields =
        std::make_tuple(json_required<&T::done>("done"), json_required<&T::failed>("failed"),
                        json_required<&T::message>("message"));
};

} // namespace vextral::core
