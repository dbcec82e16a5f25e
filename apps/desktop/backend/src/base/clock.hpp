#pragma once

// The program's clock: wall time for what is stored or shown (a session's start, "last checked
// at", a campaign's window), monotonic time for intervals, and the waits of the periodic work
// (the server-list refresh, the update check, the join's wait for the game, the session
// watcher), so a test can move time instead of waiting it out. The time limits of network and
// child-process exchanges stay on Asio's timers: they bound real waiting on a real peer.

#include "runtime/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace vextral::desktop {

class Clock {
public:
    virtual ~Clock() = default;

    [[nodiscard]] virtual std::chrono::system_clock::time_point wall_now() const = 0;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;

    // Suspends the calling task until monotonic_now() has reached `when` (at once when it has). A
    // cancelled wait ends early; a task dropped while it waits is simply destroyed.
    [[nodiscard]] virtual Task<void> sleep_until(std::chrono::steady_clock::time_point when) const = 0;

    // Blocks the calling thread until monotonic_now() has reached `when`: true then, false as soon
    // as `stop` is requested. For work on a thread of its own (the session watcher).
    [[nodiscard]] virtual bool wait_until(std::chrono::steady_clock::time_point when,
                                          const std::stop_token& stop) const = 0;
};

// The system's wall and monotonic clocks, Asio's steady timer and a condition variable.
[[nodiscard]] std::shared_ptr<const Clock> make_system_clock();

// Whole Unix seconds of `time`; 0 for any time before 1970 (a clock set far back must not make a
// "next check" or an age a huge unsigned number).
[[nodiscard]] std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

} // namespace vextral::desktop
