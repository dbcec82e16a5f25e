#pragma once

// The update check: on request and periodically, fetch the release manifest, validate it, and
// publish "upToDate" or "available", or end the attempt through fail_update.

#include "base/app_handle.hpp"
#include "base/host.hpp"
#include "bridge/command_error.hpp"
#include "runtime/runtime.hpp"
#include "update/updates.hpp"

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vextral/core/json.hpp>

namespace vextral::desktop {

// Starts a check unless updates are off or an attempt is busy, and returns the published record
// (or the unchanged one). The check itself runs as a task on the runtime and stamps its outcome
// with the host clock's wall time.
[[nodiscard]] UpdateStatus start_update_check(AppHandle& app, const Host& host, Updates& updates);

// Ends attempt `update_id` with `error` (and its technical `detail`, logged and published for the
// details): "cancelled" for a cancel error, else "error". An error that is not retryable also
// withdraws the offered release for the rest of the run. An error of a superseded attempt changes
// nothing.
void fail_update(Updates& updates, std::string_view update_id, const CommandError& error,
                 std::string_view detail = {});

// The error that ends an attempt when `step` throws: the message the step gives when it cannot
// run ("Could not verify this package." for the signature check, and so on).
[[nodiscard]] CommandError update_step_error(UpdateStep step);
void log_update_exception(UpdateStep step, std::exception_ptr error);

// Runs one step of an attempt: announces it to `settings.step_started`, then runs `fn`, whose own
// failures are values; an exception becomes the step's error, so no attempt is left half way.
template <class F>
auto run_update_step(const UpdaterSettings& settings, UpdateStep step, F&& fn) -> decltype(fn()) {
    try {
        if (settings.step_started) {
            settings.step_started(step);
        }
        return fn();
    } catch (...) {
        log_update_exception(step, std::current_exception());
        return std::unexpected(update_step_error(step));
    }
}

// True once the attempt's cancel flag is set or a later attempt replaced it.
[[nodiscard]] bool update_cancel_requested(const std::weak_ptr<WatchSender<bool>>& cancel);

// The updater's record of the release the program validated, from the same manifest; fails with
// "The update metadata could not be verified." when the manifest lacks what the record needs.
[[nodiscard]] std::expected<ReleaseHandle, CommandError> build_release_handle(const core::JsonValue& manifest,
                                                                              const Release& release,
                                                                              std::string_view from_version,
                                                                              std::string_view platform);

// First check after `first_check_delay`, then one every `check_interval` counted from the start
// of the previous check, on the host's monotonic clock. Runs until the program ends.
[[nodiscard]] Task<void> update_check_loop(AppHandle& app, const Host& host, Updates& updates);

} // namespace vextral::desktop
