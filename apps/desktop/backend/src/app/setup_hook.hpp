#pragma once

#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "base/host.hpp"
#include "config/app_config.hpp"
#include "platform/link_scheme.hpp"
#include "platform/update_installer.hpp"
#include "update/updates.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vextral::desktop {

struct SetupOptions {
    const AppConfig* config = nullptr; // version, deep-link schemes, updater key
    // This start's argument list, the program path first (the deep-link component's start links).
    std::vector<std::string> start_args;
    // The folder of the running executable; none when it cannot be found.
    std::optional<std::filesystem::path> program_dir;
    // Null: no scheme is registered (the headless driver leaves the user's desktop alone).
    platform::LinkSchemeRegistrar* registrar = nullptr;
    // The headless driver runs without the long-lived work that outlives its input or reaches the
    // network: the refresh loop and the session-watcher thread.
    bool start_refresh_loop = true;
    bool start_session_watcher = true;
    // The verification of installed mods at start: the headless driver leaves the operation slot
    // free for the requests its tests send.
    bool start_mod_verification = true;
};

// Whether this is an installed release: the program runs from the version an install tree uses,
// or from the one an update tries in it (platform::installed_as: its version folder, named by
// `current` or by the trial's `next`, with both programs), and start-up reported no warnings. Only
// then is an update confirmed. The Steamworks library is optional here as everywhere: the user adds
// it when they want the helper.
[[nodiscard]] InstalledRelease installed_release(const std::optional<std::filesystem::path>& program_dir,
                                                 const std::vector<std::string>& startup_warnings);

// What runs killed midway left behind, cleared once at start: the staging of updates that no
// running attempt holds (with an installer), and write_file_atomic's temporary files in the data
// folder last changed before `process_started` that no writer holds, so another instance's save
// under way keeps its file. Blocking; the setup hook runs it on the blocking
// pool, so the window never waits for it.
void clear_startup_leftovers(platform::UpdateInstaller* installer, const std::filesystem::path& data_dir,
                             std::chrono::system_clock::time_point process_started);

// The window shell's set-up hook, run once on the event-loop thread before any event: the update
// status and the reconciliation of the last update attempt (with, on trial, the task that follows
// the trial to its end), the status forwarders, the link
// scheme and this start's links, the removal of what killed runs left, the verification of
// installed mods, the server-list refresh loop and the thread "session-watcher".
// Failures become status messages or log lines, except that the watcher thread failing to start
// ends the program with "spawn watcher".
void setup_app(AppHandle& app, const Host& host, const SetupOptions& options);

} // namespace vextral::desktop
