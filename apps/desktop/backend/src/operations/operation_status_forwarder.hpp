#pragma once

#include "base/app_handle.hpp"
#include "base/operation_registry.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

#include <optional>

namespace vextral::desktop {

// Sends `operation-status` with the newest status (or null) for every change the receiver sees;
// changes made between two wake-ups go out as one event. The value current when the receiver
// subscribed is not sent: the page asks get_operation_status when it starts. Ends only when the
// status channel closes.
using OperationStatusReceiver = WatchReceiver<std::optional<OperationStatus>>;
[[nodiscard]] Task<void> forward_operation_status(const AppHandle& app, OperationStatusReceiver receiver);

// Subscribes to the registry of the registered AppState and starts forward_operation_status on
// the runtime. The setup hook calls it once; `app` must outlive the runtime's tasks.
void start_operation_status_forwarder(AppHandle& app);

} // namespace vextral::desktop
