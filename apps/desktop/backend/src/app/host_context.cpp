/*
 * Returns the HostContext registered in the app's store, or else one process-wide default built
 * from the real environment and game probe.
 */
#include "app/host_context.hpp"

#include "operations/game_process.hpp"

namespace vextral::desktop {

const HostContext& host_context(const AppHandle& app) {
    if (const auto* registered = app.store().find<HostContext>()) {
        return *registered;
    }
    // Built once, on the first call that finds none registered; every later miss returns this same
    // object.
    static const HostContext fallback{Environment::from_process(), [] { return is_game_running(); }};
    return fallback;
}

} // namespace vextral::desktop
