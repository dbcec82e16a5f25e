#include "platform/program_location.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

// Taken while the test program loads, after the process began.
const auto loaded_at = std::chrono::system_clock::now();

// The start-up's cutoff for abandoned files: never after the real start (that would take a write
// of this process for a killed one's), and not far before it.
TEST(ProcessStartTime, IsTheStartOfThisProcess) {
    const auto started = platform::process_start_time();
    EXPECT_LE(started, loaded_at);
    EXPECT_GT(started, loaded_at - std::chrono::minutes(1));
}

} // namespace
} // namespace vextral::desktop
