#include "process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <system_error>
#include <unistd.h>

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

// The processes to end are started by the Steam library, not by this program, so it cannot arm a
// death signal in them (one is per process, and a fork clears it); a child subreaper only gathers
// orphans while it lives, and nothing of this program runs after a SIGKILL. Two things do outlive
// it: its process group, which the library's children stay in unless they leave it on purpose,
// and a process that is meant to outlive it, the guard. The guard is forked before the library
// is loaded, so nothing the library does reaches it; its own death signal fires when this program
// ends, and it then kills the group, itself included. A daemon that leaves the group (setsid)
// stays out of reach: only a cgroup or a PID namespace could hold it, neither is open to an
// unprivileged program everywhere, and a PID namespace would show the Steam client another pid.
void end_started_processes_with_this_program() {
    int death_signal = 0;
    if (::prctl(PR_GET_PDEATHSIG, &death_signal) != 0 || death_signal == 0 || ::getpgrp() != ::getpid()) {
        return;
    }
    const pid_t program = ::getpid();
    if (::fork() != 0) {
        return;
    }
    // The guard: no signal but its wake-up (and SIGKILL) ends or moves it, so a SIGINT or SIGTERM
    // to the group cannot end it before the program; no descriptor of the program's, so it keeps
    // no pipe of the caller's open.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::close_range(0, ~0U, 0);
    ::prctl(PR_SET_NAME, "varrow-guard");
    constexpr int wake = SIGUSR1;
    if (::prctl(PR_SET_PDEATHSIG, wake) != 0) {
        ::_exit(0);
    }
    sigset_t wake_only;
    sigemptyset(&wake_only);
    sigaddset(&wake_only, wake);
    // The program may have ended before the death signal was armed; any other wake-up is no end.
    while (::getppid() == program) {
        int signal = 0;
        ::sigwait(&wake_only, &signal);
    }
    ::kill(0, SIGKILL);
    ::_exit(0);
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
