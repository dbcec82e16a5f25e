#pragma once

#include "base/host.hpp"
#include "platform/environment.hpp"

#include <memory>

namespace vextral::desktop {

// The host of the running program: `environment` (the process's own, read once by main), the
// system's clocks, the game probe (one GameWatch over the system's process list, cheap between its full
// passes), this platform's game launcher reading that environment, the Steam helper beside the program's
// executable under shipped_helper_limits, and a join's wait for the game as `join_timings` say
// (shipped_join_timings but for test drivers).
[[nodiscard]] std::shared_ptr<Host> open_machine_host(Environment environment,
                                                      const JoinTimings& join_timings);

} // namespace vextral::desktop
