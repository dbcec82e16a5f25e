#include "platform/process_list.hpp"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace vextral::desktop::platform {

const char* describe(ProcessListError error) {
    switch (error) {
    case ProcessListError::unavailable:
        return "the list of running processes cannot be read (/proc is not mounted or not readable)";
    }
    return "unknown process-list error";
}

namespace {

// /proc/<pid>/stat and cmdline are small; bounded reads keep a hostile process from making the
// probe allocate without limit through a huge argument vector.
constexpr std::size_t max_proc_file_bytes = std::size_t{64} * 1024;

std::string read_bounded(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string bytes(max_proc_file_bytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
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
    if (error != std::errc{} || end != text.data() + text.size()) {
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
        std::error_code error;
        std::filesystem::directory_iterator entries("/proc", error);
        if (error) {
            return std::unexpected(ProcessListError::unavailable);
        }
        std::vector<RunningProcess> processes;
        for (const auto end = std::filesystem::directory_iterator(); entries != end;
             entries.increment(error)) {
            if (error) {
                break;
            }
            const auto pid = parse_pid(entries->path().filename().native());
            if (!pid) {
                continue;
            }
            const auto folder = entries->path();
            // A process that ended between the listing and this read has no stat any more.
            const auto stat = parse_stat(read_bounded(folder / "stat"));
            if (!stat) {
                continue;
            }
            // A zombie has ended and only waits for its parent to collect its status.
            if (stat->state == 'Z' || stat->state == 'X') {
                continue;
            }
            RunningProcess process{.pid = *pid, .name = stat->name, .executable = {}, .first_argument = {}};
            // Another user's exe link is not readable; the name and arguments still are.
            std::error_code link_error;
            if (auto target = std::filesystem::read_symlink(folder / "exe", link_error); !link_error) {
                process.executable = without_deleted_mark(target.native());
            }
            const std::string arguments = read_bounded(folder / "cmdline");
            process.first_argument = arguments.substr(0, arguments.find('\0'));
            processes.push_back(std::move(process));
        }
        return processes;
    }
};

} // namespace

std::unique_ptr<ProcessList> open_process_list() {
    return std::make_unique<ProcfsProcessList>();
}

} // namespace vextral::desktop::platform
