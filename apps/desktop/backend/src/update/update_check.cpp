/*
 * Checks for updates in the background and holds helpers shared with the apply path: step error
 * messages, exception logging, cancel detection and failure publication. start_update_check
 * publishes a "checking" status under a new update_id and spawns run_update_check. That task
 * fetches the manifest on a blocking thread, parses and validates it against the running version,
 * builds a ReleaseHandle, and passes the outcome to finish_check or fail_update. update_check_loop
 * repeats the check at a fixed interval, and results whose update_id is no longer current are
 * dropped.
 */
#include "update/update_check.hpp"

#include "runtime/gcc_bug_109224.hpp"
#include "update/release_manifest.hpp"
#include "update/update_fetch.hpp"

#include <spdlog/spdlog.h>

namespace vextral::desktop {
namespace {

constexpr std::string_view checking_message = "Checking for updates\u2026";

// What the blocking fetch reads; lives in the check task's frame.
struct ManifestJob {
    // The request's stop callback and the pointer handed to the blocking fetch both rely on this
    // job living in the check task's frame.
    UpdateFetchRequest request;
};

// Names used in log lines; a value outside the listed steps logs as "update step".
std::string_view step_name(UpdateStep step) {
    switch (step) {
    case UpdateStep::fetch_manifest:
        return "manifest download";
    case UpdateStep::read_manifest:
        return "manifest check";
    case UpdateStep::game_check:
        return "game check";
    case UpdateStep::download:
        return "package download";
    case UpdateStep::signature_check:
        return "signature check";
    case UpdateStep::unpack:
        return "unpacking";
    case UpdateStep::last_step:
        return "installation";
    }
    return "update step";
}

// Publishes the outcome of a check that is still current; drops a superseded one without trace.
void finish_check(Updates& updates, std::string_view update_id,
                  const std::weak_ptr<WatchSender<bool>>& cancel, std::optional<Release> release,
                  std::optional<ReleaseHandle> handle, std::uint64_t checked_at) {
    std::unique_lock lock(updates.mutex);
    auto& status = updates.status;
    if (status.update_id != update_id) {
        return;
    }
    if (update_cancel_requested(cancel)) {
        lock.unlock();
        fail_update(updates, update_id, update_cancelled_error());
        return;
    }
    // A package this run refused stays refused: offering it again would only end the same way,
    // and the refusal promised the next release instead.
    if (const auto* refusal =
            release && handle ? updates.refusal_of(release->version, handle->signature) : nullptr) {
        status.state = "error";
        status.message = refusal->error.message;
        status.error = refusal->error;
        status.error_detail =
            refusal->detail.empty() ? std::nullopt : std::optional<std::string>(refusal->detail);
        status.release.reset();
        updates.held_release.reset();
        status.cancellable = false;
        status.last_checked_at = checked_at;
        [[maybe_unused]] auto published = updates.publish_update_status();
        return;
    }
    // Set even when no release is offered, which clears any handle kept from before.
    updates.held_release = std::move(handle);
    if (release) {
        status.state = "available";
        status.message = "A new version is available. Update and restart when you are ready.";
    } else {
        status.state = "upToDate";
        status.message = "You are running the latest version.";
    }
    status.release = std::move(release);
    status.cancellable = false;
    status.last_checked_at = checked_at;
    [[maybe_unused]] auto published = updates.publish_update_status();
}

// The manifest fetched, validated and turned into the offered release (or none).
struct CheckOutcome {
    std::optional<Release> release;
    std::optional<ReleaseHandle> handle;
};

// Same as the package download, but with its own timeout message.
std::expected<std::string, UpdateError> fetch_manifest(const ManifestJob& job,
                                                       const UpdaterSettings& settings) {
    return run_update_step(
        settings, UpdateStep::fetch_manifest, [&]() -> std::expected<std::string, UpdateError> {
            return fetch_update_step(
                job.request, command_error("update_timeout", "The update check timed out. Try again."));
        });
}

// Parses the body and validates it against the running version. A valid manifest with no newer
// release gives an empty outcome, and a handle is built only when a release is offered.
std::expected<CheckOutcome, CommandError> read_manifest(std::string_view body,
                                                        std::string_view running_version,
                                                        std::string_view update_id,
                                                        const UpdaterSettings& settings) {
    return run_update_step(
        settings, UpdateStep::read_manifest, [&]() -> std::expected<CheckOutcome, CommandError> {
            const auto manifest = core::parse_json_value(body);
            if (!manifest) {
                return std::unexpected(
                    command_error("update_manifest_invalid", "The update server returned invalid metadata."));
            }
            auto release =
                validate_release_manifest(*manifest, running_version, update_id, settings.location);
            if (!release) {
                return std::unexpected(release.error());
            }
            CheckOutcome outcome;
            if (*release) {
                auto built =
                    build_release_handle(*manifest, **release, running_version, settings.location.platform);
                if (!built) {
                    return std::unexpected(built.error());
                }
                outcome.handle = std::move(*built);
            }
            outcome.release = std::move(*release);
            return outcome;
        });
}

// Runs on the task itself except for the fetch; read_manifest is not sent to a blocking thread.
// The step variable follows the work so that an exception maps to the right generic error.
Task<void> run_update_check(AppHandle& app, const Host& host, Updates& updates,
                            std::string update_id_argument,
                            std::weak_ptr<WatchSender<bool>> cancel_argument) {
    // g++ 12: by-value coroutine parameters are moved into locals before any wait.
    const std::string update_id = std::move(update_id_argument);
    const std::weak_ptr<WatchSender<bool>> cancel = std::move(cancel_argument);
    const UpdaterSettings& settings = updates.settings;

    ManifestJob job;
    job.request.resource = UpdateResource::manifest;
    job.request.url = manifest_url(settings.location);
    job.request.limits = UpdateFetchLimits{settings.limits.connect_timeout, settings.limits.head_timeout,
                                           settings.limits.idle_timeout, settings.limits.max_manifest_bytes};
    job.request.deadline = std::chrono::steady_clock::now() + settings.limits.check_timeout;
    // Captures the local cancel by reference, which stays valid because the fetch finishes within
    // this frame.
    job.request.stop_requested = [&cancel] { return update_cancel_requested(cancel); };
    job.request.test_trust = settings.test_trust ? &*settings.test_trust : nullptr;
    const ManifestJob* job_pointer = &job;
    const UpdaterSettings* settings_pointer = &settings;

    std::expected<CheckOutcome, UpdateError> outcome;
    UpdateStep step = UpdateStep::fetch_manifest;
    try {
        auto fetched = co_await run_blocking(app.runtime(), [job_pointer, settings_pointer] {
            return fetch_manifest(*job_pointer, *settings_pointer);
        });
        // The cancel request wins over every other outcome.
        if (update_cancel_requested(cancel)) {
            outcome = std::unexpected(update_cancelled_error());
        } else if (!fetched) {
            outcome = std::unexpected(fetched.error());
        } else {
            step = UpdateStep::read_manifest;
            // The running version is read from the published status at the moment of parsing.
            const std::string running_version = update_status_snapshot(updates).current_version;
            auto read = read_manifest(*fetched, running_version, update_id, settings);
            if (read) {
                outcome = std::move(*read);
            } else {
                outcome = std::unexpected(std::move(read.error()));
            }
        }
    } catch (...) {
        log_update_exception(step, std::current_exception());
        outcome = std::unexpected(update_step_error(step));
    }
    if (!outcome) {
        fail_update(updates, update_id, outcome.error().error, outcome.error().detail);
        co_return;
    }
    finish_check(updates, update_id, cancel, std::move(outcome->release), std::move(outcome->handle),
                 unix_seconds(host.clock().wall_now()));
}

} // namespace

// The generic per-step errors used when a step throws or reports no detail; last_step and any
// unlisted value fall to the final message.
CommandError update_step_error(UpdateStep step) {
    switch (step) {
    case UpdateStep::fetch_manifest:
        return command_error("update_network", "The update check failed. Try again later.");
    case UpdateStep::read_manifest:
        return command_error("update_manifest_invalid", "The update metadata could not be verified.");
    case UpdateStep::game_check:
        return command_error("update_install_failed", "Could not check whether DayZ is running.");
    case UpdateStep::download:
        return command_error("update_network",
                             "The update download was interrupted. Retry to download it again.");
    case UpdateStep::signature_check:
        return command_error("update_signature_invalid", "Could not verify this package.");
    case UpdateStep::unpack:
        return command_error(
            "update_install_failed",
            "The update could not be unpacked, and nothing was installed. Retry the update.");
    case UpdateStep::last_step:
        break;
    }
    return command_error("update_install_failed", "The update could not be finished. Retry the update.");
}

// Rethrows the captured exception only to read its message; anything not derived from
// std::exception is logged as unknown.
void log_update_exception(UpdateStep step, std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& thrown) {
        spdlog::error("update {} failed: {}", step_name(step), thrown.what());
    } catch (...) {
        spdlog::error("update {} failed with an unknown exception", step_name(step));
    }
}

