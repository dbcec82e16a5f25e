/*
 * Builds the updater's settings, owns the published status and the list of refused packages, and
 * reconciles the on-disk attempt and rollback records with the running version. Updates keeps
 * `status` under its mutex. publish_update_status bumps the revision and sends a copy through a
 * watch channel, which forward_update_status relays as events. reconcile_records reads the
 * records, each from its main file or else its backup, and decides the startup message, the
 * withdrawn packages, a way back or an attempt on trial. reconcile_update_attempt applies that
 * outcome to Updates, and notice_update_rollback handles a rollback record found later in the run.
 */
#include "update/updates.hpp"

#include "base/app_state.hpp"
#include "base/record_file.hpp"
#include "bridge/events.hpp"
#include "config/build_identity.hpp"
#include "config/build_settings.hpp"
#include "platform/program_location.hpp"
#include "platform/update_installer.hpp"
#include "update/update_trial.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <system_error>

namespace vextral::desktop {

// The installer, finishing program and process id are set only when the program directory, the
// running executable and an install root are all known. Otherwise `installer` stays empty, and
// reconcile_update_attempt then creates no trial.
UpdaterSettings updater_settings(const AppConfig& config,
                                 const std::optional<std::filesystem::path>& program_dir) {
    UpdaterSettings settings;
    settings.location.origin = std::string("https://") + build_settings::update_host;
    settings.location.platform = std::string(platform::update_target());
    settings.location.channel = "preview";
    settings.location.package_suffix = std::string(platform::update_package_suffix());
    settings.public_key = config.updater.pubkey;
    settings.require_signed_version = config.updater.require_signed_version;
    settings.test_trust = build_identity::update_test_trust();
    settings.limits.times = build_identity::update_times();
    // Installing needs the install tree and this program's own path: after the switch this
    // program, run again apart from this process, finishes the update.
    const auto program = platform::running_executable_path();
    if (program_dir && program) {
        if (const auto root = platform::install_root_of(*program_dir)) {
            settings.installer = platform::make_update_installer(*root);
            settings.finishing_program = *program;
            settings.updating_process = platform::this_process_id();
        }
    }
    // The settings, the sessions and the attempt record are on disk by now; the window and the
    // runtime have nothing left worth a clean shutdown, and the new program starts once this one
    // has ended.
    settings.end_program = [] { std::_Exit(0); };
    return settings;
}

// `status` and the channel both start from the first status, revision 0.
Updates::Updates(UpdateStatus first, UpdaterSettings updater_settings)
    : settings(std::move(updater_settings)), status(first), channel_(std::move(first)) {}

// Every shown caller holds `mutex`. The revision rises before the send, so the first publish
// carries revision 1 and each later one a new number.
UpdateStatus Updates::publish_update_status() {
    ++status.revision;
    channel_.send(status);
    return status;
}

// A match needs both version and signature. The returned pointer points into `refused` and is
// invalidated by a later push_back in remember_refusal.
const RefusedRelease* Updates::refusal_of(std::string_view version, std::string_view signature) const {
    for (const auto& refusal : refused) {
        if (refusal.version == version && refusal.signature == signature) {
            return &refusal;
        }
    }
    return nullptr;
}

// An entry for the same version and signature is replaced, so each package has at most one entry,
// holding the newest words and detail.
void Updates::remember_refusal(RefusedRelease refusal) {
    for (auto& known : refused) {
        if (known.version == refusal.version && known.signature == refusal.signature) {
            known = std::move(refusal);
            return;
        }
    }
    refused.push_back(std::move(refusal));
}

UpdateStatus update_status_snapshot(Updates& updates) {
    std::lock_guard lock(updates.mutex);
    return updates.status;
}

Task<void> forward_update_status(const AppHandle& app, WatchReceiver<UpdateStatus> receiver) {
    // g++ 12 mishandles a coroutine that awaits on its by-value receiver parameter directly (the
    // wait locked freed memory and the exit hung); a local moved from it is safe.
    WatchReceiver<UpdateStatus> changes = std::move(receiver);
    // The loop ends when changed() yields false, and each wake-up emits the latest record.
    while (co_await changes.changed()) {
        app.emit<events::update_status>(changes.borrow_and_update());
    }
}

core::JsonResult<Attempt> load_update_attempt(std::string_view bytes) {
    return core::read_json<Attempt>(bytes);
}

// The check passed to save_record accepts the bytes only if they parse back as an Attempt.
std::expected<void, IoError> save_update_record(const std::filesystem::path& path, const Attempt& attempt) {
    return save_record(path, core::write_json(attempt),
                       [](std::string_view bytes) { return load_update_attempt(bytes).has_value(); });
}

core::JsonResult<Rollback> load_update_rollback(std::string_view bytes) {
    return core::read_json<Rollback>(bytes);
}

std::expected<void, IoError> save_update_rollback(const std::filesystem::path& path,
                                                  const Rollback& rollback) {
    return save_record(path, core::write_json(rollback),
                       [](std::string_view bytes) { return load_update_rollback(bytes).has_value(); });
}

namespace {

// The record, else its backup; none when neither reads.
template <class T, class Load>
std::optional<T> read_with_backup(const std::filesystem::path& path, Load load) {
    // This adapts the loader's JsonResult error into the string that read_record_file expects.
    auto parse = [&load](std::string_view bytes) -> std::expected<T, std::string> {
        auto parsed = load(bytes);
        if (!parsed) {
            return std::unexpected(core::describe(parsed.error()));
        }
        return std::move(*parsed);
    };
    if (auto main = read_record_file<T>(path, parse)) {
        return std::move(*main);
    }
    // The backup is read only when the main file fails to read or parse.
    if (auto backup = read_record_file<T>(backup_path_for(path), parse)) {
        return std::move(*backup);
    }
    return std::nullopt;
}

std::string_view how_it_failed(platform::RestartProblem problem) {
    switch (problem) {
    case platform::RestartProblem::ended:
        return "closed while it was starting";
    case platform::RestartProblem::not_confirmed:
        return "did not finish starting in time";
    case platform::RestartProblem::not_started:
        return "could not be started";
    case platform::RestartProblem::ended_after_confirming:
        return "closed soon after it started";
    }
    // Reached only for a problem outside the four enumerators.
    return "did not start";
}

// Nothing to retry: the same package would end the same way on this computer.
RefusedRelease refusal_for(std::string_view from_version, std::string_view target_version,
                           std::string_view signature, platform::RestartProblem problem,
                           std::string_view detail) {
    return RefusedRelease{
        std::string(target_version), std::string(signature),
        CommandError{"update_rolled_back",
                     fmt::format("Skelvane {} {}, so Skelvane went back to {}. The next release will be "
                                 "offered when it is published.",
                                 target_version, how_it_failed(problem), from_version),
                     false},
        std::string(detail)};
}

} // namespace

RefusedRelease rollback_refusal(const Rollback& rollback) {
    return refusal_for(rollback.from_version, rollback.target_version, rollback.signature, rollback.problem,
                       rollback.detail);
}

// The new record carries the previous record's history plus the previous record itself, minus any
// entry for the same package as the new one, keeping the newest max_earlier_rollbacks. For
// example, a previous history [A, B] with a previous record C and a new rollback of B's package
// gives [A, C].
Rollback with_earlier_rollbacks(Rollback rollback, const std::filesystem::path& path) {
    auto before = read_with_backup<Rollback>(path, load_update_rollback);
    if (!before) {
        return rollback;
    }
    std::vector<EarlierRollback> earlier = std::move(before->earlier);
    earlier.push_back(EarlierRollback{before->from_version, before->target_version, before->signature,
                                      before->problem, before->detail});
    const auto same_package = [&rollback](const EarlierRollback& known) {
        return known.target_version == rollback.target_version && known.signature == rollback.signature;
    };
    std::erase_if(earlier, same_package);
    if (earlier.size() > max_earlier_rollbacks) {
        // Trimming removes from the front, so the oldest entries go and the newest stay at the
        // end.
        earlier.erase(earlier.begin(), earlier.end() - static_cast<std::ptrdiff_t>(max_earlier_rollbacks));
    }
    rollback.earlier = std::move(earlier);
    return rollback;
}

namespace {

struct Reconciliation {
    // Empty when there is nothing to tell the player at startup.
    std::optional<std::string> message;
    // Every package an update went back from since the last confirmed update.
    std::vector<RefusedRelease> withdrawn;
    // A way back to the running version: the message is its refusal's, which the status shows as its
    // error.
    std::optional<RefusedRelease> went_back;
    // On trial: the attempt this version confirms once it truly runs.
    std::optional<Attempt> on_trial;
};

void remove_with_backup(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(backup_path_for(path), ignored);
}

// Attempts are matched by both versions and the start time; the signature plays no part.
bool same_attempt(const Rollback& rollback, const Attempt& attempt) {
    return rollback.from_version == attempt.from_version &&
           rollback.target_version == attempt.target_version && rollback.started_at == attempt.started_at;
}

// The packages a rollback record withdraws: its own and its earlier ones'. They stay refused
// whichever version runs: the packages did not start on this computer.
std::vector<RefusedRelease> withdrawn_by(const Rollback& rollback) {
    std::vector<RefusedRelease> withdrawn;
    for (const auto& earlier : rollback.earlier) {
        withdrawn.push_back(refusal_for(earlier.from_version, earlier.target_version, earlier.signature,
                                        earlier.problem, earlier.detail));
    }
    withdrawn.push_back(rollback_refusal(rollback));
    return withdrawn;
}

Reconciliation reconcile_records(const std::filesystem::path& data_dir, std::string_view running_version,
                                 InstalledRelease installed) {
    const auto attempt_path = data_dir / update_attempt_file_name;
    const auto rollback_path = data_dir / update_rollback_file_name;
    auto parse = [](std::string_view bytes) -> std::expected<Attempt, std::string> {
        auto parsed = load_update_attempt(bytes);
        if (!parsed) {
            return std::unexpected(core::describe(parsed.error()));
        }
        return std::move(*parsed);
    };
    auto main = read_record_file<Attempt>(attempt_path, parse);
    std::optional<Attempt> attempt;
    if (main) {
        attempt = std::move(*main);
    } else if (auto backup = read_record_file<Attempt>(backup_path_for(attempt_path), parse)) {
        attempt = std::move(*backup);
    }
    const auto rollback = read_with_backup<Rollback>(rollback_path, load_update_rollback);

    Reconciliation outcome;
    if (rollback) {
        outcome.withdrawn = withdrawn_by(*rollback);
        // A rollback to another version says nothing about this one.
        if (rollback->from_version == running_version) {
            // Packages are withdrawn whatever runs, but the way back is shown only when the
            // running version is the one it went back to.
            outcome.went_back = outcome.withdrawn.back();
        }
    }
    // Sets the message from the way back and returns a copy of the outcome.
    const auto rollback_message = [&outcome] {
        outcome.message = outcome.went_back->error.message;
        return outcome;
    };
    if (!attempt) {
        // If the main file exists but neither it nor its backup reads, the way back is dropped in
        // favour of a warning. A missing main file with an unreadable backup counts as no attempt.
        if (!main.error().not_found) {
            outcome.went_back.reset();
            outcome.message =
                "The previous update record could not be read. Check your installed version before retrying.";
            return outcome;
        }
        return outcome.went_back ? rollback_message() : outcome;
    }
    if (attempt->target_version == running_version && installed == InstalledRelease::on_trial) {
        // Confirmed only once this version truly runs, and over only once `current` names it.
        outcome.went_back.reset();
        outcome.on_trial = *attempt;
        outcome.message = fmt::format("Finishing the update to {}\u2026", running_version);
        return outcome;
    }
    // The completion record must save before the attempt and rollback records are removed, so a
    // failed save leaves them for the next start. In this case nothing is withdrawn.
    if (attempt->target_version == running_version && installed == InstalledRelease::in_use) {
        outcome.went_back.reset();
        outcome.withdrawn.clear();
        if (!save_update_record(data_dir / update_completed_file_name, *attempt)) {
            outcome.message = "Update installed, but its local completion record could not be saved.";
            return outcome;
        }
        remove_with_backup(attempt_path);
        remove_with_backup(rollback_path);
        outcome.message = fmt::format("Updated to {}.", running_version);
        return outcome;
    }
    // The rollback belongs to this very attempt and this version is where it went back to.
    if (outcome.went_back && rollback && same_attempt(*rollback, *attempt)) {
        // The attempt ended in the way back: nothing is left to confirm.
        spdlog::error("the update to {} did not start, and Skelvane went back to {}: {}",
                      rollback->target_version, rollback->from_version, rollback->detail);
        remove_with_backup(attempt_path);
        return rollback_message();
    }
    // An attempt whose target is not running and has no matching way back: the attempt record is
    // kept and the player is asked to retry.
    outcome.went_back.reset();
    outcome.message =
        fmt::format("Update to {} was not confirmed. You are running {}. Retry or reinstall the package.",
                    attempt->target_version, running_version);
    return outcome;
}

// Under `updates.mutex`: shows a way back as the status's error.
void show_way_back(UpdateStatus& status, const RefusedRelease& went_back) {
    status.state = "error";
    status.message = went_back.error.message;
    status.error = went_back.error;
    status.error_detail =
        went_back.detail.empty() ? std::nullopt : std::optional<std::string>(went_back.detail);
}

} // namespace

// Runs the full reconciliation, with its side effects on disk, and returns only the message.
std::optional<std::string> reconcile_update_attempt(const std::filesystem::path& data_dir,
                                                    std::string_view running_version,
                                                    InstalledRelease installed) {
    return reconcile_records(data_dir, running_version, installed).message;
}

void reconcile_update_attempt(Updates& updates, const std::filesystem::path& data_dir,
                              InstalledRelease installed) {
    const std::string running_version = update_status_snapshot(updates).current_version;
    auto outcome = reconcile_records(data_dir, running_version, installed);
    if (outcome.on_trial && updates.settings.installer) {
        updates.trial =
            std::make_shared<UpdateTrial>(updates.settings.installer, data_dir, *outcome.on_trial);
    }
    std::lock_guard lock(updates.mutex);
    auto& status = updates.status;
    // Refusals are remembered even when the message is not shown.
    for (auto& refusal : outcome.withdrawn) {
        updates.remember_refusal(std::move(refusal));
    }
    // A status already changed by an attempt of this run (update id other than "0") is not
    // overwritten.
    if (!outcome.message || status.update_id != "0") {
        return;
    }
    status.message = std::move(*outcome.message);
    if (outcome.went_back) {
        show_way_back(status, *outcome.went_back);
    }
    [[maybe_unused]] auto published = updates.publish_update_status();
}

void notice_update_rollback(Updates& updates, const std::filesystem::path& data_dir) {
    const auto rollback =
        read_with_backup<Rollback>(data_dir / update_rollback_file_name, load_update_rollback);
    if (!rollback) {
        return;
    }
    std::lock_guard lock(updates.mutex);
    auto& status = updates.status;
    // `known` stays true only if every withdrawn package was already refused. For example, a
    // record whose own and earlier packages are both already refused changes nothing shown.
    bool known = true;
    for (auto& refusal : withdrawn_by(*rollback)) {
        known = known && updates.refusal_of(refusal.version, refusal.signature) != nullptr;
        updates.remember_refusal(std::move(refusal));
    }
    // While an attempt is busy, the refusals are still stored but the status is left to that
    // attempt.
    if (known || is_update_busy(status.state)) {
        return;
    }
    // The current offer is withdrawn only when a refusal matches its version and the held
    // release's signature.
    const auto* offered = status.release && updates.held_release
                              ? updates.refusal_of(status.release->version, updates.held_release->signature)
                              : nullptr;
    const bool back_here = rollback->from_version == status.current_version;
    if (offered == nullptr && !back_here) {
        return;
    }
    // The offer this run made is the package that did not start: withdrawn, in the way back's words.
    spdlog::error("the update to {} did not start, and Skelvane went back to {}: {}",
                  rollback->target_version, rollback->from_version, rollback->detail);
    if (offered != nullptr) {
        status.release.reset();
        updates.held_release.reset();
    }
    // When the running version is the one gone back to, the rollback's own words are shown.
    // Otherwise the refusal of the withdrawn offer is shown.
    show_way_back(status, back_here ? rollback_refusal(*rollback) : *offered);
    status.cancellable = false;
    [[maybe_unused]] auto published = updates.publish_update_status();
}

} // namespace vextral::desktop
