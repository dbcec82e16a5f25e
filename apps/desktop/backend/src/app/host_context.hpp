#pragma once

#include "base/app_handle.hpp"
#include "platform/environment.hpp"

#include <functional>
#include <memory>

namespace vextral::desktop {

// What command bodies need of the machine beyond AppState: the environment start-up read (the
// Steam roots and the snapshot variables come from it) and the game probe. Start-up registers
// one; tests register their own to point at a scratch HOME or to pretend DayZ runs.
struct HostContext {
    Environment environment = Environment::from_process();
    std::function<bool()> game_running;
};

// The registered context, or a process-wide default (real environment, real probe).
[[nodiscard]] const HostContext& host_context(const AppHandle& app);

} // namespace vextral::desktop