// An expired sender counts as a cancel. When start_update_check or apply_update replaces the
// sender, every earlier attempt sees itself cancelled.
bool update_cancel_requested(const std::weak_ptr<WatchSender<bool>>& cancel) {
    const auto sender = cancel.lock();
    return !sender || sender->borrow();
}

// Returns the current status unchanged, and starts nothing, when updates are disabled or an
// operation is busy.
UpdateStatus start_update_check(AppHandle& app, const Host& host, Updates& updates) {
    std::unique_lock lock(updates.mutex);
    auto& status = updates.status;
    if (!status.enabled || is_update_busy(status.state)) {
        return status;
    }
    const std::string update_id = std::to_string(status.revision + 1);
    // Dropping the previous sender ends every wait on the previous attempt's flag.
    updates.cancel = std::make_shared<WatchSender<bool>>(false);
    updates.held_release.reset();
    status.update_id = update_id;
    status.state = "checking";
    status.release.reset();
    status.error.reset();
    status.error_detail.reset();
    status.cancellable = true;
    status.downloaded_bytes = 0;
    status.message = std::string(checking_message);
    UpdateStatus published = updates.publish_update_status();
    std::weak_ptr<WatchSender<bool>> cancel = updates.cancel;
    lock.unlock();
    app.runtime().spawn(run_update_check(app, host, updates, update_id, std::move(cancel)));
    return published;
}

