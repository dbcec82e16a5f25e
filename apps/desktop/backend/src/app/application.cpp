#include "app/application.hpp"

#include "app/dispatcher.hpp"
#include "app/host_context.hpp"
#include "app/startup.hpp"
#include "operations/game_process.hpp"

namespace vextral::desktop {

Application::Application(const ApplicationOptions& options, EventSink& events) : app_(runtime_, events) {
    auto state = start_core(CoreStartOptions{options.environment, options.log_stream}, runtime_.executor());
    if (!state) {
        fatal_startup_error(state.error());
    }
    register_shared_state(app_, std::move(*state), options.sponsorship);
    app_.store().manage(
        std::make_shared<HostContext>(HostContext{options.environment, [] { return is_game_running(); }}));
}

bool Application::invoke(std::string name, std::string args_json, CommandReply reply) {
    return invoke_handler(app_, std::move(name), std::move(args_json), std::move(reply));
}

void Application::setup(const SetupOptions& options) {
    setup_app(app_, options);
}

std::unique_ptr<Application> assemble_application(const ApplicationOptions& options, EventSink& events) {
    return std::make_unique<Application>(options, events);
}

} // namespace vextral::desktop
