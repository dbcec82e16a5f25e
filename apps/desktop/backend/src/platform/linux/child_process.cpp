#include "platform/child_process.hpp"

#include "platform/linux/exec_child.hpp"
#include "platform/linux/unique_fd.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>
#include <vextral/core/text.hpp>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX names it only here

namespace vextral::desktop::platform {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr auto as_values = asio::as_tuple(asio::use_awaitable);

// Without process descriptors (kernels before 5.3) the exit is polled at this pace.
constexpr auto exit_poll_interval = std::chrono::milliseconds(10);

// The end of a launcher's error output that is kept for its last line.
constexpr std::size_t error_tail_bytes = 4096;
// One read of the error output takes one write of the program's, up to this size (a larger one
// keeps its beginning); at most this many writes are taken before other work gets a turn.
constexpr std::size_t error_read_bytes = std::size_t{64} * 1024;
constexpr int error_reads_per_turn = 1024;

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::error_code to_std(const boost::system::error_code& error) {
    if (error == asio::error::operation_aborted) {
        return std::make_error_code(std::errc::operation_canceled);
    }
    return {error.value(), std::system_category()};
}

ExitStatus exit_status_of(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

// The children of start_child_process that have not been reaped, by pid. A pid leaves the set in
// the same critical section in which it is reaped, so end_tracked_children never signals a pid
// that the system may already have handed to an unrelated process.
struct TrackedChildren {
    std::mutex mutex;
    std::set<pid_t> pids;
};

TrackedChildren& tracked_children() {
    // Never destroyed: end_tracked_children runs while the process ends, after static destructors
    // may have run on other threads.
    static auto* children = new TrackedChildren; // NOLINT(cppcoreguidelines-owning-memory)
    return *children;
}

// Reaps `pid` when it has exited (or, with `block`, once it exits) and drops it from the tracked
// set in the same step. Answers the status once reaped.
std::expected<std::optional<ExitStatus>, std::error_code> reap_tracked(pid_t pid, bool block) {
    if (block) {
        // Wait without reaping, so the lock is not held while the child takes its time to die.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
            if (errno != EINTR) {
                return std::unexpected(last_error());
            }
        }
    }
    auto& children = tracked_children();
    const std::lock_guard lock(children.mutex);
    int raw = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid, &raw, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        const auto error = last_error();
        if (error == std::errc::no_child_process) {
            children.pids.erase(pid);
        }
        return std::unexpected(error);
    }
    if (done == 0) {
        return std::nullopt;
    }
    children.pids.erase(pid);
    return exit_status_of(raw);
}

// Everything the child needs between the vfork and the exec, prepared before: the child shares this
// program's memory until its exec, and only async-signal-safe calls are allowed in it, since another
// thread may hold a lock (the allocator's among them) meanwhile.
struct ExecPlan {
    std::string program;
    std::vector<std::string> argv_text;
    std::vector<std::string> env_text; // empty: the inherited environment
    std::string working_folder;        // empty: the inherited one
    int stdout_fd = -1;
    int stderr_fd = -1;
    bool tied_to_program = true;
    pid_t parent = 0;
    int highest_fd = 0; // for closing descriptors without close_range
};

// The inherited environment with `overrides` set over it, as NAME=VALUE texts.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::map<std::string, std::string, std::less<>> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        variables.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& [name, value] : overrides) {
        variables.insert_or_assign(name, value);
    }
    std::vector<std::string> lines;
    lines.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        lines.push_back(name + "=" + value);
    }
    return lines;
}

// The child's side of the vfork; never returns. Reports a failure as its errno through `report`.
[[noreturn]] void exec_in_child(const ExecPlan& plan, char* const* argv, char* const* envp, int report) {
    const auto fail = [report] { report_and_exit(report); };
    if (plan.tied_to_program) {
        // A group of its own, so the group kill reaches whatever the helper starts; and the
        // system's SIGKILL when this program ends, a SIGKILL of it included. The death signal
        // follows the thread that started it: the runtime's worker threads live as long as the
        // program.
        if (::setpgid(0, 0) < 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) {
            fail();
        }
        // The program may have ended before the death signal was armed.
        if (::getppid() != plan.parent) {
            ::_exit(127);
        }
    } else if (::setsid() < 0) {
        // A session of its own: a signal to this program's terminal or group does not reach it.
        fail();
    }
    if (plan.stdout_fd >= 0 && ::dup2(plan.stdout_fd, STDOUT_FILENO) < 0) {
        fail();
    }
    if (plan.stderr_fd >= 0 && ::dup2(plan.stderr_fd, STDERR_FILENO) < 0) {
        fail();
    }
    if (!plan.working_folder.empty() && ::chdir(plan.working_folder.c_str()) < 0) {
        fail();
    }
    reset_signals_for_exec();
    // Nothing of this program's beyond the standard handles reaches the child (Asio's sockets are
    // not all close-on-exec). Marked rather than closed, so `report` stays open until the exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
        for (int fd = 3; fd <= plan.highest_fd; ++fd) {
            if (fd != report) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
    }
    ::execve(plan.program.c_str(), argv, envp);
    report_and_exit(report);
}

