#pragma once

#include "app/setup_hook.hpp"
#include "app/startup.hpp"
#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "base/host.hpp"
#include "base/logging.hpp"
#include "bridge/event_sink.hpp"
#include "platform/environment.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_reply.hpp"
#include "sponsorship/sponsorships.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace vextral::desktop {

struct ApplicationOptions {
    // The process environment, read once by the program's main; the host reads it from here.
    Environment environment;
    LogStream log_stream = LogStream::standard_output;
    // Where the sponsorship feed comes from; test hosts point it at a loopback server.
    SponsorshipConfig sponsorship;
};

// The program's back end, put together once for vextral_desktop and vextral_headless alike: the
// runtime, the machine's host, AppState from start-up with Sponsorships and the host in the
// shared-state store, the command dispatcher and the setup hook. Only what carries calls and events to the
// page differs between the two (the window, or JSON lines). The server list is read while the
// window starts; the setup hook and the first command wait for it, so none sees it missing.
class Application {
public:
    Application(const ApplicationOptions& options, EventSink& events);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    [[nodiscard]] AppHandle& app() { return app_; }
    [[nodiscard]] Runtime& runtime() { return runtime_; }
    [[nodiscard]] AppState& state() { return require_app_state(app_); }
    [[nodiscard]] const Host& host() const { return *host_; }

    // One call of the page (invoke_handler): false, with `reply` untouched, for an unknown name.
    [[nodiscard]] bool invoke(std::string name, std::string args_json, CommandReply reply);
    // The setup hook; the window shell runs it once its window exists.
    void setup(const SetupOptions& options);
    // Stops the runtime; tasks still running are dropped.
    void shutdown() { runtime_.shutdown(); }

private:
    void install_server_list();

    Runtime runtime_;
    AppHandle app_;
    std::shared_ptr<Host> host_;
    PendingServerList server_list_;
    std::once_flag server_list_installed_;
};

// Runs start-up and assembles the application; a start-up that cannot install its logger ends the
// process with status 101.
[[nodiscard]] std::unique_ptr<Application> assemble_application(const ApplicationOptions& options,
                                                                EventSink& events);

} // namespace vextral::desktop
