#pragma once

#include <expected>
#include <functional>
#include <string>
#include <system_error>

namespace vextral::desktop::platform {

// Starts `body` on a new detached operating-system thread with the system's default stack size,
// named `name` where the system keeps thread names (debuggers, `ps -L`). Fails with the system's
// error when the thread cannot be created.
[[nodiscard]] std::expected<void, std::error_code> spawn_named_thread(std::string name,
                                                                      std::function<void()> body);

} // namespace vextral::desktop::platform