// Starts `plan` in a child. Answers the child's pid once it runs the program, or the error of the
// vfork or of any step up to the exec (the child has then been reaped).
std::expected<pid_t, std::error_code> fork_and_exec(ExecPlan plan) {
    // A NUL would cut a text short at the exec, so the program would get less than it was given.
    const auto holds_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (holds_nul(plan.program) || holds_nul(plan.working_folder) ||
        std::ranges::any_of(plan.argv_text, holds_nul) || std::ranges::any_of(plan.env_text, holds_nul)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    std::vector<char*> argv = pointers_to(plan.argv_text);
    std::vector<char*> envp;
    if (!plan.env_text.empty()) {
        envp = pointers_to(plan.env_text);
    }
    int report_fds[2] = {-1, -1};
    if (::pipe2(report_fds, O_CLOEXEC) < 0) {
        return std::unexpected(last_error());
    }
    UniqueFd report_read(report_fds[0]);
    UniqueFd report_write(report_fds[1]);
    rlimit files{};
    plan.highest_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                          ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1U << 20)) - 1
                          : 1 << 16;
    plan.parent = ::getpid();

    // vfork, not fork: a fork copies the page tables of this whole program (the server list, the
    // web view's buffers) and leaves every page copy-on-write, so each thread's next write to each
    // page faults, the window's thread included, which then misses its frames while the Steam
    // helper starts. The child borrows this memory until its exec instead, and runs only
    // async-signal-safe calls meanwhile; every signal stays blocked in it until its handlers are
    // reset, so none of this program's handlers runs on the borrowed memory.
    sigset_t all;
    sigfillset(&all);
    sigset_t held;
    ::pthread_sigmask(SIG_SETMASK, &all, &held);
    const pid_t pid = ::vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork): see above
    if (pid == 0) {
        exec_in_child(plan, argv.data(), plan.env_text.empty() ? environ : envp.data(), report_write.get());
    }
    const auto fork_error = last_error();
    ::pthread_sigmask(SIG_SETMASK, &held, nullptr);
    if (pid < 0) {
        return std::unexpected(fork_error);
    }
    report_write.reset();
    if (const int child_error = exec_error_of(report_read.get(), pid); child_error != 0) {
        return std::unexpected(std::error_code(child_error, std::system_category()));
    }
    return pid;
}

// What a wait for a child's exit sleeps on: its process descriptor, which turns readable once the
// process has exited, or a short poll where the kernel gives none. The caller reaps and asks again.
class ExitSignal {
public:
    ExitSignal(const asio::any_io_executor& executor, int pidfd)
        : descriptor_(executor), poll_timer_(executor) {
        if (pidfd >= 0) {
            descriptor_.assign(pidfd);
        }
    }

    ~ExitSignal() {
        boost::system::error_code ignored;
        descriptor_.close(ignored);
    }

    ExitSignal(const ExitSignal&) = delete;
    ExitSignal& operator=(const ExitSignal&) = delete;

    Task<std::expected<void, std::error_code>> next() {
        boost::system::error_code error;
        if (descriptor_.is_open()) {
            std::tie(error) =
                co_await descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, as_values);
        } else {
            poll_timer_.expires_after(exit_poll_interval);
            std::tie(error) = co_await poll_timer_.async_wait(as_values);
        }
        if (error) {
            co_return std::unexpected(to_std(error));
        }
        co_return std::expected<void, std::error_code>{};
    }

private:
    asio::posix::stream_descriptor descriptor_;
    asio::steady_timer poll_timer_;
};

class LinuxChildProcess final : public ChildProcess {
public:
    LinuxChildProcess(const asio::any_io_executor& executor, pid_t pid, int output, int pidfd)
        : pid_(pid), output_(executor, output), exit_signal_(executor, pidfd) {}

