#include "platform/process_list.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vextral::desktop::platform {

const char* describe(ProcessListError error) {
    switch (error) {
    case ProcessListError::unavailable:
        return "the list of running processes cannot be read (/proc is not mounted or not readable)";
    }
    return "unknown process-list error";
}

namespace {

// /proc/<pid>/stat is a line of a few hundred bytes (the name at most 15 bytes plus its
// parentheses); of cmdline only the first argument is used. Bounded reads keep a hostile process
// from making the probe read much through a huge argument vector.
constexpr std::size_t stat_bytes = 1024;
constexpr std::size_t max_proc_file_bytes = std::size_t{64} * 1024;

// Reads up to `buffer.size()` bytes of `file` under `folder`; the count, or none when it cannot be
// opened (the process has ended, or the file is withheld).
std::optional<std::size_t> read_start(int folder, const char* file, std::span<char> buffer) {
    const int fd = ::openat(folder, file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return total;
}

struct StatFields {
    std::string name;
    char state = '?';
};

// proc(5): "pid (comm) state ...". The name may itself hold ")" and spaces, so it ends at the
// last ")" of the line.
std::optional<StatFields> parse_stat(std::string_view stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close + 2 >= stat.size()) {
        return std::nullopt;
    }
    return StatFields{std::string(stat.substr(open + 1, close - open - 1)), stat[close + 2]};
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return pid;
}

// proc(5): the exe link of a program whose file was replaced or removed since it started reads
// as the old path followed by " (deleted)".
std::string without_deleted_mark(std::string path) {
    constexpr std::string_view mark = " (deleted)";
    if (path.ends_with(mark)) {
        path.resize(path.size() - mark.size());
    }
    return path;
}

class ProcfsProcessList final : public ProcessList {
public:
    std::expected<std::vector<RunningProcess>, ProcessListError> refresh() override {
        auto listed = ids();
        if (!listed) {
            return std::unexpected(listed.error());
        }
        std::vector<RunningProcess> processes;
        processes.reserve(listed->size());
        for (const auto pid : *listed) {
            // A process that ended between the listing and this read is skipped.
            if (auto process = read(pid)) {
                processes.push_back(std::move(*process));
            }
        }
        return processes;
    }

    std::expected<std::vector<std::uint32_t>, ProcessListError> ids() override {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) {
            return std::unexpected(ProcessListError::unavailable);
        }
        std::vector<std::uint32_t> pids;
        while (const dirent* entry = ::readdir(proc)) {
            if (const auto pid = parse_pid(entry->d_name)) {
                pids.push_back(*pid);
            }
        }
        ::closedir(proc);
        return pids;
    }

    std::optional<RunningProcess> read(std::uint32_t pid) override {
        // Every file of one process through one descriptor of its folder.
        const std::string path = "/proc/" + std::to_string(pid);
        const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            return std::nullopt;
        }
        auto process = read_in(folder, pid);
        ::close(folder);
        return process;
    }

    std::optional<std::uint32_t> last_started_id() override {
        // proc(5): the last field of /proc/loadavg is the id most recently handed out in this
        // process's id namespace, a process's or a thread's.
        const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        std::array<char, 128> text{};
        const ssize_t got = ::read(fd, text.data(), text.size());
        ::close(fd);
        if (got <= 0) {
            return std::nullopt;
        }
        std::string_view line(text.data(), static_cast<std::size_t>(got));
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        const auto space = line.rfind(' ');
        return parse_pid(space == std::string_view::npos ? line : line.substr(space + 1));
    }

    bool is_process(std::uint32_t id) override {
        // A thread's id opens /proc/<id> too; its status names the process it belongs to.
        const std::string path = "/proc/" + std::to_string(id);
        const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            return false;
        }
        std::array<char, 512> status{};
        const auto size = read_start(folder, "status", status);
        ::close(folder);
        if (!size) {
            return false;
        }
        const std::string_view text(status.data(), *size);
        constexpr std::string_view key = "\nTgid:\t";
        const auto at = text.find(key);
        if (at == std::string_view::npos) {
            return false;
        }
        const auto value = text.substr(at + key.size());
        return parse_pid(value.substr(0, value.find('\n'))) == id;
    }

private:
    std::optional<RunningProcess> read_in(int folder, std::uint32_t pid) {
        const auto stat_size = read_start(folder, "stat", std::span(buffer_).first(stat_bytes));
        if (!stat_size) {
            return std::nullopt;
        }
        const auto stat = parse_stat(std::string_view(buffer_.data(), *stat_size));
        // A zombie has ended and only waits for its parent to collect its status.
        if (!stat || stat->state == 'Z' || stat->state == 'X') {
            return std::nullopt;
        }
        RunningProcess process{.pid = pid, .name = stat->name, .executable = {}, .first_argument = {}};
        // Another user's exe link is not readable; the name and arguments still are.
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlinkat(folder, "exe", target.data(), target.size());
        if (length > 0) {
            process.executable =
                without_deleted_mark(std::string(target.data(), static_cast<std::size_t>(length)));
        }
        if (const auto size = read_start(folder, "cmdline", buffer_)) {
            const std::string_view text(buffer_.data(), *size);
            process.first_argument = std::string(text.substr(0, text.find('\0')));
        }
        return process;
    }

    // One buffer for every read: an object is used by one thread at a time.
    std::vector<char> buffer_ = std::vector<char>(max_proc_file_bytes);
};

} // namespace

std::unique_ptr<ProcessList> open_process_list() {
    return std::make_unique<ProcfsProcessList>();
}

} // namespace vextral::desktop::platform
