/*
 * Runs one update attempt, from the player's request to the hand-off to a separately started
 * finishing program. apply_update checks the offered release under the Updates mutex, opens an
 * operation guard, resets the status to "downloading" and spawns download_and_install_update. That
 * task runs phase 1 (download_and_verify: game check, download, signature check, unpacking beside
 * the running version) and then phase 2 (install: final stage, then write_attempt_and_install).
 * Blocking steps run through run_blocking and reach one AttemptJob in the task's frame through raw
 * pointers, and every status write first checks update_id so that a superseded attempt leaves a
 * newer one alone. cancel_update sets the shared WatchSender flag, which phase 1 polls between
 * steps and which the fetcher and the installer poll through callbacks.
 */
#include "base/app_state.hpp"
#include "base/records.hpp"
#include "runtime/gcc_bug_109224.hpp"
#include "update/finish_update.hpp"
#include "update/minisign.hpp"
#include "update/update_check.hpp"
#include "update/update_fetch.hpp"
#include "update/updates.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vextral::desktop {
namespace {

// Progress and the download deadline measure the real transfer, on the system's monotonic clock.
using Steady = std::chrono::steady_clock;

// Used by verify_package for every signature failure except SignatureError::unavailable, which
// gets the shorter "Could not verify" message.
constexpr std::string_view signature_invalid_message =
    "The update signature or signed version is invalid. Nothing was installed.";

// The same package is refused the same way every time: its refusal offers no retry.
CommandError package_refused(std::string_view what, const ReleaseHandle& release) {
    return CommandError{
        "update_install_failed",
        fmt::format("The update package was refused: {}. Skelvane stays at {}; the next release "
                    "will be offered when it is published.",
                    what, release.from_version),
        false};
}

// A package whose programs would not start here: refused before anything switches to it, for good
// on this computer.
CommandError cannot_run_here(std::string_view reason, const ReleaseHandle& release) {
    return CommandError{"update_install_failed",
                        fmt::format("This update cannot run on this computer: {}. Skelvane stays at {}.",
                                    reason, release.from_version),
                        false};
}

// What the player reads when the package or the install tree would not do; the installer's own
// reason goes to the log and the details only.
CommandError installer_failed_error(const platform::InstallError& error, const ReleaseHandle& release) {
    spdlog::error("updater installer failed: {}", error.reason);
    switch (error.problem) {
    case platform::InstallProblem::damaged:
        return package_refused("it is damaged or cut short", release);
    case platform::InstallProblem::unsafe:
        return package_refused("it holds an entry that could reach outside its folder", release);
    case platform::InstallProblem::too_large:
        return package_refused("it unpacks to more than a release package may hold", release);
    case platform::InstallProblem::incomplete:
        return package_refused("it does not hold both of Skelvane's programs", release);
    case platform::InstallProblem::other_processor:
        return cannot_run_here("its programs are built for another kind of processor", release);
    case platform::InstallProblem::missing_libraries:
        return cannot_run_here("it needs system libraries this computer does not have", release);
    case platform::InstallProblem::fails_self_check:
        return cannot_run_here("its programs did not pass their start-up check", release);
    // The target version is already in place, so the player is told to restart; the error is not
    // retryable, which withdraws the offer.
    case platform::InstallProblem::in_use:
        return CommandError{"update_install_failed",
                            fmt::format("Skelvane {} is already installed. Start Skelvane again to use it.",
                                        release.target_version),
                            false};
    case platform::InstallProblem::finishing:
        return command_error("update_install_failed",
                             "Skelvane is still finishing an earlier update, so nothing was changed. Retry "
                             "once Skelvane has restarted.");
    case platform::InstallProblem::cannot_write:
        return command_error(
            "update_install_failed",
            fmt::format("The update could not be written to Skelvane's install folder. Free some "
                        "disk space or check the folder's permissions, then retry. Skelvane "
                        "stays at {}.",
                        release.from_version));
    case platform::InstallProblem::not_started:
        return command_error("update_install_failed",
                             fmt::format("The system would not start a program the update needs, so nothing "
                                         "was changed and Skelvane stays at {}. Retry the update.",
                                         release.from_version));
    // A stopped installer, and any value not listed, falls through to the generic cancel error
    // after the switch.
    case platform::InstallProblem::stopped:
        break;
    }
    return update_cancelled_error();
}

// What one attempt's blocking steps read; lives in the task's frame.
struct AttemptJob {
    AppHandle* app = nullptr;
    const Host* host = nullptr;
    Updates* updates = nullptr;
    std::string update_id;
    ReleaseHandle release;
    // Weak on purpose: once Updates replaces or drops the sender, update_cancel_requested treats
    // the expired pointer as a cancel.
    std::weak_ptr<WatchSender<bool>> cancel;
    // Points at the guard local of download_and_install_update, not at the moved-from parameter.
    const OperationGuard* guard = nullptr;
    UpdateFetchRequest request;
    std::string package;
    // Time of the last progress publish, used by publish_progress to throttle status updates.
    Steady::time_point last_progress;
    // The step under way, for an exception thrown on the task itself.
    UpdateStep step = UpdateStep::game_check;
    // The new version made ready beside the running one; dropping it removes it.
    std::unique_ptr<platform::PreparedVersion> prepared;
};

// True when the cancel flag is set or expired, or when check_cancelled on the operation guard
// reports failure.
bool attempt_cancelled(const AttemptJob& job) {
    return update_cancel_requested(job.cancel) || !check_cancelled(*job.guard);
}

CommandError timeout_error() {
    return command_error("update_timeout",
                         "The download exceeded its time limit. Retry when your connection is available.");
}

// The game probe as a step: a probe that cannot run is its own error, not "not running".
std::expected<void, CommandError> check_game_closed(const AttemptJob& job) {
    return run_update_step(job.updates->settings, UpdateStep::game_check,
                           [&] { return ensure_game_closed(*job.host); });
}

// Publishes download progress at most once per progress_interval, except the chunk that reaches
// the announced total, which always goes out. With an interval of 250 ms, a call 100 ms after the
// last publish returns early unless received equals announced. The throttle time is updated before
// the status check, so it also advances for a superseded attempt.
void publish_progress(AttemptJob& job, std::uint64_t received, std::optional<std::uint64_t> announced,
                      std::optional<std::uint64_t> expected) {
    const auto now = Steady::now();
    if (now - job.last_progress < job.updates->settings.limits.progress_interval &&
        !(announced && received == *announced)) {
        return;
    }
    job.last_progress = now;
    std::lock_guard lock(job.updates->mutex);
    auto& status = job.updates->status;
    // The status now belongs to another attempt; this download must not touch it.
    if (status.update_id != job.update_id) {
        return;
    }
    status.downloaded_bytes = received;
    if (status.release) {
        // The size from the release metadata, when known, is preferred over the length the server
        // announced.
        status.release->download_bytes = expected ? expected : announced;
    }
    [[maybe_unused]] auto published = job.updates->publish_update_status();
}

// Checks the minisign signature over the exact downloaded bytes with the configured public key.
// When require_signed_version is set, the target version is passed for comparison with the signed
// version; otherwise an empty view is passed. Called after the download and again just before the
// hand-off.
std::expected<void, CommandError> verify_package(const AttemptJob& job) {
    const auto& bytes = job.package;
    auto verified = verify_minisign(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), job.release.signature,
        job.updates->settings.public_key,
        job.updates->settings.require_signed_version ? std::string_view(job.release.target_version)
                                                     : std::string_view());
    if (!verified) {
        spdlog::error("update package refused: {}", describe(verified.error()));
        if (verified.error() == SignatureError::unavailable) {
            return std::unexpected(
                command_error("update_signature_invalid", "Could not verify this package."));
        }
        return std::unexpected(command_error("update_signature_invalid", signature_invalid_message));
    }
    return {};
}

