#include "operations/operation_status_forwarder.hpp"

#include "base/app_state.hpp"
#include "bridge/events.hpp"

#include <utility>

namespace vextral::desktop {

Task<void> forward_operation_status(const AppHandle& app, OperationStatusReceiver receiver) {
    // g++ 12 mishandles this coroutine's by-value parameter when the loop awaits on it directly:
    // the first wait locked freed memory and hung. A local moved from it first is safe (clang is
    // fine either way).
    OperationStatusReceiver changes = std::move(receiver);
    while (co_await changes.changed()) {
        // Marks the copy as seen, so a change that landed since the wake-up is not sent twice.
        app.emit<events::operation_status>(changes.borrow_and_update());
    }
}

void start_operation_status_forwarder(AppHandle& app) {
    auto& state = require_app_state(app);
    auto receiver = state.operations->subscribe(app.runtime().executor());
    app.runtime().spawn(forward_operation_status(app, std::move(receiver)));
}

} // namespace vextral::desktop
