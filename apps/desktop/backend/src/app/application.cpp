#include "app/application.hpp"

#include "app/deep_links.hpp"
#include "app/dispatcher.hpp"
#include "app/machine_host.hpp"
#include "app/startup.hpp"
#include "platform/child_process.hpp"
#include "platform/program_location.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <spdlog/spdlog.h>
#include <thread>

namespace vextral::desktop {

Application::Application(const ApplicationOptions& options, EventSink& events)
    : app_(runtime_, events), host_(open_machine_host(options.environment, options.join_timings)),
      dispatcher_(app_) {
    auto started = start_core_in_background(CoreStartOptions{host_->environment(), options.log_stream},
                                            runtime_.executor());
    if (!started) {
        fatal_startup_error(started.error());
    }
    server_list_ = std::move(started->server_list);
    register_shared_state(app_, std::move(started->state), options.sponsorship);
    register_host(app_, host_);
}

void Application::install_server_list() {
    std::call_once(server_list_installed_,
                   [this] { install_startup_server_list(require_app_state(app_), server_list_.take()); });
}

bool Application::invoke(std::string name, std::string args_json, CommandReply reply) {
    install_server_list();
    return dispatcher_.invoke(std::move(name), std::move(args_json), std::move(reply));
}

void Application::setup(const SetupOptions& options) {
    install_server_list();
    setup_app(app_, *host_, options);
}

std::unique_ptr<Application> assemble_application(const ApplicationOptions& options, EventSink& events) {
    return std::make_unique<Application>(options, events);
}

InstanceClaim claim_instance(Application& application, const AppConfig& config,
                             const std::vector<std::string>& args) {
    platform::SingleInstanceOptions options;
    options.identifier = config.identifier;
    options.environment = application.host().environment();
    // Runs on the guard's thread: the deep-link handling only touches locked state, the event sink
    // and the shell's thread-safe present().
    options.on_second_instance = [&app = application.app(), &config](const platform::SecondLaunch& launch) {
        deliver_second_launch(app, launch, config.deep_link.schemes);
    };
    std::error_code cwd_error;
    const auto cwd = std::filesystem::current_path(cwd_error);
    auto claim = platform::claim_single_instance(std::move(options), {args, cwd.string()});
    if (!claim && claim.error() == platform::SingleInstanceError::no_safe_folder) {
        // Without a folder closed to other users there is nowhere safe for the socket; refusing to
        // start would leave the user with no program at all.
        spdlog::warn("running without the single-instance guard: {}", platform::describe(claim.error()));
        return {};
    }
    if (!claim) {
        // Like any plugin of the shell that cannot set itself up, the guard ends the program rather
        // than letting a second instance run beside the first.
        fatal_startup_error(
            fmt::format("error while running Skelvane: {}", platform::describe(claim.error())));
    }
    if (!claim->guard) {
        spdlog::info("handed the arguments to the running instance");
        return InstanceClaim{nullptr, true};
    }
    return InstanceClaim{std::move(claim->guard), false};
}

SetupOptions setup_options(const AppConfig& config, std::vector<std::string> args) {
    SetupOptions setup;
    setup.config = &config;
    setup.start_args = std::move(args);
    if (auto executable = platform::running_executable_path()) {
        setup.program_dir = executable->parent_path();
    }
    return setup;
}

void end_process(Application& application, std::unique_ptr<platform::SingleInstanceGuard>& guard) {
    std::mutex mutex;
    std::condition_variable stopped_signal;
    bool stopped = false;
    std::thread stopper([&] {
        application.shutdown();
        const std::lock_guard lock(mutex);
        stopped = true;
        stopped_signal.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        stopped_signal.wait_for(lock, shutdown_grace, [&] { return stopped; });
    }
    stopper.detach();
    // A helper run the grace did not see end: its process group goes now, before the process.
    platform::end_tracked_children();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(stdout);
    std::fflush(stderr);
    guard.reset();
    std::_Exit(0);
}

} // namespace vextral::desktop