// The request's deadline, limits and callbacks are set up by download_and_install_update and
// download_and_verify; a timeout becomes timeout_error.
std::expected<std::string, UpdateError> download_package(const AttemptJob& job) {
    return run_update_step(job.updates->settings, UpdateStep::download,
                           [&]() -> std::expected<std::string, UpdateError> {
                               return fetch_update_step(job.request, timeout_error());
                           });
}

// Unpacks and checks the verified package beside the running version while the attempt can
// still be cancelled: a large or hostile package, or one whose programs do not start on this
// computer, is refused, or stopped on request, before the point of no return.
std::expected<void, UpdateError> prepare_version(AttemptJob& job) {
    const auto& settings = job.updates->settings;
    return run_update_step(settings, UpdateStep::unpack, [&]() -> std::expected<void, UpdateError> {
        // Without an installer, this copy cannot update itself; the error is non-retryable, so the
        // offer is withdrawn.
        if (!settings.installer) {
            spdlog::error("updater installer failed: this program does not run from an install tree");
            return std::unexpected(CommandError{
                "update_install_failed",
                "This copy of Skelvane does not run from an installed release, so it cannot update itself. "
                "Install the release package to get updates.",
                false});
        }
        // The callback captures a pointer, so it reads the live job, including the current cancel
        // state, on each poll.
        const AttemptJob* reading = &job;
        const auto& bytes = job.package;
        auto prepared = settings.installer->prepare(
            platform::PackageInstall{
                std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                job.release.target_version, settings.limits.times.self_check},
            [reading] { return attempt_cancelled(*reading) || Steady::now() > reading->request.deadline; });
        if (!prepared) {
            // A stop is either the deadline or a cancel; the deadline is checked again to tell the
            // two apart.
            if (prepared.error().problem == platform::InstallProblem::stopped) {
                return std::unexpected(Steady::now() > job.request.deadline ? timeout_error()
                                                                            : update_cancelled_error());
            }
            // The installer's own reason stays behind the player's words, for the details.
            return std::unexpected(
                UpdateError(installer_failed_error(prepared.error(), job.release), prepared.error().reason));
        }
        // The job now owns the prepared version; on any later failure download_and_install_update
        // resets it, which removes it.
        job.prepared = std::move(*prepared);
        return {};
    });
}

