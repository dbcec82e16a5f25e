#pragma once

#include <string>
#include <vector>

namespace vextral::desktop::platform {

// WebDriver automation of the window exists only in test builds (the CMake option
// VEXTRAL_TEST_AUTOMATION, off by default). A test build started with "--automation" lets
// WebKitWebDriver drive its one view; the shipped build compiles the stand-in that never does, so
// no argument or variable of the shipped program can open the window to a driver.
//
// Removes "--automation" from the program's arguments (after the program name) and answers true
// when this build supports automation and the argument was there; the shipped build answers false
// and leaves the arguments alone. Call before anything else reads the arguments.
[[nodiscard]] bool take_automation_request(std::vector<std::string>& args);

} // namespace vextral::desktop::platform
