#include "app/setup_hook.hpp"

#include "app/deep_links.hpp"
#include "app/startup.hpp"
#include "base/app_state.hpp"
#include "catalog/refresh.hpp"
#include "mods/installed_mods_scan.hpp"
#include "operations/operation_status_forwarder.hpp"
#include "platform/atomic_file.hpp"
#include "platform/program_location.hpp"
#include "sessions/session_watcher.hpp"
#include "update/update_check.hpp"
#include "update/update_trial.hpp"
#include "update/updates.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vextral::desktop {
namespace {

Task<void> clear_leftovers_in_background(AppHandle& app,
                                         std::shared_ptr<platform::UpdateInstaller> installer_argument,
                                         std::filesystem::path data_dir_argument,
                                         std::chrono::system_clock::time_point process_started) {
    // g++ 12: by-value coroutine parameters are moved into locals before any wait.
    const auto installer = std::move(installer_argument);
    const auto data_dir = std::move(data_dir_argument);
    const auto* folder = &data_dir;
    co_await run_blocking(app.runtime(), [tree = installer.get(), folder, process_started] {
        clear_startup_leftovers(tree, *folder, process_started);
    });
}

} // namespace

InstalledRelease installed_release(const std::optional<std::filesystem::path>& program_dir,
                                   const std::vector<std::string>& startup_warnings) {
    if (!program_dir || !startup_warnings.empty()) {
        return InstalledRelease::no;
    }
    switch (platform::installed_as(*program_dir)) {
    case platform::InstalledAs::not_installed:
        return InstalledRelease::no;
    case platform::InstalledAs::in_use:
        return InstalledRelease::in_use;
    case platform::InstalledAs::on_trial:
        return InstalledRelease::on_trial;
    }
    return InstalledRelease::no;
}

void clear_startup_leftovers(platform::UpdateInstaller* installer, const std::filesystem::path& data_dir,
                             std::chrono::system_clock::time_point process_started) {
    const int staging = installer != nullptr ? installer->remove_abandoned_staging() : 0;
    const int temporary = platform::remove_abandoned_temporary_files(data_dir, process_started);
    if (staging + temporary > 0) {
        spdlog::info("removed what interrupted runs left: {} update staging entries, {} temporary files",
                     staging, temporary);
    }
}

void setup_app(AppHandle& app, const Host& host, const SetupOptions& options) {
    auto& state = require_app_state(app);
    const AppConfig& config = *options.config;

    // The self-update's first status (revision 0, enabled with a signing key); an Updates
    // registered earlier (a test's) wins.
    const bool enabled = !config.updater.pubkey.empty();
    app.store().manage(std::make_shared<Updates>(first_update_status(config.version, enabled),
                                                 updater_settings(config, options.program_dir)));
    auto& updates = *app.store().find<Updates>();

    // How the last update attempt ended becomes the status message (and a way back from a version
    // that did not start, its error). It reaches the page through get_update_status, not as an
    // event, because the forwarder subscribes only afterwards. A version on trial follows its trial
    // to the end: confirmed once its page answers (confirm_update_start), over once `current`
    // names it.
    reconcile_update_attempt(updates, state.data_dir, installed_release(options.program_dir, state.warnings));
    app.runtime().spawn(follow_update_trial(app, updates));

    // The forwarder always; the periodic check only when updates are on.
    app.runtime().spawn(forward_update_status(app, updates.subscribe(app.runtime().executor())));
    if (update_status_snapshot(updates).enabled) {
        app.runtime().spawn(update_check_loop(app, host, updates));
    }

    // The link scheme is registered with the desktop, then the links this start was opened with
    // are handled. Later links come through the single-instance guard (deliver_second_launch).
    if (options.registrar != nullptr) {
        for (const auto& scheme : config.deep_link.schemes) {
            if (auto registered = options.registrar->register_scheme(scheme); !registered) {
                spdlog::warn("could not register skelvane:// links: {}", registered.error().detail);
                break;
            }
        }
    }
    for (const auto& link : start_links(options.start_args, config.deep_link.schemes)) {
        handle_deep_link(app, link);
    }

    // Leftovers of runs killed midway (an update's unpacked staging can be a whole version).
    app.runtime().spawn(clear_leftovers_in_background(app, updates.settings.installer, state.data_dir,
                                                      platform::process_start_time()));

    // The installed mods are checked once per start; nobody waits for the outcome, which the page
    // reads from the operation status (while DayZ runs they are only listed, and nothing is shown).
    if (options.start_mod_verification) {
        start_mod_verification(state, app.runtime(), app.events(), host);
    }
    start_operation_status_forwarder(app);
    if (options.start_refresh_loop) {
        app.runtime().spawn(snapshot_refresh_loop(app, host));
    }

    // Last, the thread that ends play sessions when the game goes away; without it no session
    // would ever end, so a failure to start it ends the program.
    if (options.start_session_watcher) {
        if (auto spawned = spawn_session_watcher(app, host); !spawned) {
            fatal_startup_error(fmt::format("spawn watcher: {}", spawned.error().message()));
        }
    }
}

} // namespace vextral::desktop
