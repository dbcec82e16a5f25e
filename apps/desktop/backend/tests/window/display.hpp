#pragma once

// What the window tests share: a program started in a process group of its own, and an X server
// of the test's own.

#include <cerrno>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX names it only here

namespace vextral::desktop::testing {

struct Process {
    pid_t pid = -1;
    int output = -1; // read end of its standard output, or -1
};

// Starts `args` in a process group of its own, so a stuck run can be ended with all its children.
// extra_fd stays open in the child (Xvfb's -displayfd).
inline std::optional<Process> spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                    int extra_fd, bool capture_output) {
    int pipe_fds[2] = {-1, -1};
    if (capture_output && pipe(pipe_fds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture_output) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // Entries of `env` replace inherited ones of the same name (getenv takes the first match).
    const auto overridden = [&env](std::string_view entry) {
        const auto name = entry.substr(0, entry.find('=') + 1);
        for (const auto& own : env) {
            if (own.starts_with(name)) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!overridden(*entry)) {
            environment.emplace_back(*entry);
        }
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    (void)extra_fd;
    Process process;
    const int error = posix_spawnp(&process.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (capture_output) {
        close(pipe_fds[1]);
        process.output = pipe_fds[0];
    }
    if (error != 0) {
        if (process.output >= 0) {
            close(process.output);
        }
        return std::nullopt;
    }
    return process;
}

inline void stop(Process& process) {
    if (process.pid > 0) {
        kill(-process.pid, SIGTERM);
        waitpid(process.pid, nullptr, 0);
        process.pid = -1;
    }
    if (process.output >= 0) {
        close(process.output);
        process.output = -1;
    }
}

// An X server of this test alone: Xvfb picks a free display itself and writes its number to the
// -displayfd pipe, so tests running in parallel never race for a display.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        auto process = spawn(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1400x900x24", "-nolisten", "tcp"},
            {}, fds[1], false);
        close(fds[1]);
        if (!process) {
            close(fds[0]);
            return;
        }
        process_ = *process;
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        while (poll(&wait, 1, 20000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb() { stop(process_); }

    [[nodiscard]] const std::string& display() const { return display_; }

private:
    Process process_;
    std::string display_;
};

} // namespace vextral::desktop::testing
