#include "update/updates.hpp"

#include "base/app_state.hpp"
#include "base/record_file.hpp"
#include "bridge/events.hpp"
#include "config/build_identity.hpp"
#include "config/build_settings.hpp"
#include "platform/program_location.hpp"
#include "platform/update_installer.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <system_error>

namespace vextral::desktop {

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

Updates::Updates(UpdateStatus first, UpdaterSettings updater_settings)
    : settings(std::move(updater_settings)), status(first), channel_(std::move(first)) {}

UpdateStatus Updates::publish_update_status() {
    ++status.revision;
    channel_.send(status);
    return status;
}

const RefusedRelease* Updates::refusal_of(std::string_view version, std::string_view signature) const {
    for (const auto& refusal : refused) {
        if (refusal.version == version && refusal.signature == signature) {
            return &refusal;
        }
    }
    return nullptr;
}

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
    while (co_await changes.changed()) {
        app.emit<events::update_status>(changes.borrow_and_update());
    }
}

core::JsonResult<Attempt> load_update_attempt(std::string_view bytes) {
    return core::read_json<Attempt>(bytes);
}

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

RefusedRelease rollback_refusal(const Rollback& rollback) {
    std::string_view what;
    switch (rollback.problem) {
    case platform::RestartProblem::ended:
        what = "closed while it was starting";
        break;
    case platform::RestartProblem::not_confirmed:
        what = "did not finish starting in time";
        break;
    case platform::RestartProblem::not_started:
        what = "could not be started";
        break;
    }
    // Nothing to retry: the same package would end the same way on this computer.
    return RefusedRelease{
        rollback.target_version, rollback.signature,
        CommandError{"update_install_failed",
                     fmt::format("Skelvane {} {}, so Skelvane went back to {}. The next release will be "
                                 "offered when it is published.",
                                 rollback.target_version, what, rollback.from_version),
                     false},
        rollback.detail};
}

namespace {

struct Reconciliation {
    std::optional<std::string> message;
    // A rollback to the running version: the refusal it stands for, and whether the message is its.
    std::optional<RefusedRelease> went_back;
    bool message_is_rollback = false;
};

template <class T, class Load>
std::optional<T> read_with_backup(const std::filesystem::path& path, Load load) {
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
    if (auto backup = read_record_file<T>(backup_path_for(path), parse)) {
        return std::move(*backup);
    }
    return std::nullopt;
}

void remove_with_backup(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(backup_path_for(path), ignored);
}

bool same_attempt(const Rollback& rollback, const Attempt& attempt) {
    return rollback.from_version == attempt.from_version &&
           rollback.target_version == attempt.target_version && rollback.started_at == attempt.started_at;
}

Reconciliation reconcile_records(const std::filesystem::path& data_dir, std::string_view running_version,
                                 bool installed_release) {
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
    auto rollback = read_with_backup<Rollback>(rollback_path, load_update_rollback);
    if (rollback && rollback->from_version != running_version) {
        rollback.reset(); // a rollback to another version says nothing about this one
    }

    Reconciliation outcome;
    if (rollback) {
        outcome.went_back = rollback_refusal(*rollback);
    }
    const auto rollback_message = [&outcome] {
        outcome.message = outcome.went_back->error.message;
        outcome.message_is_rollback = true;
        return outcome;
    };
    if (!attempt) {
        if (!main.error().not_found) {
            outcome.message =
                "The previous update record could not be read. Check your installed version before retrying.";
            return outcome;
        }
        return rollback ? rollback_message() : outcome;
    }
    if (attempt->target_version == running_version && installed_release) {
        outcome.went_back.reset();
        if (!save_update_record(data_dir / update_completed_file_name, *attempt)) {
            outcome.message = "Update installed, but its local completion record could not be saved.";
            return outcome;
        }
        remove_with_backup(attempt_path);
        remove_with_backup(rollback_path);
        outcome.message = fmt::format("Updated to {}.", running_version);
        return outcome;
    }
    if (rollback && same_attempt(*rollback, *attempt)) {
        // The attempt ended in the way back: nothing is left to confirm.
        spdlog::error("the update to {} did not start, and Skelvane went back to {}: {}",
                      rollback->target_version, rollback->from_version, rollback->detail);
        remove_with_backup(attempt_path);
        return rollback_message();
    }
    outcome.message =
        fmt::format("Update to {} was not confirmed. You are running {}. Retry or reinstall the package.",
                    attempt->target_version, running_version);
    return outcome;
}

} // namespace

std::optional<std::string> reconcile_update_attempt(const std::filesystem::path& data_dir,
                                                    std::string_view running_version,
                                                    bool installed_release) {
    return reconcile_records(data_dir, running_version, installed_release).message;
}

void reconcile_update_attempt(Updates& updates, const std::filesystem::path& data_dir,
                              bool installed_release) {
    const std::string running_version = update_status_snapshot(updates).current_version;
    auto outcome = reconcile_records(data_dir, running_version, installed_release);
    std::lock_guard lock(updates.mutex);
    auto& status = updates.status;
    if (outcome.went_back) {
        updates.remember_refusal(*outcome.went_back);
    }
    if (!outcome.message || status.update_id != "0") {
        return;
    }
    status.message = std::move(*outcome.message);
    if (outcome.message_is_rollback) {
        status.state = "error";
        status.error = outcome.went_back->error;
        status.error_detail = outcome.went_back->detail.empty()
                                  ? std::nullopt
                                  : std::optional<std::string>(outcome.went_back->detail);
    }
    [[maybe_unused]] auto published = updates.publish_update_status();
}

} // namespace vextral::desktop
