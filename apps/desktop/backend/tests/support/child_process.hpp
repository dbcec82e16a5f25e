#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vextral::desktop::testing {

// A child process with pipes on its standard input and output, started with exactly the given
// environment, and the sanitizers' settings of the test's own (a report in the child then ends it as
// it would end the test). Integration tests drive vextral_headless and the crash-safety helper
// through it.
class ChildProcess {
public:
    // Standard error goes to `error_file` when given, else it is the test's own.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment,
                 const std::optional<std::filesystem::path>& error_file = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] int pid() const { return pid_; }

    // Writes `line` and a line feed to the child's standard input.
    bool write_line(const std::string& line);
    // Closes the child's standard input (end of requests).
    void close_input();
    // The next line of the child's standard output, or none on end of output or timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every line still readable right now, without waiting (after the child died, all of them).
    std::vector<std::string> drain_lines();
    // Sends SIGKILL.
    void kill();
    // Waits for the exit; the exit status, or -signal when it died of a signal.
    int wait();

private:
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
    bool reaped_ = false;
    int status_ = 0;
};

// True while `pid` is a process that has not ended (a zombie has ended).
[[nodiscard]] bool process_alive(int pid);

// The processes of this machine that have not ended.
[[nodiscard]] std::vector<int> running_processes();

// Waits for a process to end, killing it at the deadline so nothing outlives the test; true when
// it ended by itself.
[[nodiscard]] bool process_ends_within(int pid, std::chrono::milliseconds limit);

// Waits for a file that another process makes (a mark a child program leaves); false when it is
// not there by the deadline.
[[nodiscard]] bool file_appears_within(const std::filesystem::path& path, std::chrono::milliseconds limit);

} // namespace vextral::desktop::testing