// Phase 1: the game check, the download, the signature check and the unpacking.
// Tells the player which step runs now; the state stays "verifying", where a cancel is still taken.
void publish_step_message(AttemptJob& job, std::string_view message) {
    std::lock_guard lock(job.updates->mutex);
    auto& status = job.updates->status;
    if (status.update_id == job.update_id) {
        status.message = std::string(message);
        [[maybe_unused]] auto published = job.updates->publish_update_status();
    }
}

// Sets job.step before each wait so that an exception is logged and reported against the step that
// was running. After each blocking step the cancel check comes before the step's own result, so a
// cancel that arrives during a step wins over its outcome.
Task<std::expected<void, UpdateError>> download_and_verify(AttemptJob& job) {
    auto& updates = *job.updates;
    const AttemptJob* reading = &job;
    AttemptJob* writing = &job;
    job.step = UpdateStep::game_check;
    if (auto closed =
            co_await run_blocking(job.app->runtime(), [reading] { return check_game_closed(*reading); });
        !closed) {
        co_return std::unexpected(closed.error());
    }
    // The expected size is read from the published release before the download starts; it drives
    // both progress and the size check.
    const auto expected = update_status_snapshot(updates).release.value_or(Release{}).download_bytes;
    job.last_progress = Steady::now();
    // Runs on the blocking thread during the fetch; publish_progress takes the Updates mutex
    // itself.
    job.request.on_progress = [writing, expected](std::uint64_t received,
                                                  std::optional<std::uint64_t> announced) {
        publish_progress(*writing, received, announced, expected);
    };
    job.request.stop_requested = [reading] { return attempt_cancelled(*reading); };
    job.step = UpdateStep::download;
    auto fetched =
        co_await run_blocking(job.app->runtime(), [reading] { return download_package(*reading); });
    if (attempt_cancelled(job)) {
        co_return std::unexpected(update_cancelled_error());
    }
    if (!fetched) {
        co_return std::unexpected(fetched.error());
    }
    job.package = std::move(*fetched);
    // Applies only when the release gave a size. For example, an expected 10,485,760 bytes and a
    // received 10,485,000 gives update_incomplete.
    if (expected && job.package.size() != *expected) {
        co_return std::unexpected(
            command_error("update_incomplete", "Downloaded package size does not match the release."));
    }
    {
        std::lock_guard lock(updates.mutex);
        if (updates.status.update_id == job.update_id) {
            // Downloaded bytes are set to the real package size, so the bar ends exactly at the
            // received total.
            updates.status.state = "verifying";
            updates.status.downloaded_bytes = job.package.size();
            updates.status.message = "Verifying the update signature\u2026";
            [[maybe_unused]] auto published = updates.publish_update_status();
        }
    }
    job.step = UpdateStep::signature_check;
    auto verified = co_await run_blocking(job.app->runtime(), [reading] {
        return run_update_step(reading->updates->settings, UpdateStep::signature_check,
                               [reading] { return verify_package(*reading); });
    });
    if (attempt_cancelled(job)) {
        co_return std::unexpected(update_cancelled_error());
    }
    // The deadline covers the whole phase: a package that verifies after download_timeout has
    // passed still ends as a timeout.
    if (Steady::now() > job.request.deadline) {
        co_return std::unexpected(timeout_error());
    }
    if (!verified) {
        co_return std::unexpected(std::move(verified.error()));
    }
    publish_step_message(job, "Unpacking the update and checking that it runs on this computer\u2026");
    job.step = UpdateStep::unpack;
    auto prepared =
        co_await run_blocking(job.app->runtime(), [writing] { return prepare_version(*writing); });
    // A package unpacked before the cancel stays in job.prepared until the caller resets it.
    if (attempt_cancelled(job)) {
        co_return std::unexpected(update_cancelled_error());
    }
    if (!prepared) {
        co_return std::unexpected(std::move(prepared.error()));
    }
    co_return std::expected<void, UpdateError>{};
}

