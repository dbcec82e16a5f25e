#pragma once

#include "app/dispatcher.hpp"
#include "app/setup_hook.hpp"
#include "app/startup.hpp"
#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "base/host.hpp"
#include "base/logging.hpp"
#include "bridge/event_sink.hpp"
#include "config/app_config.hpp"
#include "platform/environment.hpp"
#include "platform/single_instance.hpp"
#include "platform/window_shell.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_reply.hpp"
#include "sponsorship/sponsorships.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vextral::desktop {

struct ApplicationOptions {
    // The process environment, read once by the program's main; the host reads it from here.
    Environment environment;
    LogStream log_stream = LogStream::standard_output;
    // Where the sponsorship feed comes from; test hosts point it at a loopback server.
    SponsorshipConfig sponsorship;
    // How long a join waits for the game: shipped_join_timings, shorter for test drivers.
    JoinTimings join_timings;
};

// The program's back end, put together once for vextral_desktop and vextral_headless alike: the
// runtime, the machine's host, AppState from start-up with Sponsorships and the host in the
// shared-state store, the command dispatcher and the setup hook. Only what carries calls and events to the
// page differs between the two (the window, or JSON lines): the window shell calls it as its command
// handler, the headless driver for each request line. The server list is read while the window
// starts; the setup hook and the first command wait for it, so none sees it missing.
class Application final : public platform::CommandHandler {
public:
    Application(const ApplicationOptions& options, EventSink& events);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    [[nodiscard]] AppHandle& app() { return app_; }
    [[nodiscard]] Runtime& runtime() { return runtime_; }
    [[nodiscard]] AppState& state() { return require_app_state(app_); }
    [[nodiscard]] const Host& host() const { return *host_; }

    // One call of the page (Dispatcher::invoke): false, with `reply` untouched, for an unknown name.
    [[nodiscard]] bool invoke(std::string name, std::string args_json, CommandReply reply) override;
    // The setup hook; the window shell runs it once its window exists.
    void setup(const SetupOptions& options);
    // Stops the runtime; tasks still running are dropped.
    void shutdown() { runtime_.shutdown(); }

private:
    void install_server_list();

    Runtime runtime_;
    AppHandle app_;
    std::shared_ptr<Host> host_;
    Dispatcher dispatcher_;
    PendingServerList server_list_;
    std::once_flag server_list_installed_;
};

// Runs start-up and assembles the application; a start-up that cannot install its logger ends the
// process with status 101.
[[nodiscard]] std::unique_ptr<Application> assemble_application(const ApplicationOptions& options,
                                                                EventSink& events);

// The outcome of claiming the single instance for this start.
struct InstanceClaim {
    // Held for the program's life; null when the arguments were handed over, or when no private
    // folder for the socket exists (the program then runs without the guard, with a warning).
    std::unique_ptr<platform::SingleInstanceGuard> guard;
    // The instance already running took this start's arguments: end with status 0.
    bool handed_over = false;
};

// Claims the single instance named by `config`'s identifier with this start's `args` (the program
// path first) and working folder; a later launch that reaches this instance goes to
// deliver_second_launch. `config` must outlive the guard. Any failure but a missing private
// folder ends the process with status 101 ("error while running Skelvane: ...").
[[nodiscard]] InstanceClaim claim_instance(Application& application, const AppConfig& config,
                                           const std::vector<std::string>& args);

// This start's setup: the configuration, its arguments and the running program's folder. The
// window adds the link-scheme registrar; the headless driver turns the long-lived work off.
[[nodiscard]] SetupOptions setup_options(const AppConfig& config, std::vector<std::string> args);

// How long the runtime may take to wind down once the program's front door has closed.
inline constexpr std::chrono::milliseconds shutdown_grace{300};

// Ends the process once its front door has closed (the window, or the headless driver's input):
// gives the runtime shutdown_grace to finish what it is doing, then ends the process with status 0
// whether or not blocking work is still under way (a fetch, a scan, a probe must not keep a
// process nobody can reach alive, holding the guard, for its whole time limit), killing the Steam
// helpers still running and whatever they started. Record files are written atomically, so
// ending in the middle of a save leaves the old or the new file. The guard goes last, once nothing
// of this process can act any more.
[[noreturn]] void end_process(Application& application,
                              std::unique_ptr<platform::SingleInstanceGuard>& guard);

} // namespace vextral::desktop
