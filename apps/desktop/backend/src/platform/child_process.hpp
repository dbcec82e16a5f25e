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
#include <utility>
#include <vector>

namespace vextral::desktop::platform {

// How a child process ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    [[nodiscard]] bool success() const { return code == 0; }
};

// "exit code: N" or "signal: N", the form in which the status reaches messages.
[[nodiscard]] std::string describe(const ExitStatus& status);

// A started child process whose standard output is a pipe to this program. The child belongs to
// this program: it leads a process group of its own, so killing it ends whatever it started too,
// and the system kills it when this program ends, however it ends (a SIGKILL included).
// Destroying the object while the child still runs kills the child's group and waits for the
// child, so neither a process nor a zombie outlives it. Every descriptor this program keeps for
// the child is close-on-exec, so no other child can inherit the pipe and keep a reader waiting for
// its end. No SIGCHLD handler is installed: the exit is observed through a process descriptor.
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

    // Forced termination of the child and its process group. A child that has already exited is
    // no error.
    virtual std::expected<void, std::error_code> kill() = 0;
};

// Starts `program` with `arguments` (the program path is the first entry of its argument vector,
// the arguments follow it unchanged). Standard input, working folder and environment are
// inherited, standard output is a pipe to this program and standard error the null device. The
// child is tracked until it has been reaped (see end_tracked_children). Fails with the system's
// error when the child cannot be started, the program's own failure to execute included.
[[nodiscard]] std::expected<std::unique_ptr<ChildProcess>, std::error_code>
start_child_process(const asio::any_io_executor& executor, const std::filesystem::path& program,
                    std::span<const std::string> arguments);

// Kills the process group of every child of start_child_process that has not been reaped yet.
// For the program's last moments, right before it ends without unwinding: the children are not
// waited for. Safe to call from any thread.
void end_tracked_children();

// One program to start apart from this one: no shell, every argument its own.
struct DetachedCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path working_folder;                         // empty: this program's
    std::vector<std::pair<std::string, std::string>> environment; // set over the inherited one
};

// A started program that nothing ties to this one: it runs in a session of its own, keeps running
// when this program ends, and releasing the object neither kills nor signals it; whoever holds the
// object should wait() to reap it. Its standard output is the null device. Its standard error is
// read, while wait() runs, into a buffer that keeps only the last few KiB, until the error output
// is released: from then on (and once this program has ended) the program's writes to it fail at
// once, without a signal and without blocking, and nothing it writes is kept anywhere. A Steam
// client the launch started writes for its whole life; none of that may pile up.
class DetachedProcess {
public:
    virtual ~DetachedProcess() = default;

    [[nodiscard]] virtual std::uint32_t pid() const = 0;

    // Waits for the exit without a time limit and reaps the process, reading its error output
    // meanwhile; answers the status at once when it was already seen. Cancellable by the awaiting
    // task; it blocks no thread.
    [[nodiscard]] virtual Task<std::expected<ExitStatus, std::error_code>> wait() = 0;

    // The last line the program (or anything it started) wrote to standard error before the exit
    // wait() saw or the release, trimmed, with control characters escaped as \xHH; empty when it
    // wrote none, and after the release.
    [[nodiscard]] virtual std::string last_error_line() const = 0;

    // Stops reading the error output and frees its buffer, for good. Not while wait() runs.
    virtual void release_error_output() = 0;
};

// Starts `command` apart from this program, with the inherited environment and `environment` set
// over it. Fails with the system's error when it cannot be started, the program's own failure to
// execute included.
[[nodiscard]] std::expected<std::unique_ptr<DetachedProcess>, std::error_code>
start_detached_process(const asio::any_io_executor& executor, const DetachedCommand& command);

} // namespace vextral::desktop::platform