// The last step: user data first, then the attempt record, a last game check, the signature once
// more, and the prepared version put in place with the start of what finishes the update.
std::expected<void, UpdateError> write_attempt_and_install(const AttemptJob& job) {
    // Refuses to continue when no prepared version exists, or when the version it would replace is
    // not the running one.
    if (!job.prepared) {
        spdlog::error("updater installer failed: no version was made ready");
        return std::unexpected(update_step_error(UpdateStep::last_step));
    }
    if (job.prepared->replaced_version() != job.release.from_version) {
        // `current` names another version than this one (this one runs on trial): the way back
        // would not be the version that runs.
        spdlog::error("updater installer failed: current names {}, while {} runs",
                      job.prepared->replaced_version(), job.release.from_version);
        return std::unexpected(update_step_error(UpdateStep::last_step));
    }
    auto& state = require_app_state(*job.app);
    if (auto saved = save_state(state); !saved) {
        return std::unexpected(saved.error());
    }
    // Held until return, so nothing else that takes persist_lock writes user data between these
    // saves and the hand-off.
    std::lock_guard persist(state.persist_lock);
    {
        const auto settings = state.settings.read();
        if (auto saved = save_settings_file(state.data_dir, *settings); !saved) {
            return std::unexpected(storage_error_from(saved.error()));
        }
    }
    // The attempt records the running version, the target and the wall-clock time in seconds; the
    // same record goes to the finishing program.
    const Attempt attempt{job.release.from_version, job.release.target_version,
                          unix_seconds(job.host->clock().wall_now())};
    if (auto saved = save_update_record(state.data_dir / update_attempt_file_name, attempt); !saved) {
        return std::unexpected(storage_error_from(saved.error()));
    }
    if (auto closed = ensure_game_closed(*job.host); !closed) {
        return std::unexpected(closed.error());
    }
    // The signature is checked once more on the bytes still held in job.package, right before the
    // new version is switched in.
    if (auto verified = verify_package(job); !verified) {
        return std::unexpected(verified.error());
    }
    // From here this program ends; its own program, started apart, starts the new version, waits
    // for it to confirm its start, and only then switches to it, or goes back when it does not.
    // Absolute: that program checks its arguments strictly and starts in a folder of its own.
    const auto& settings = job.updates->settings;
    // Any error from std::filesystem::absolute is discarded.
    std::error_code ignored;
    const FinishUpdate finish{std::filesystem::absolute(settings.installer->root(), ignored),
                              std::filesystem::absolute(state.data_dir, ignored),
                              settings.updating_process,
                              attempt,
                              job.release.signature,
                              settings.limits.times};
    // A failure here goes through installer_failed_error like a prepare failure, with the
    // installer's reason kept as detail.
    if (auto placed = job.prepared->place_and_start(
            platform::FinishCommand{settings.finishing_program, finish_update_arguments(finish)});
        !placed) {
        return std::unexpected(
            UpdateError(installer_failed_error(placed.error(), job.release), placed.error().reason));
    }
    return {};
}

