#pragma once

// A program started with vfork and exec, as every start in this layer that must act between the two
// is: what is made before the vfork (the child may not allocate) and what the child does before
// its exec (only async-signal-safe calls: it runs on the parent's memory until then).

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vextral::desktop::platform {

// The argument or environment vector of `texts`, null-terminated; `texts` must outlive it.
inline std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// In the child: writes errno to `report` for the parent and ends.
[[noreturn]] inline void report_and_exit(int report) {
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// Default handling of every signal this program handles (its handlers would run on the parent's
// memory, which the child shares until the exec) and of SIGPIPE, then nothing blocked, whatever
// the starting thread had.
inline void reset_signals_for_exec() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
            current.sa_handler != SIG_IGN) {
            ::sigaction(signal_number, &default_action, nullptr);
        }
    }
    ::sigaction(SIGPIPE, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the parent, once the child's end of `report` is closed here: waits for the child's exec.
// Answers 0 when it runs the program (the exec closed the report pipe), else the errno the child
// reported, the child then reaped.
inline int exec_error_of(int report, pid_t pid) {
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report, &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof child_error)) {
        return 0;
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return child_error;
}

} // namespace vextral::desktop::platform
