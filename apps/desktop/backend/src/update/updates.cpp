#include "update/updates.hpp"

#include "base/app_state.hpp"
#include "base/record_file.hpp"
#include "bridge/events.hpp"
#include "config/build_identity.hpp"
#include "config/build_settings.hpp"
#include "platform/update_installer.hpp"

#include <cstdlib>
#include <fmt/format.h>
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
    if (program_dir) {
        if (const auto root = platform::install_root_of(*program_dir)) {
            settings.installer = platform::make_update_installer(*root);
        }
    }
    // The settings, the sessions and the attempt record are on disk by now; the window and the
    // runtime have nothing left worth a clean shutdown, and the new program waits for this one.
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

std::optional<std::string> reconcile_update_attempt(const std::filesystem::path& data_dir,
                                                    std::string_view running_version,
                                                    bool installed_release) {
    const auto attempt_path = data_dir / update_attempt_file_name;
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
    if (!attempt) {
        if (main.error().not_found) {
            return std::nullopt;
        }
        return "The previous update record could not be read. Check your installed version before retrying.";
    }
    if (attempt->target_version == running_version && installed_release) {
        if (!save_update_record(data_dir / update_completed_file_name, *attempt)) {
            return "Update installed, but its local completion record could not be saved.";
        }
        std::error_code ignored;
        std::filesystem::remove(attempt_path, ignored);
        std::filesystem::remove(backup_path_for(attempt_path), ignored);
        return fmt::format("Updated to {}.", running_version);
    }
    return fmt::format("Update to {} was not confirmed. You are running {}. Retry or reinstall the package.",
                       attempt->target_version, running_version);
}

} // namespace vextral::desktop