    ~LinuxChildProcess() override {
        boost::system::error_code ignored;
        output_.close(ignored);
        if (!status_) {
            (void)kill();
            (void)reap_tracked(pid_, true);
        }
    }

    LinuxChildProcess(const LinuxChildProcess&) = delete;
    LinuxChildProcess& operator=(const LinuxChildProcess&) = delete;

    [[nodiscard]] std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

    Task<std::expected<std::size_t, std::error_code>> read_output(std::span<char> buffer) override {
        auto [error, count] =
            co_await output_.async_read_some(asio::buffer(buffer.data(), buffer.size()), as_values);
        if (error == asio::error::eof) {
            co_return std::size_t{0};
        }
        if (error) {
            co_return std::unexpected(to_std(error));
        }
        co_return count;
    }

    void close_output() override {
        boost::system::error_code ignored;
        output_.close(ignored);
    }

    Task<std::expected<ExitStatus, std::error_code>> wait() override {
        for (;;) {
            if (status_) {
                co_return *status_;
            }
            auto reaped = reap_tracked(pid_, false);
            if (!reaped) {
                co_return std::unexpected(reaped.error());
            }
            if (*reaped) {
                status_ = **reaped;
                continue;
            }
            if (auto woken = co_await exit_signal_.next(); !woken) {
                co_return std::unexpected(woken.error());
            }
        }
    }

    std::expected<void, std::error_code> kill() override {
        if (status_) {
            return {};
        }
        // Not reaped yet, so the pid still names our child and its group (a zombie keeps both
        // reserved). The group first: once the leader is gone its members would be out of reach.
        if (::kill(-pid_, SIGKILL) < 0 && errno != ESRCH) {
            return std::unexpected(last_error());
        }
        if (::kill(pid_, SIGKILL) < 0 && errno != ESRCH) {
            return std::unexpected(last_error());
        }
        return {};
    }

private:
    pid_t pid_;
    asio::posix::stream_descriptor output_;
    ExitSignal exit_signal_;
    std::optional<ExitStatus> status_;
};

class LinuxDetachedProcess final : public DetachedProcess {
public:
    LinuxDetachedProcess(const asio::any_io_executor& executor, pid_t pid, int pidfd, int error_output)
        : pid_(pid), exit_signal_(executor, pidfd), error_output_(executor, error_output),
          read_buffer_(error_read_bytes) {}

    ~LinuxDetachedProcess() override {
        boost::system::error_code ignored;
        error_output_.close(ignored);
    }

    LinuxDetachedProcess(const LinuxDetachedProcess&) = delete;
    LinuxDetachedProcess& operator=(const LinuxDetachedProcess&) = delete;

    [[nodiscard]] std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

    Task<std::expected<ExitStatus, std::error_code>> wait() override {
        for (;;) {
            if (status_) {
                co_return *status_;
            }
            int raw = 0;
            const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
            if (done < 0 && errno != EINTR) {
                co_return std::unexpected(last_error());
            }
            if (done == pid_) {
                // What it wrote before it ended is all queued by now.
                read_error_output();
                status_ = exit_status_of(raw);
                continue;
            }
            if (!error_output_.is_open()) {
                if (auto woken = co_await exit_signal_.next(); !woken) {
                    co_return std::unexpected(woken.error());
                }
                continue;
            }
            auto woken = co_await (exit_signal_.next() || error_output_readable());
            const auto& outcome = woken.index() == 0 ? std::get<0>(woken) : std::get<1>(woken);
            if (!outcome) {
                co_return std::unexpected(outcome.error());
            }
            if (woken.index() == 1) {
                read_error_output();
            }
        }
    }

    [[nodiscard]] std::string last_error_line() const override {
        return core::escape_control_characters(core::last_nonempty_line(error_tail_));
    }

    void release_error_output() override {
        boost::system::error_code ignored;
        error_output_.close(ignored);
        std::vector<char>().swap(read_buffer_);
        std::string().swap(error_tail_);
    }

private:
    Task<std::expected<void, std::error_code>> error_output_readable() {
        auto [error] =
            co_await error_output_.async_wait(asio::posix::stream_descriptor::wait_read, as_values);
        if (error) {
            co_return std::unexpected(to_std(error));
        }
        co_return std::expected<void, std::error_code>{};
    }

    // Takes the writes waiting in the socket, keeping only the end of what they hold.
    void read_error_output() {
        if (!error_output_.is_open()) {
            return;
        }
        for (int taken = 0; taken < error_reads_per_turn; ++taken) {
            const ssize_t got =
                ::recv(error_output_.native_handle(), read_buffer_.data(), read_buffer_.size(), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return; // EAGAIN: nothing more waits
            }
            keep_error_tail(std::string_view(read_buffer_.data(), static_cast<std::size_t>(got)));
        }
    }

