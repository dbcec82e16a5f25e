#pragma once

#include "runtime/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace vextral::desktop::platform {

// How a child process ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    [[nodiscard]] bool success() const { return code == 0; }
};

// "exit code: N" or "signal: N", the form in which the status reaches messages.
[[nodiscard]] std::string describe(const ExitStatus& status);

// A started child process whose standard output is a pipe to this program. Destroying the object
// while the child still runs kills the child and waits for it, so neither a process nor a zombie
// outlives it. Every descriptor this program keeps for the child is close-on-exec, so no other
// child can inherit the pipe and keep a reader waiting for its end. No SIGCHLD handler is
// installed: the exit is observed through a process descriptor.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;

    [[nodiscard]] virtual std::uint32_t pid() const = 0;

    // Reads up to `buffer.size()` bytes of the child's standard output; 0 at the end of output.
    // Fails with the system's error (operation_aborted when the awaiting task is cancelled).
    [[nodiscard]] virtual Task<std::expected<std::size_t, std::error_code>>
    read_output(std::span<char> buffer) = 0;

    // Closes this program's end of the output pipe; later reads fail.
    virtual void close_output() = 0;

    // Waits for the child's exit without a time limit and reaps it; answers the status at once when
    // it was already seen. Cancellable by the awaiting task.
    [[nodiscard]] virtual Task<std::expected<ExitStatus, std::error_code>> wait() = 0;

    // Forced termination. A child that has already exited is no error.
    virtual std::expected<void, std::error_code> kill() = 0;
};

// Starts `program` with `arguments` (the program path is the first entry of its argument vector,
// the arguments follow it unchanged). Standard input, working folder and environment are
// inherited, standard output is a pipe to this program and standard error the null device.
// Fails with the system's error when the child cannot be started.
[[nodiscard]] std::expected<std::unique_ptr<ChildProcess>, std::error_code>
start_child_process(const asio::any_io_executor& executor, const std::filesystem::path& program,
                    std::span<const std::string> arguments);

} // namespace vextral::desktop::platform
