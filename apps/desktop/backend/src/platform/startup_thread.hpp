#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <system_error>

namespace vextral::desktop::platform {

// Runs `work` on a new thread named `name` with a stack of `stack_bytes` and waits for it to end.
// Fails with the system's error when the thread cannot be created; `work` has then not run.
[[nodiscard]] std::expected<void, std::error_code>
run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes, std::function<void()> work);

} // namespace vextral::desktop::platform
