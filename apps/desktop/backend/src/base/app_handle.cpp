/*
 * Finds the AppState registered in the handle's store, ends the process when a required one is
 * absent, and passes storage errors on to the page as events.
 */
#include "base/app_handle.hpp"

#include "base/app_state.hpp"
#include "bridge/events.hpp"

#include <cstdio>
#include <cstdlib>

namespace vextral::desktop {

AppState* app_state(const AppHandle& app) {
    return app.store().find<AppState>();
}

AppState& require_app_state(const AppHandle& app) {
    if (auto* state = app_state(app)) {
        return *state;
    }
    std::fputs("state not managed for type vextral::desktop::AppState\n", stderr);
    // _Exit ends the process at once, without running atexit handlers or destructors.
    std::_Exit(101);
}

void emit_storage_error(const EventSender& sender, const CommandError& error) {
    sender.emit<events::storage_error>(error);
}

} // namespace vextral::desktop
