/*
 * Implements the trial side of an update. UpdateTrial writes the completion record once, and looks
 * at the installer's trial state, taking over the switch itself when the finishing program is gone
 * after confirmation. follow_update_trial polls look on the blocking pool every
 * trial_look_interval until the look is in_use or left. confirm_update_start spawns a task that
 * runs confirm on the blocking pool. Both hold the trial through a shared_ptr, which keeps the
 * UpdateTrial alive while they run.
 */
#include "update/update_trial.hpp"

#include "base/record_file.hpp"
#include "runtime/gcc_bug_109224.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vextral::desktop {

UpdateTrial::UpdateTrial(std::shared_ptr<platform::UpdateInstaller> installer, std::filesystem::path data_dir,
                         Attempt attempt)
    : installer_(std::move(installer)), data_dir_(std::move(data_dir)), attempt_(std::move(attempt)) {}

bool UpdateTrial::confirm() {
    // The lock makes concurrent confirmations write one at a time: a second caller waits, then
    // sees `confirmed_` set. The flag is set only after a successful save, so a failed write lets
    // a later call try again.
    std::lock_guard lock(confirming_);
    if (confirmed_.load()) {
        return true;
    }
    // save_update_record has the written bytes checked by parsing them back as an Attempt.
    if (auto saved = save_update_record(data_dir_ / update_completed_file_name, attempt_); !saved) {
        spdlog::error("could not confirm the update to {}: {}", attempt_.target_version, saved.error().text);
        return false;
    }
    spdlog::info("Skelvane {} confirmed that it runs", attempt_.target_version);
    confirmed_.store(true);
    return true;
}

UpdateTrial::Look UpdateTrial::look() {
    const auto& version = attempt_.target_version;
    const auto& previous = attempt_.from_version;
    auto state = installer_->trial_state(version, previous);
    // The switch is taken over only after confirmation. An abandoned trial that was never
    // confirmed is reported as waiting.
    if (state == platform::TrialState::abandoned && confirmed_.load()) {
        spdlog::warn("the program finishing the update to {} is gone; switching to {} here", version,
                     version);
        if (auto switched = installer_->take_over_switch(version, previous); !switched) {
            spdlog::warn("could not switch to {}: {}", version, switched.error().reason);
        }
        // The state is read again whether or not the switch worked, so the result reflects the
        // tree as it now is.
        state = installer_->trial_state(version, previous);
    }
    switch (state) {
    case platform::TrialState::in_use: {
        // Over: the attempt and any way back before it are history now.
        std::error_code ignored;
        // Attempt and rollback records and their backups are removed, with errors ignored. The
        // completion record is left in place.
        for (const auto name : {update_attempt_file_name, update_rollback_file_name}) {
            const auto path = data_dir_ / name;
            std::filesystem::remove(path, ignored);
            std::filesystem::remove(backup_path_for(path), ignored);
        }
        spdlog::info("updated to {}", version);
        return Look::in_use;
    }
    case platform::TrialState::on_trial:
    case platform::TrialState::abandoned:
        return Look::waiting;
    case platform::TrialState::elsewhere:
        spdlog::warn("the install changed while Skelvane {} was on trial; the update was left unfinished",
                     version);
        return Look::left;
    }
    // Reached only for a value outside the TrialState enumerators.
    return Look::left;
}

Task<void> follow_update_trial(AppHandle& app, Updates& updates) {
    // This copy keeps the trial alive across every suspension below, even if `updates.trial` is
    // replaced.
    const std::shared_ptr<UpdateTrial> trial = updates.trial;
    if (!trial) {
        co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // The raw pointer handed to the blocking pool stays valid because `trial` owns the object
        // for the whole coroutine.
        UpdateTrial* looking = trial.get();
        const auto look = co_await run_blocking(app.runtime(), [looking] { return looking->look(); });
        if (look == UpdateTrial::Look::in_use) {
            std::lock_guard lock(updates.mutex);
            // Update id "0" is the first status's id, so "Updated to" is published only while no
            // attempt of this run has begun.
            if (updates.status.update_id == "0") {
                updates.status.message = fmt::format("Updated to {}.", trial->attempt().target_version);
                [[maybe_unused]] auto published = updates.publish_update_status();
            }
            co_return;
        }
        if (look == UpdateTrial::Look::left) {
            co_return;
        }
        // A real peer's pace, not the host clock's: the program finishing the update.
        timer.expires_after(trial_look_interval);
        // A timer error is ignored: the loop simply looks again.
        [[maybe_unused]] auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

void confirm_update_start(AppHandle& app) {
    auto* updates = app.store().find<Updates>();
    if (updates == nullptr || !updates->trial) {
        return;
    }
    // The coroutine lambda takes its inputs as parameters, which are copied into the coroutine
    // frame, so the trial outlives the temporary lambda.
    app.runtime().spawn([](AppHandle& handle, std::shared_ptr<UpdateTrial> trial_argument) -> Task<void> {
        const auto trial = std::move(trial_argument);
        UpdateTrial* confirming = trial.get();
        [[maybe_unused]] const bool confirmed =
            co_await run_blocking(handle.runtime(), [confirming] { return confirming->confirm(); });
    }(app, updates->trial));
}

} // namespace vextral::desktop
