#include "process.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace varrow {

std::expected<std::filesystem::path, std::string> program_folder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected("cannot read /proc/self/exe: " + error.message());
    }
    return self.parent_path();
}

std::string_view steam_api_file_name() {
    return "libsteam_api.so";
}

std::size_t steam_callback_packing() {
    return 4;
}

void set_process_environment(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

namespace {

// The pids whose parent is this process, read from /proc (every process's stat names its parent;
// the per-thread children lists are not built into every kernel).
std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const std::string_view name(entry->d_name);
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc{} || end != name.data() + name.size() || pid <= 0) {
            continue;
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        const int file = ::open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            continue;
        }
        char text[512];
        const ssize_t got = ::read(file, text, sizeof text - 1);
        ::close(file);
        if (got <= 0) {
            continue;
        }
        // "pid (comm) state ppid ...": the name may hold anything, so read after its last ')'.
        const std::string_view stat(text, static_cast<std::size_t>(got));
        const auto close = stat.rfind(')');
        if (close == std::string_view::npos || close + 4 >= stat.size()) {
            continue;
        }
        const auto after_state = stat.substr(close + 4);
        pid_t parent = 0;
        std::from_chars(after_state.data(), after_state.data() + after_state.size(), parent);
        if (parent == self) {
            children.push_back(pid);
        }
    }
    ::closedir(proc);
    return children;
}

// Kills every process left below this one and reaps it. This process is a child subreaper, so a
// process whose parent dies is handed to it: each round kills its children and reaps one, and the
// children of whatever died come up for the next round, until none is left.
void end_every_descendant() {
    for (;;) {
        for (const pid_t child : children_of_this_process()) {
            ::kill(child, SIGKILL);
        }
        if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) {
            return;
        }
    }
}

// The status the program exits with for the work's wait status: its own exit code, 1 for a work
// that a signal ended.
int exit_code_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1;
}

} // namespace

// The Steam library starts processes of its own, and some leave this program's process group
// (setsid, setpgid), so neither a group kill nor a death signal (one per process, cleared by a
// fork) reaches them all; nothing of a program runs after its SIGKILL. What does reach them is
// ancestry: a child subreaper (prctl(2), PR_SET_CHILD_SUBREAPER) is handed every orphan below it.
// So the program the caller started stays a small shell: it forks the guard, a child subreaper in
// a process group of its own (a group kill of the caller's does not end it), and the guard forks
// the work, which loads the library and so is the ancestor of all it starts. The guard wakes when
// the work ends or the program ends (its death signal, a SIGKILL of the program included), kills
// and reaps every process left below it and ends; the program passes the work's exit code on once
// the guard has cleaned up. A cgroup would hold the processes as well, but an unprivileged program
// cannot count on one; a PID namespace would show the Steam client other pids.
void end_started_processes_with_this_program() {
    const pid_t program = ::getpid();
    const pid_t group = ::getpgrp();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return;
    }
    // Above the standard descriptors, which a caller may have started the program without.
    for (int& end : report) {
        const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(end);
        end = moved;
    }
    if (report[0] < 0 || report[1] < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return;
    }
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t guard = ::fork();
    if (guard < 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::close(report[0]);
        ::close(report[1]);
        return;
    }
    if (guard > 0) {
        // The program as its caller knows it: it holds no copy of the output, so the output ends
        // with the work, and it answers the work's exit code once the guard is done.
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::close(report[1]);
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nothing >= 0) {
            ::dup2(nothing, STDOUT_FILENO);
            ::close(nothing);
        }
        int code = 1;
        while (::read(report[0], &code, sizeof code) < 0 && errno == EINTR) {
        }
        while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
        }
        std::_Exit(code);
    }

    // The guard. Every signal stays blocked (only SIGKILL ends it); it waits for two of them.
    ::close(report[0]);
    const pid_t self = ::getpid();
    ::setpgid(0, 0);
    // An ignored SIGCHLD, which exec passes on, would reap the work unseen.
    const auto child_action = ::signal(SIGCHLD, SIG_DFL);
    constexpr int program_ended = SIGUSR1;
    const bool armed =
        ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 && ::prctl(PR_SET_PDEATHSIG, program_ended) == 0;
    const pid_t work = armed && ::getppid() == program ? ::fork() : -1;
    if (work == 0) {
        // The work: back in the caller's group with the signals as they were, ended with the guard.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != self) {
            std::_Exit(1);
        }
        ::setpgid(0, group);
        ::close(report[1]);
        ::signal(SIGCHLD, child_action);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    ::prctl(PR_SET_NAME, "varrow-guard");
    // No descriptor of the caller's stays open here: the guard keeps no pipe from its end.
    ::close_range(0, static_cast<unsigned>(report[1]) - 1, 0); // report[1] is above 2
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    std::optional<int> code;
    if (work > 0) {
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, program_ended);
        sigaddset(&wake, SIGCHLD);
        // The program may have ended before the death signal was armed: its pid then is no parent.
        while (!code && ::getppid() == program) {
            int status = 0;
            for (pid_t ended = 0; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
                if (ended == work) {
                    code = exit_code_of(status);
                }
            }
            if (!code) {
                ::sigwaitinfo(&wake, nullptr);
            }
        }
    }
    end_every_descendant();
    const int answer = code.value_or(1);
    [[maybe_unused]] const auto written = ::write(report[1], &answer, sizeof answer);
    std::_Exit(0);
}

std::FILE* take_line_channel() {
    std::fflush(stdout);
    const int channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nothing >= 0) {
            ::dup2(nothing, STDOUT_FILENO);
            ::close(nothing);
        }
    }
    if (channel < 0) {
        return nullptr;
    }
    std::FILE* stream = ::fdopen(channel, "w");
    if (stream == nullptr) {
        ::close(channel);
    }
    return stream;
}

} // namespace varrow
