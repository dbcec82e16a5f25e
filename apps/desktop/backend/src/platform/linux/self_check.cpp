#include "platform/linux/self_check.hpp"

#include "platform/linux/exec_child.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/update_installer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <vextral/core/text.hpp>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX names it only here

namespace vextral::desktop::platform {
namespace {

using Steady = std::chrono::steady_clock;

// What is kept of the program's output: the start of its standard output (the answer is its first
// line) and the end of its standard error (the loader's message is its last line).
constexpr std::size_t answer_bytes = 1024;
constexpr std::size_t error_tail_bytes = 4096;
// How often the caller's stop is asked, and, without process descriptors (kernels before 5.3),
// how often the exit is polled.
constexpr auto stop_poll_interval = std::chrono::milliseconds(100);
constexpr auto exit_poll_interval = std::chrono::milliseconds(10);
// Reads of one pipe per turn: a program that writes without pause still gets its time limit.
constexpr int reads_per_turn = 64;

// ELF header fields that say which processor a program is for (the System V ABI, "ELF Header").
struct ElfIdentity {
    unsigned char elf_class = 0;
    unsigned char byte_order = 0;
    unsigned machine = 0;

    bool operator==(const ElfIdentity&) const = default;
};

// None when the file cannot be read or is no ELF file.
std::optional<ElfIdentity> elf_identity(const char* path) {
    UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    std::array<unsigned char, 20> header{};
    if (!file.valid() ||
        ::read(file.get(), header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
        return std::nullopt;
    }
    if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
        return std::nullopt;
    }
    ElfIdentity identity{header[4], header[5], 0};
    // e_machine, two bytes at offset 18 in the file's own byte order (EI_DATA: 1 little, 2 big).
    identity.machine =
        identity.byte_order == 2 ? (header[18] << 8U) | header[19] : header[18] | (header[19] << 8U);
    return identity;
}

std::string describe_identity(const ElfIdentity& identity) {
    return fmt::format("ELF machine {}, class {}, byte order {}", identity.machine, identity.elf_class,
                       identity.byte_order);
}

struct Launch {
    const char* program;
    char* const* argv;
    char* const* envp;
    int null_input;
    int output;
    int error_output;
    int report;
    pid_t parent;
};

// The child's side of the vfork; never returns. Only async-signal-safe calls: it runs on the
// parent's memory until the exec.
[[noreturn]] void exec_self_check(const Launch& launch) {
    // A group of its own, so ending it ends whatever it started; and SIGKILL when the thread that
    // started it ends, so a killed update leaves no self-check running.
    if (::setpgid(0, 0) < 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) {
        report_and_exit(launch.report);
    }
    if (::getppid() != launch.parent) {
        ::_exit(127);
    }
    if (::dup2(launch.null_input, STDIN_FILENO) < 0 || ::dup2(launch.output, STDOUT_FILENO) < 0 ||
        ::dup2(launch.error_output, STDERR_FILENO) < 0) {
        report_and_exit(launch.report);
    }
    reset_signals_for_exec();
    // Nothing of this program's beyond the standard handles reaches the program, and nothing is
    // held a moment longer than needed: the lock an update holds on the versions folder, say, must
    // go with the update. `report` is close-on-exec and stays open until the exec.
    if (launch.report > 3) {
        ::close_range(3, static_cast<unsigned>(launch.report) - 1, 0);
    }
    ::close_range(static_cast<unsigned>(launch.report) + 1, ~0U, 0);
    ::execve(launch.program, launch.argv, launch.envp);
    report_and_exit(launch.report);
}

// The inherited environment with every symbol bound at load.
std::vector<std::string> self_check_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("LD_BIND_NOW=")) {
            entries.emplace_back(*entry);
        }
    }
    entries.emplace_back("LD_BIND_NOW=1");
    return entries;
}

std::string status_text(int raw) {
    if (WIFEXITED(raw)) {
        return fmt::format("exit status {}", WEXITSTATUS(raw));
    }
    if (WIFSIGNALED(raw)) {
        return fmt::format("ended by signal {}", WTERMSIG(raw));
    }
    return "ended";
}

// The dynamic loader's words (ld.so(8), glibc's dl-error): a missing library, a missing symbol
// version, a missing symbol under LD_BIND_NOW.
bool is_loader_failure(std::string_view error_output) {
    return error_output.find("error while loading shared libraries") != std::string_view::npos ||
           error_output.find("symbol lookup error") != std::string_view::npos ||
           error_output.find("not found (required by") != std::string_view::npos;
}

// The program's standard output and error, read as they come.
class Output {
public:
    Output(UniqueFd answer, UniqueFd errors) {
        fds_[0] = std::move(answer);
        fds_[1] = std::move(errors);
        for (const auto& fd : fds_) {
            ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
        }
    }

    // The open descriptors into `polled`, from index 0.
    std::size_t add_to(std::vector<pollfd>& polled) const {
        std::size_t added = 0;
        for (const auto& fd : fds_) {
            if (fd.valid()) {
                polled.push_back(pollfd{fd.get(), POLLIN, 0});
                ++added;
            }
        }
        return added;
    }

    // Takes what waits in both pipes, closing each at its end.
    void drain() {
        std::array<char, 4096> buffer{};
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            for (int turn = 0; turn < reads_per_turn && fds_[i].valid(); ++turn) {
                const ssize_t got = ::read(fds_[i].get(), buffer.data(), buffer.size());
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    if (got == 0 || errno != EAGAIN) {
                        fds_[i].reset();
                    }
                    break;
                }
                keep(i, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            }
        }
    }

    [[nodiscard]] std::string_view first_line() const {
        const std::string_view text(answer_);
        return text.substr(0, text.find('\n'));
    }
    [[nodiscard]] const std::string& errors() const { return errors_; }

