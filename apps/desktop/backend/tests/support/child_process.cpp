/*
 * Runs a program as a child with pipes on its standard input and output and exactly the given
 * environment. Tests write request lines, read reply lines with timeouts, and reap the exit
 * status. The destructor closes input, kills and reaps a child that was not waited for, and closes
 * output. Free helpers read /proc to tell whether a process has ended, list live processes, and
 * poll for a process to end or a file to appear. It relies on Linux's pipe2 and /proc.
 */
#include "support/child_process.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vextral::desktop::testing {

// On failure pid_ stays -1, so started() is false. Both pipes are close-on-exec. The dup2 actions
// give the child copies on 0 and 1 without that flag, while the originals close at exec, so the
// child holds no stray pipe ends.
ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::optional<std::filesystem::path>& error_file) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    if (error_file) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }

    std::vector<std::string> argv_storage{program.string()};
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (const auto& [k, v] : environment) {
        env_storage.push_back(k + "=" + v);
    }
    // Sanitizer settings are passed through unless the caller set them, since the child otherwise
    // sees only the given environment.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && !environment.contains(name)) {
            env_storage.push_back(std::string(name) + "=" + value);
        }
    }
    std::vector<char*> envp;
    for (auto& e : env_storage) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a usable path.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The parent already closed its copies of the child's ends, so only the child holds them. On
    // failure the parent's own ends are closed too.
    if (spawned != 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return;
    }
    pid_ = pid;
    input_ = to_child[1];
    output_ = from_child[0];
}

ChildProcess::~ChildProcess() {
    close_input();
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        (void)wait();
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

// Loops because write may take only part of the data. EINTR retries, and any other error or a
// zero-byte write gives false.
bool ChildProcess::write_line(const std::string& line) {
    std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(input_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::close_input() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

// Bytes past the first newline stay in buffer_, so lines split across reads, or several lines in
// one read, come out one at a time. The poll wait is the remaining time rounded up, so a
// sub-millisecond remainder still waits rather than polling with zero. A timeout or end of output
// returns no line and leaves any partial line buffered.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || output_ < 0) {
            return std::nullopt;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd fd{output_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> ChildProcess::drain_lines() {
    std::vector<std::string> lines;
    // A 1 ms timeout per line stops at the first moment nothing is ready.
    while (auto line = read_line(std::chrono::milliseconds(1))) {
        lines.push_back(std::move(*line));
    }
    return lines;
}

void ChildProcess::kill() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
    }
}

// waitpid runs once and later calls return the saved status. For example, exit code 3 gives 3, and
// death by SIGKILL gives -9.
int ChildProcess::wait() {
    if (pid_ <= 0) {
        return -1;
    }
    if (!reaped_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    return status_;
}

bool process_alive(int pid) {
    if (pid <= 0) {
        return false;
    }
    // Read with plain calls: a process that ends between the open and the read makes the read fail
    // (ESRCH), which means it has ended, not that the test broke.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string stat(4096, '\0');
    const ssize_t got = ::read(fd, stat.data(), stat.size());
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    stat.resize(static_cast<std::size_t>(got));
    // The state field follows the last ')', because the command name in parentheses may itself
    // hold ')' or spaces. 'Z' marks a zombie, which counts as ended.
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

std::vector<int> running_processes() {
    std::vector<int> running;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        int pid = 0;
        const auto name = entry.path().filename().string();
        // Entries whose names do not parse as numbers, such as /proc/self's siblings that are not
        // pids, are skipped.
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec == std::errc() &&
            process_alive(pid)) {
            running.push_back(pid);
        }
    }
    return running;
}

bool process_ends_within(int pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Checks every 10 ms until the limit.
    while (std::chrono::steady_clock::now() < until) {
        if (!process_alive(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    return false;
}

bool file_appears_within(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace vextral::desktop::testing
