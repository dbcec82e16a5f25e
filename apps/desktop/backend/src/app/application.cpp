#include "app/application.hpp"

#include "app/dispatcher.hpp"
#include "app/machine_host.hpp"
#include "app/startup.hpp"

namespace vextral::desktop {

Application::Application(const ApplicationOptions& options, EventSink& events)
    : app_(runtime_, events), host_(open_machine_host(options.environment)) {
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
    return invoke_handler(app_, std::move(name), std::move(args_json), std::move(reply));
}

void Application::setup(const SetupOptions& options) {
    install_server_list();
    setup_app(app_, *host_, options);
}

std::unique_ptr<Application> assemble_application(const ApplicationOptions& options, EventSink& events) {
    return std::make_unique<Application>(options, events);
}

} // namespace vextral::desktop