private:
    void keep(std::size_t which, std::string_view bytes) {
        if (which == 0) {
            answer_.append(bytes.substr(0, answer_bytes - std::min(answer_bytes, answer_.size())));
            return;
        }
        errors_.append(bytes);
        if (errors_.size() > error_tail_bytes) {
            errors_.erase(0, errors_.size() - error_tail_bytes);
        }
    }

    std::array<UniqueFd, 2> fds_;
    std::string answer_;
    std::string errors_;
};

// Ends the program's group and reaps it.
void end_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
}

SelfCheckFailure failure(SelfCheckProblem problem, std::string_view detail) {
    return SelfCheckFailure{problem, core::escape_control_characters(detail)};
}

} // namespace

std::expected<void, SelfCheckFailure> run_self_check(const std::filesystem::path& program,
                                                     std::string_view answer, std::chrono::milliseconds limit,
                                                     const std::function<bool()>& stop_requested) {
    const auto own = elf_identity("/proc/self/exe");
    const auto checked = elf_identity(program.c_str());
    if (own && checked && *own != *checked) {
        return std::unexpected(failure(
            SelfCheckProblem::other_processor,
            fmt::format("{} (this computer runs {})", describe_identity(*checked), describe_identity(*own))));
    }

    // Everything the child needs is made before the vfork: it may not allocate.
    std::string program_text = program.string();
    std::string option(self_check_option);
    std::vector<std::string> argv_text{program_text, option};
    std::vector<char*> argv = pointers_to(argv_text);
    std::vector<std::string> env_text = self_check_environment();
    std::vector<char*> envp = pointers_to(env_text);
    const auto not_started = [](std::string_view what) {
        return std::unexpected(
            failure(SelfCheckProblem::not_started, fmt::format("{}: {}", what, std::strerror(errno))));
    };
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) {
        return not_started("no pipe");
    }
    UniqueFd answer_read(fds[0]);
    UniqueFd answer_write(fds[1]);
    if (::pipe2(fds, O_CLOEXEC) < 0) {
        return not_started("no pipe");
    }
    UniqueFd errors_read(fds[0]);
    UniqueFd errors_write(fds[1]);
    if (::pipe2(fds, O_CLOEXEC) < 0) {
        return not_started("no pipe");
    }
    UniqueFd report_read(fds[0]);
    UniqueFd report_write(fds[1]);
    UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_input.valid()) {
        return not_started("no /dev/null");
    }
    const Launch launch{program_text.c_str(), argv.data(),        envp.data(),        null_input.get(),
                        answer_write.get(),   errors_write.get(), report_write.get(), ::getpid()};

    // vfork, as the helper's start does (platform/linux/child_process.cpp): no copy of this
    // program's page tables; every signal stays blocked until the child has reset its handlers.
    sigset_t all;
    sigfillset(&all);
    sigset_t held;
    ::pthread_sigmask(SIG_SETMASK, &all, &held);
    const pid_t pid = ::vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork): see above
    if (pid == 0) {
        exec_self_check(launch);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &held, nullptr);
    if (pid < 0) {
        errno = fork_error;
        return not_started("could not start a process");
    }
    report_write.reset();
    answer_write.reset();
    errors_write.reset();
    if (const int exec_error = exec_error_of(report_read.get(), pid); exec_error != 0) {
        const auto problem = exec_error == ENOMEM || exec_error == EAGAIN ? SelfCheckProblem::not_started
                                                                          : SelfCheckProblem::failed;
        return std::unexpected(failure(problem, std::strerror(exec_error)));
    }

    // The exit through a process descriptor (readable once the program has ended), else polled.
    const UniqueFd exit_signal(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    Output output(std::move(answer_read), std::move(errors_read));
    const auto deadline = Steady::now() + limit;
    int raw = 0;
    for (;;) {
        output.drain();
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            output.drain(); // what it wrote before it ended
            break;
        }
        if (stop_requested && stop_requested()) {
            end_and_reap(pid);
            return std::unexpected(failure(SelfCheckProblem::stopped, "stopped"));
        }
        const auto now = Steady::now();
        if (now >= deadline) {
            end_and_reap(pid);
            return std::unexpected(
                failure(SelfCheckProblem::timed_out, fmt::format("no end within {} ms", limit.count())));
        }
        auto wait = std::min<Steady::duration>(deadline - now, stop_poll_interval);
        std::vector<pollfd> polled;
        output.add_to(polled);
        if (exit_signal.valid()) {
            polled.push_back(pollfd{exit_signal.get(), POLLIN, 0});
        } else {
            wait = std::min<Steady::duration>(wait, exit_poll_interval);
        }
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        if (::poll(polled.data(), polled.size(), static_cast<int>(wait_ms)) < 0 && errno != EINTR) {
            end_and_reap(pid);
            return not_started("could not wait for the program");
        }
    }

    const std::string_view first_line = output.first_line();
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0 && first_line == answer) {
        return {};
    }
    const std::string_view last_error = core::last_nonempty_line(output.errors());
    // The loader ends a program it cannot link with status 127, or 1 for a missing symbol version.
    if (WIFEXITED(raw) && WEXITSTATUS(raw) != 0 && is_loader_failure(output.errors())) {
        return std::unexpected(failure(SelfCheckProblem::missing_libraries, std::string(last_error)));
    }
    std::string detail = status_text(raw);
    if (!first_line.empty()) {
        detail += fmt::format(", answered \"{}\"", first_line);
    }
    if (!last_error.empty()) {
        detail += fmt::format(", standard error: {}", last_error);
    }
    return std::unexpected(failure(SelfCheckProblem::failed, std::move(detail)));
}

} // namespace vextral::desktop::platform
