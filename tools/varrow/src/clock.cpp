/*
 * Real-time clock: reads the monotonic steady clock and blocks the calling thread to sleep.
 */
#include "clock.hpp"

#include <thread>

namespace varrow {

Clock::TimePoint SystemClock::now() {
    return std::chrono::steady_clock::now();
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

} // namespace varrow
