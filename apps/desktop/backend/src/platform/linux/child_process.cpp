#include "platform/child_process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vextral::desktop::platform {
namespace {

constexpr auto as_values = asio::as_tuple(asio::use_awaitable);

// Without process descriptors (kernels before 5.3) the exit is polled at this pace.
constexpr auto exit_poll_interval = std::chrono::milliseconds(10);

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::error_code to_std(const boost::system::error_code& error) {
    if (error == asio::error::operation_aborted) {
        return std::make_error_code(std::errc::operation_canceled);
    }
    return {error.value(), std::system_category()};
}

// Closes a descriptor unless ownership moved on.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

ExitStatus exit_status_of(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

class LinuxChildProcess final : public ChildProcess {
public:
    LinuxChildProcess(const asio::any_io_executor& executor, pid_t pid, int output, int pidfd)
        : pid_(pid), output_(executor, output), exit_signal_(executor), poll_timer_(executor) {
        if (pidfd >= 0) {
            exit_signal_.assign(pidfd);
        }
    }

    ~LinuxChildProcess() override {
        boost::system::error_code ignored;
        output_.close(ignored);
        if (!status_) {
            (void)kill();
            int raw = 0;
            while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
        }
        exit_signal_.close(ignored);
    }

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
            if (auto reaped = try_reap(); !reaped) {
                co_return std::unexpected(reaped.error());
            } else if (*reaped) {
                continue;
            }
            if (exit_signal_.is_open()) {
                // A process descriptor turns readable once the process has exited.
                auto [error] =
                    co_await exit_signal_.async_wait(asio::posix::stream_descriptor::wait_read, as_values);
                if (error) {
                    co_return std::unexpected(to_std(error));
                }
            } else {
                poll_timer_.expires_after(exit_poll_interval);
                auto [error] = co_await poll_timer_.async_wait(as_values);
                if (error) {
                    co_return std::unexpected(to_std(error));
                }
            }
        }
    }

    std::expected<void, std::error_code> kill() override {
        if (status_) {
            return {};
        }
        // Not reaped yet, so the pid still names our child (a zombie keeps it reserved).
        if (::kill(pid_, SIGKILL) < 0 && errno != ESRCH) {
            return std::unexpected(last_error());
        }
        return {};
    }

private:
    // True once the exit has been collected.
    std::expected<bool, std::error_code> try_reap() {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done < 0) {
            if (errno == EINTR) {
                return false;
            }
            return std::unexpected(last_error());
        }
        if (done == 0) {
            return false;
        }
        status_ = exit_status_of(raw);
        return true;
    }

    pid_t pid_;
    asio::posix::stream_descriptor output_;
    asio::posix::stream_descriptor exit_signal_;
    asio::steady_timer poll_timer_;
    std::optional<ExitStatus> status_;
};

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
    OwnedFd read_end(pipe_fds[0]);
    OwnedFd write_end(pipe_fds[1]);
    OwnedFd null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_device.get() < 0) {
        return std::unexpected(last_error());
    }

    // dup2 onto 1 and 2 clears close-on-exec on those two only; every other descriptor of this
    // program (all opened close-on-exec) stays out of the child.
    posix_spawn_file_actions_t actions;
    if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
        return std::unexpected(std::error_code(error, std::system_category()));
    }
    posix_spawnattr_t attributes;
    if (const int error = ::posix_spawnattr_init(&attributes); error != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return std::unexpected(std::error_code(error, std::system_category()));
    }
    // The child starts with no blocked signals and SIGPIPE at its default, whatever this
    // program's worker thread had.
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    int error = ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    if (error == 0) {
        error = ::posix_spawn_file_actions_adddup2(&actions, null_device.get(), STDERR_FILENO);
    }
    if (error == 0) {
        error = ::posix_spawnattr_setsigmask(&attributes, &empty);
    }
    if (error == 0) {
        error = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    }
    if (error == 0) {
        error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    const std::string program_text = program.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program_text.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (error == 0) {
        error = ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), environ);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return std::unexpected(std::error_code(error, std::system_category()));
    }
    write_end.reset();
    null_device.reset();

    // Process descriptors are always close-on-exec. ENOSYS (an old kernel) falls back to polling.
    // Called through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return std::make_unique<LinuxChildProcess>(executor, pid, read_end.release(), pidfd);
}

} // namespace vextral::desktop::platform