    void keep_error_tail(std::string_view written) {
        if (written.size() >= error_tail_bytes) {
            error_tail_.assign(written.substr(written.size() - error_tail_bytes));
            return;
        }
        const auto overflow = error_tail_.size() + written.size();
        if (overflow > error_tail_bytes) {
            error_tail_.erase(0, overflow - error_tail_bytes);
        }
        error_tail_.append(written);
    }

    pid_t pid_;
    ExitSignal exit_signal_;
    asio::posix::stream_descriptor error_output_;
    std::vector<char> read_buffer_;
    std::string error_tail_;
    std::optional<ExitStatus> status_;
};

int open_pidfd(pid_t pid) {
    // Process descriptors are always close-on-exec. ENOSYS (an old kernel) falls back to polling.
    // Called through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

std::string describe(const ExitStatus& status) {
    if (status.code) {
        return fmt::format("exit code: {}", *status.code);
    }
    if (status.signal) {
        return fmt::format("signal: {}", *status.signal);
    }
    return "unknown exit status";
}

std::expected<std::unique_ptr<ChildProcess>, std::error_code>
start_child_process(const asio::any_io_executor& executor, const std::filesystem::path& program,
                    std::span<const std::string> arguments) {
    int pipe_fds[2] = {-1, -1};
    if (::pipe2(pipe_fds, O_CLOEXEC) < 0) {
        return std::unexpected(last_error());
    }
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    UniqueFd null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_device.get() < 0) {
        return std::unexpected(last_error());
    }

    ExecPlan plan;
    plan.program = program.string();
    plan.argv_text.push_back(plan.program);
    plan.argv_text.insert(plan.argv_text.end(), arguments.begin(), arguments.end());
    plan.stdout_fd = write_end.get();
    plan.stderr_fd = null_device.get();
    plan.tied_to_program = true;

    auto started = fork_and_exec(std::move(plan));
    if (!started) {
        return std::unexpected(started.error());
    }
    // Only this object ever reaps the pid, so it is still ours here. A program that ends before
    // this line still takes the child with it through the death signal.
    {
        auto& children = tracked_children();
        const std::lock_guard lock(children.mutex);
        children.pids.insert(*started);
    }
    write_end.reset();
    null_device.reset();
    return std::make_unique<LinuxChildProcess>(executor, *started, read_end.release(), open_pidfd(*started));
}

void end_tracked_children() {
    auto& children = tracked_children();
    const std::lock_guard lock(children.mutex);
    for (const pid_t pid : children.pids) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
}

std::expected<std::unique_ptr<DetachedProcess>, std::error_code>
start_detached_process(const asio::any_io_executor& executor, const DetachedCommand& command) {
    UniqueFd null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_device.get() < 0) {
        return std::unexpected(last_error());
    }
    // The program's standard error is one end of a connected datagram socket pair, this program
    // reads the other. A launch may start the Steam client, which writes there for its whole life,
    // longer than this program may run: a file in memory would grow without bound, and a pipe or
    // a stream socket whose reader has gone would end the writer with SIGPIPE (a pipe kept open
    // and unread would block it). A datagram socket whose peer has closed fails each write at once
    // with ECONNREFUSED, raises no signal and keeps nothing. While read, a write waits only for the
    // reader, as with a pipe; a single write larger than the send buffer (about 200 KiB by default)
    // fails with EMSGSIZE, which an error stream written line by line does not meet.
    int error_pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, error_pair) < 0) {
        return std::unexpected(last_error());
    }
    UniqueFd error_output(error_pair[0]);
    UniqueFd program_error(error_pair[1]);

    ExecPlan plan;
    plan.program = command.program.string();
    plan.argv_text.push_back(plan.program);
    plan.argv_text.insert(plan.argv_text.end(), command.arguments.begin(), command.arguments.end());
    plan.env_text = environment_with(command.environment);
    plan.working_folder = command.working_folder.string();
    plan.stdout_fd = null_device.get();
    plan.stderr_fd = program_error.get();
    plan.tied_to_program = false;
    auto started = fork_and_exec(std::move(plan));
    if (!started) {
        return std::unexpected(started.error());
    }
    return std::make_unique<LinuxDetachedProcess>(executor, *started, open_pidfd(*started),
                                                  error_output.release());
}

} // namespace vextral::desktop::platform
