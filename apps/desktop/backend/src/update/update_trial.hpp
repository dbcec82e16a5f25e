#pragma once

// The new version's side of an update it runs on trial. The program that finishes the update
// (update/finish_update.hpp) started it through `next`; this version confirms only once it truly
// runs (its window shown, its page loaded and answering its first command), and the update is over
// only once `current` names it: then the attempt's records go and the player reads "Updated to".
// Should the finishing program be killed meanwhile, this version, once confirmed, makes the switch
// itself, so the program that runs and `current` never tell two stories.

#include "base/app_handle.hpp"
#include "platform/update_installer.hpp"
#include "runtime/runtime.hpp"
#include "update/updates.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

namespace vextral::desktop {

// How often the version on trial looks whether the update is over.
inline constexpr std::chrono::milliseconds trial_look_interval{250};

class UpdateTrial {
public:
    UpdateTrial(std::shared_ptr<platform::UpdateInstaller> installer, std::filesystem::path data_dir,
                Attempt attempt);
    UpdateTrial(const UpdateTrial&) = delete;
    UpdateTrial& operator=(const UpdateTrial&) = delete;

    [[nodiscard]] const Attempt& attempt() const { return attempt_; }

    // Once this program truly runs: writes update-completed.json holding the attempt, the
    // confirmation the finishing program waits for. Blocking; the first successful call writes,
    // later ones answer true at once. False when the record could not be written (logged).
    [[nodiscard]] bool confirm();
    [[nodiscard]] bool confirmed() const { return confirmed_.load(); }

    enum class Look {
        waiting, // the update is still being finished
        in_use,  // `current` names this version: the update is over and its records are gone
        left,    // the install changed under the trial: nothing more to do
    };
    // One look at the install tree (blocking). When the finishing program is gone without switching
    // and this version has confirmed, the switch is made here.
    [[nodiscard]] Look look();

private:
    const std::shared_ptr<platform::UpdateInstaller> installer_;
    const std::filesystem::path data_dir_;
    const Attempt attempt_;
    std::mutex confirming_; // one confirmation written at a time
    std::atomic<bool> confirmed_ = false;
};

// Looks every trial_look_interval, on the blocking pool, until the update is over, then publishes
// "Updated to <version>." while no attempt of this run has begun. Ends at once without a trial.
[[nodiscard]] Task<void> follow_update_trial(AppHandle& app, Updates& updates);

// The window's signal that this program truly runs: confirms the update on trial, if any, on the
// blocking pool. Any thread.
void confirm_update_start(AppHandle& app);

} // namespace vextral::desktop