// Phase 2: past the last cancel point into installation.
Task<std::expected<void, UpdateError>> install(AttemptJob& job) {
    auto& updates = *job.updates;
    const AttemptJob* reading = &job;
    job.step = UpdateStep::game_check;
    if (auto closed =
            co_await run_blocking(job.app->runtime(), [reading] { return check_game_closed(*reading); });
        !closed) {
        co_return std::unexpected(closed.error());
    }
    // check_cancelled's own error is passed on instead of the generic cancel error.
    if (auto cancelled = check_cancelled(*job.guard); !cancelled) {
        co_return std::unexpected(cancelled.error());
    }
    {
        std::lock_guard lock(updates.mutex);
        if (updates.status.update_id != job.update_id || update_cancel_requested(job.cancel)) {
            co_return std::unexpected(update_cancelled_error());
        }
        // The Updates lock is taken before the registry's, never the other way round.
        if (auto final_stage =
                enter_final_stage(job.guard->registry(), "installing", "Installing Skelvane and restarting");
            !final_stage) {
            co_return std::unexpected(final_stage.error());
        }
        updates.status.state = "installing";
        updates.status.cancellable = false;
        updates.status.message = "Installing the verified update. Skelvane will restart\u2026";
        [[maybe_unused]] auto published = updates.publish_update_status();
    }
    // From here the only outcomes are the hand-off or an installation error.
    job.step = UpdateStep::last_step;
    auto installed = co_await run_blocking(job.app->runtime(), [reading] {
        return run_update_step(reading->updates->settings, UpdateStep::last_step,
                               [reading] { return write_attempt_and_install(*reading); });
    });
    if (!installed) {
        co_return std::unexpected(std::move(installed.error()));
    }
    co_return std::expected<void, UpdateError>{};
}