// Ignores a failure for an attempt that is no longer current. Both cancel codes set the state to
// "cancelled" and are logged at info; every other code sets "error".
void fail_update(Updates& updates, std::string_view update_id, const CommandError& error,
                 std::string_view detail) {
    std::lock_guard lock(updates.mutex);
    auto& status = updates.status;
    if (status.update_id != update_id) {
        return;
    }
    // A failure is an error of the log, shown at its default level (a cancel is the player's own).
    const bool cancelled = error.code == "cancelled" || error.code == "update_cancelled";
    const auto level = cancelled ? spdlog::level::info : spdlog::level::err;
    if (detail.empty()) {
        spdlog::log(level, "update attempt {} ended: {}", update_id, error.code);
    } else {
        spdlog::log(level, "update attempt {} ended: {}: {}", update_id, error.code, detail);
    }
    status.state = cancelled ? "cancelled" : "error";
    status.cancellable = false;
    status.message = error.message;
    status.error = error;
    status.error_detail = detail.empty() ? std::nullopt : std::optional<std::string>(detail);
    // What no retry can mend (the package itself refused, or this copy unable to install) withdraws
    // the offer: no button for a release that would fail the same way, and a later check that
    // finds the same version says so again instead of offering it.
    if (!error.retryable && status.release) {
        updates.remember_refusal(RefusedRelease{
            status.release->version, updates.held_release ? updates.held_release->signature : std::string(),
            error, std::string(detail)});
        status.release.reset();
        updates.held_release.reset();
    }
    [[maybe_unused]] auto published = updates.publish_update_status();
}

// The release's platform entry must give both a URL and a signature as strings; anything else is
// refused with the manifest-invalid error.
std::expected<ReleaseHandle, CommandError> build_release_handle(const core::JsonValue& manifest,
                                                                const Release& release,
                                                                std::string_view from_version,
                                                                std::string_view platform) {
    const auto refused = [] {
        return std::unexpected(
            command_error("update_manifest_invalid", "The update metadata could not be verified."));
    };
    const auto read = read_release_manifest(manifest);
    const auto entry = read ? platform_entry(*read, platform) : std::nullopt;
    const std::string* url = entry ? entry->url.as_string() : nullptr;
    const std::string* signature = entry ? entry->signature.as_string() : nullptr;
    if (url == nullptr || signature == nullptr) {
        return refused();
    }
    return ReleaseHandle{release.release_id, std::string(from_version), release.version, *url, *signature};
}

// Waits first_check_delay, then starts a check every check_interval forever. With a six-hour
// interval, a check that takes 30 s is followed by the next one six hours after it started. When
// an operation is busy, start_update_check returns without starting, and the loop still sleeps the
// full interval.
Task<void> update_check_loop(AppHandle& app, const Host& host, Updates& updates) {
    const Clock& clock = host.clock();
    co_await clock.sleep_until(clock.monotonic_now() + updates.settings.limits.first_check_delay);
    for (;;) {
        [[maybe_unused]] auto status = start_update_check(app, host, updates);
        // Counted from the start of this check, not from its end.
        const auto started = clock.monotonic_now();
        co_await clock.sleep_until(started + updates.settings.limits.check_interval);
    }
}

} // namespace vextral::desktop
