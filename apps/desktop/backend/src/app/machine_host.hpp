#pragma once

#include "base/host.hpp"
#include "platform/environment.hpp"

#include <memory>

namespace vextral::desktop {

// The host of the running program: `environment` (the process's own, read once by main), the
// system's clocks, the game probe over the system's process list, this platform's game launcher
// reading that environment, and the Steam helper beside the program's executable.
[[nodiscard]] std::shared_ptr<Host> open_machine_host(Environment environment);

} // namespace vextral::desktop