// Drives one attempt: builds the job, runs phase 1 and then phase 2, and ends the guard. The
// download deadline is set once here and is shared by the download, the signature check and the
// unpacking. On failure the prepared version is removed first, then the failure is published, then
// the guard is finished; on success end_program runs when set.
Task<void> download_and_install_update(AppHandle& app, const Host& host, Updates& updates,
                                       std::string update_id_argument, OperationGuard guard_argument,
                                       ReleaseHandle release_argument,
                                       std::weak_ptr<WatchSender<bool>> cancel_argument) {
    // g++ 12: by-value coroutine parameters are moved into locals before any wait.
    OperationGuard guard = std::move(guard_argument);
    AttemptJob job;
    job.app = &app;
    job.host = &host;
    job.updates = &updates;
    job.update_id = std::move(update_id_argument);
    job.release = std::move(release_argument);
    job.cancel = std::move(cancel_argument);
    job.guard = &guard;
    const auto& limits = updates.settings.limits;
    job.request.url = job.release.url;
    job.request.limits = UpdateFetchLimits{limits.connect_timeout, limits.head_timeout, limits.idle_timeout,
                                           limits.max_package_bytes};
    job.request.deadline = Steady::now() + limits.download_timeout;
    // A pointer into settings, or null when no test trust is configured.
    job.request.test_trust = updates.settings.test_trust ? &*updates.settings.test_trust : nullptr;

    std::expected<void, UpdateError> result;
    try {
        result = co_await download_and_verify(job);
        if (result) {
            result = co_await install(job);
        }
    } catch (...) {
        log_update_exception(job.step, std::current_exception());
        result = std::unexpected(update_step_error(job.step));
    }
    if (!result) {
        // The prepared version goes before the failure is published: whoever sees the attempt end
        // finds the install tree as it was.
        AttemptJob* writing = &job;
        // Removing the prepared version is filesystem work, so it runs on the blocking runtime,
        // and it finishes before fail_update is called.
        co_await run_blocking(app.runtime(), [writing] { writing->prepared.reset(); });
        fail_update(updates, job.update_id, result.error().error, result.error().detail);
        finish_operation_guard(guard, std::unexpected(result.error().error));
        co_return;
    }
    finish_operation_guard(guard, std::string("Update installed; Skelvane is restarting"));
    // Without end_program this process keeps running after the hand-off.
    if (updates.settings.end_program) {
        updates.settings.end_program();
    }
}

} // namespace

// Refuses when an update operation is busy, when updates are disabled, when the offered release is
// missing or has another id, or when no handle is held. The new update_id is the next revision as
// text: revision 41 gives "42". A fresh cancel sender replaces the old one, so any previous
// attempt's weak pointer expires and counts as cancelled. The lock is released before the task is
// spawned.
std::expected<UpdateStatus, CommandError> apply_update(AppHandle& app, const Host& host, Updates& updates,
                                                       std::string_view release_id) {
    std::unique_lock lock(updates.mutex);
    auto& status = updates.status;
    if (is_update_busy(status.state)) {
        return std::unexpected(command_error("operation_busy", "An update operation is already running."));
    }
    if (!status.enabled || !status.release || status.release->release_id != release_id) {
        return std::unexpected(command_error(
            "update_not_available", "This release is no longer available. Check for updates again."));
    }
    if (!updates.held_release) {
        return std::unexpected(command_error("update_not_available", "Check for updates again."));
    }
    // A copy, so a later reset of held_release does not touch the running attempt.
    ReleaseHandle release = *updates.held_release;
    auto& state = require_app_state(app);
    auto guard = begin_operation(state.operations, "applicationUpdate", std::nullopt, {});
    if (!guard) {
        return std::unexpected(std::move(guard.error()));
    }
    updates.cancel = std::make_shared<WatchSender<bool>>(false);
    status.update_id = std::to_string(status.revision + 1);
    status.state = "downloading";
    status.cancellable = true;
    status.downloaded_bytes = 0;
    status.error.reset();
    status.error_detail.reset();
    status.message = "Downloading the update. Skelvane will restart after installation.";
    UpdateStatus published = updates.publish_update_status();
    // The task gets only a weak pointer; Updates keeps ownership of the sender.
    std::weak_ptr<WatchSender<bool>> cancel = updates.cancel;
    lock.unlock();
    app.runtime().spawn(download_and_install_update(
        app, host, updates, published.update_id, std::move(*guard), std::move(release), std::move(cancel)));
    return published;
}

// Refused when the id is not the current attempt's or when install has already cleared
// cancellable.
std::expected<void, CommandError> cancel_update(Updates& updates, std::string_view update_id) {
    std::lock_guard lock(updates.mutex);
    if (updates.status.update_id != update_id || !updates.status.cancellable) {
        return std::unexpected(
            CommandError{"update_not_cancellable", "This update can no longer be cancelled.", false});
    }
    updates.cancel->send(true);
    return {};
}

} // namespace vextral::desktop
