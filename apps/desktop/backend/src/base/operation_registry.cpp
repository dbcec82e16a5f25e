/*
 * Keeps the single slot for the one long operation and the guard that ties a running task to it.
 * begin_operation checks the slot under the mutex, numbers the operation and installs a fresh
 * cancel flag. The task then reports through set_operation_stage and record_operation_progress,
 * passes enter_final_stage, and ends with finish_operation_guard. If the guard is destroyed before
 * that, it ends the operation as interrupted. cancel_operation sets the flag under the same mutex,
 * which check_cancelled reads and wait_cancelled awaits. Each change of the status is published
 * while the lock is held.
 */
#include "base/operation_registry.hpp"

#include <algorithm>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <utility>

namespace vextral::desktop {
namespace {

constexpr std::string_view checking_message = "Checking requirements";

// Built with command_error, while the not-cancellable and not-found errors below pass false as
// their third field directly.
CommandError operation_busy_error() {
    return command_error(operation_busy_code,
                         "Another operation is running. Wait for it to finish or cancel it.");
}

CommandError interrupted_error() {
    return command_error(interrupted_code, "Operation interrupted; you can retry.");
}

CommandError not_cancellable_error() {
    return CommandError{std::string(not_cancellable_code),
                        "This operation has reached a stage that cannot be cancelled.", false};
}

CommandError operation_not_found_error() {
    return CommandError{std::string(operation_not_found_code), "This operation has already finished.", false};
}

// Waits on a receiver of its own, so any number of waits of one operation can run at once (a
// receiver has a single wake-up slot). Holds the flag's sender only for the subscription: a
// newer begin must be able to drop it, which closes the flag and ends this wait.
Task<void> wait_for_cancel_flag(std::weak_ptr<WatchSender<bool>> weak_sender) {
    // Subscribes on the awaiting task's own executor, so changed() resumes that task.
    auto executor = co_await asio::this_coro::executor;
    std::optional<WatchReceiver<bool>> receiver;
    // The strong sender lives only inside this if-block. If the sender is already gone, a newer
    // begin has replaced the flag and there is nothing to wait for.
    if (auto sender = weak_sender.lock()) {
        receiver.emplace(sender->subscribe(executor));
    } else {
        co_return;
    }
    for (;;) {
        // Reads the flag before each wait, so a cancel set before the subscription ends the wait
        // at once.
        if (receiver->borrow()) {
            co_return;
        }
        // False once the flag is closed (replaced by a newer operation) or this wait was
        // cancelled by the race it is part of; either way there is nothing left to wait for.
        if (!co_await receiver->changed()) {
            co_return;
        }
    }
}

} // namespace

CommandError operation_cancelled_error() {
    return command_error(cancelled_code,
                         "Preparation cancelled. Steam may continue downloads in its own queue.");
}

std::optional<OperationStatus> OperationRegistry::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void OperationRegistry::publish_operation_status() {
    status_.send(current_);
}

OperationGuard::OperationGuard(std::string operation_id, std::shared_ptr<OperationRegistry> registry,
                               WatchReceiver<bool> cancel, std::weak_ptr<WatchSender<bool>> cancel_sender)
    : operation_id_(std::move(operation_id)), registry_(std::move(registry)), cancel_(std::move(cancel)),
      cancel_sender_(std::move(cancel_sender)) {}

// Marking the source finished and nulling its registry makes the moved-from destructor a no-op.
OperationGuard::OperationGuard(OperationGuard&& other) noexcept
    : operation_id_(std::move(other.operation_id_)), registry_(std::exchange(other.registry_, nullptr)),
      cancel_(std::move(other.cancel_)), cancel_sender_(std::move(other.cancel_sender_)),
      finished_(std::exchange(other.finished_, true)) {}

// The operation this guard held is interrupted before the guard is overwritten; otherwise it would
// stay running with no guard.
OperationGuard& OperationGuard::operator=(OperationGuard&& other) noexcept {
    if (this != &other) {
        interrupt_unfinished_operation(*this);
        operation_id_ = std::move(other.operation_id_);
        registry_ = std::exchange(other.registry_, nullptr);
        cancel_ = std::move(other.cancel_);
        cancel_sender_ = std::move(other.cancel_sender_);
        finished_ = std::exchange(other.finished_, true);
    }
    return *this;
}

OperationGuard::~OperationGuard() {
    interrupt_unfinished_operation(*this);
}

std::expected<OperationGuard, CommandError>
begin_operation(const std::shared_ptr<OperationRegistry>& registry, std::string_view kind,
                std::optional<std::string> server_id, std::span<const std::uint64_t> workshop_ids) {
    std::lock_guard lock(registry->mutex_);
    // Only a running status blocks; a done, error or cancelled one is simply replaced. The counter
    // rises only after this check, so the first id is "1".
    if (registry->current_ && registry->current_->state == operation_state::running) {
        return std::unexpected(operation_busy_error());
    }
    ++registry->id_counter_;
    std::string operation_id = std::to_string(registry->id_counter_);
    // Replacing the sender drops the previous flag once nothing else holds it, which releases old
    // waits.
    registry->cancel_ = std::make_shared<WatchSender<bool>>(false);

    OperationStatus status;
    status.operation_id = operation_id;
    status.kind = std::string(kind);
    status.server_id = std::move(server_id);
    status.workshop_ids.reserve(workshop_ids.size());
    // Ids are stored as decimal text: {123, 456} becomes "123" and "456".
    for (const auto id : workshop_ids) {
        status.workshop_ids.push_back(std::to_string(id));
    }
    status.state = std::string(operation_state::running);
    status.stage = std::string(operation_stage::checking);
    status.message = std::string(checking_message);
    status.cancellable = kind != operation_kind::settings;
    registry->current_ = std::move(status);
    registry->publish_operation_status();

    // The guard's own receiver is only ever read, never awaited, so it needs no task's executor.
    auto receiver = registry->cancel_->subscribe(asio::system_executor());
    return OperationGuard(std::move(operation_id), registry, std::move(receiver), registry->cancel_);
}

void finish_operation(OperationRegistry& registry, std::string_view operation_id,
                      const OperationResult& result) {
    std::lock_guard lock(registry.mutex_);
    auto& status = registry.current_;
    // A finish for an id that is no longer held, because a newer operation replaced it, changes
    // nothing.
    if (!status || status->operation_id != operation_id) {
        return;
    }
    // Progress entries are kept on finish; only state, message, error and, for a join, stage
    // change.
    status->cancellable = false;
    if (result) {
        status->state = std::string(operation_state::done);
        status->message = *result;
        if (status->kind == operation_kind::join) {
            status->stage = std::string(operation_stage::game_running);
        }
    } else {
        const CommandError& error = result.error();
        // Only the cancelled code maps to state cancelled; every other error, including
        // interrupted, maps to error.
        status->state =
            std::string(error.code == cancelled_code ? operation_state::cancelled : operation_state::error);
        status->message = error.message;
        status->error = error;
    }
    registry.publish_operation_status();
}

void finish_operation_guard(OperationGuard& guard, const OperationResult& result) {
    if (guard.registry_) {
        finish_operation(*guard.registry_, guard.operation_id_, result);
    }
    guard.finished_ = true;
}

void interrupt_unfinished_operation(OperationGuard& guard) {
    // A moved-from or already finished guard does nothing, so a destructor after
    // finish_operation_guard publishes nothing.
    if (guard.finished_ || !guard.registry_) {
        return;
    }
    finish_operation_guard(guard, std::unexpected(interrupted_error()));
}

std::expected<void, CommandError> check_cancelled(const OperationGuard& guard) {
    // Reads the flag created at this guard's begin without waiting, so a later operation's cancel
    // does not show here.
    if (guard.cancel_.borrow()) {
        return std::unexpected(operation_cancelled_error());
    }
    return {};
}

Task<void> wait_cancelled(const OperationGuard& guard) {
    return wait_for_cancel_flag(guard.cancel_sender_);
}

std::expected<void, CommandError> set_operation_stage(const OperationGuard& guard, std::string_view stage,
                                                      std::string_view message) {
    // Checks the flag before taking the registry lock; check_cancelled takes no lock.
    if (auto live = check_cancelled(guard); !live) {
        return live;
    }
    OperationRegistry& registry = guard.registry();
    std::lock_guard lock(registry.mutex_);
    auto& status = registry.current_;
    if (status && status->operation_id == guard.operation_id()) {
        status->stage = std::string(stage);
        status->message = std::string(message);
        registry.publish_operation_status();
    }
    return {};
}

std::expected<void, CommandError> set_stage_downloading(const OperationGuard& guard,
                                                        const std::string& message) {
    return set_operation_stage(guard, operation_stage::downloading, message);
}

std::expected<void, CommandError> enter_final_stage(OperationRegistry& registry, std::string_view stage,
                                                    std::string_view message) {
    std::lock_guard lock(registry.mutex_);
    // cancel_operation sets the flag only under this same lock and only while the status is
    // cancellable, so exactly one of the two wins.
    if (registry.cancel_->borrow()) {
        return std::unexpected(operation_cancelled_error());
    }
    if (auto& status = registry.current_) {
        status->cancellable = false;
        status->stage = std::string(stage);
        status->message = std::string(message);
        registry.publish_operation_status();
    }
    return {};
}

void record_operation_progress(const OperationGuard& guard, std::string_view workshop_id,
                               std::uint64_t bytes_done, std::uint64_t bytes_total) {
    OperationRegistry& registry = guard.registry();
    std::lock_guard lock(registry.mutex_);
    auto& status = registry.current_;
    if (!status || status->operation_id != guard.operation_id()) {
        return;
    }
    // Finds by workshop id. Reports "1":10/100 then "1":50/100 leave one entry, 50/100, at its
    // first position.
    auto entry = std::ranges::find(status->progress, workshop_id, &OperationProgress::workshop_id);
    if (entry != status->progress.end()) {
        entry->bytes_done = bytes_done;
        entry->bytes_total = bytes_total;
    } else {
        status->progress.push_back(OperationProgress{std::string(workshop_id), bytes_done, bytes_total});
    }
    registry.publish_operation_status();
}

std::expected<void, CommandError> cancel_operation(OperationRegistry& registry,
                                                   std::string_view operation_id) {
    std::lock_guard lock(registry.mutex_);
    const auto& status = registry.current_;
    // A finished operation with the same id also answers operation_not_found.
    if (!status || status->operation_id != operation_id || status->state != operation_state::running) {
        return std::unexpected(operation_not_found_error());
    }
    if (!status->cancellable) {
        return std::unexpected(not_cancellable_error());
    }
    (void)registry.cancel_->send_if_modified([](bool& flag) { return !std::exchange(flag, true); });
    return {};
}

} // namespace vextral::desktop
